#pragma once
// The button's token set: 26 tokens whose defaults follow the button's style and size,
// read through getters at each read so a button that changes style redraws with it.

#include <functional>
#include <variant>

#include "OBUI/Generated/DesignTokens.h"
#include "OBUI/Tokens/ControlTokenSet.h"

namespace ob::ui {

using OBButtonToken = gen::OBButtonToken;
using OBButtonStyle = gen::OBButtonStyle;

namespace button_size {
/// Only the height is read; the width is carried for the caller.
struct Custom {
  double width = 0;
  double height = 0;
};
struct Large {};
struct Medium {};
struct Small {};
struct XSmall {};
}  // namespace button_size

/// The alternatives are in the order of the size rows of the token table.
using OBButtonSize = std::variant<button_size::Custom, button_size::Large, button_size::Medium, button_size::Small,
                                  button_size::XSmall>;

enum class OBButtonStatus { normal, hover, active, disabled };

class OBButtonTokenSet : public ControlTokenSet<OBButtonToken> {
 public:
  using StyleGetter = std::function<OBButtonStyle()>;
  using SizeGetter = std::function<OBButtonSize()>;

  OBButtonTokenSet(StyleGetter style, SizeGetter size);

  /// The default of `token` for the style and size the getters return when it is read.
  static ControlTokenValue defaultValue(OBButtonToken token, const OBTheme& theme, StyleGetter style, SizeGetter size);
};

}  // namespace ob::ui
