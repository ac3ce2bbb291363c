#pragma once
// The toast card's token set: colours by the toast's style, metrics and fonts by its size.

#include <functional>
#include <variant>

#include "OBUI/Generated/DesignTokens.h"
#include "OBUI/Tokens/ControlTokenSet.h"

namespace ob::ui {

using OBToastToken = gen::OBToastToken;
using OBToastStyle = gen::OBToastStyle;

namespace toast_size {
struct Custom {
  double width = 0;
  double height = 0;
};
struct Large {};
struct Medium {};
struct Small {};
}  // namespace toast_size

/// The alternatives are in the order of the size columns of the token table.
using OBToastSize = std::variant<toast_size::Custom, toast_size::Large, toast_size::Medium, toast_size::Small>;

enum class OBToastStatus { normal, hover, dismissed };

class OBToastTokenSet : public ControlTokenSet<OBToastToken> {
 public:
  using StyleGetter = std::function<OBToastStyle()>;
  using SizeGetter = std::function<OBToastSize()>;

  OBToastTokenSet(StyleGetter style, SizeGetter size);

  static ControlTokenValue defaultValue(OBToastToken token, const OBTheme& theme, StyleGetter style, SizeGetter size);

  /// The defaults of the tokens of the same name for one size.
  static double horizontalPadding(const OBToastSize& size);
  static double verticalPadding(const OBToastSize& size);
  static double iconSize(const OBToastSize& size);
  static double cornerRadius(const OBToastSize& size);
  static double minHeight(const OBToastSize& size);
};

}  // namespace ob::ui
