#pragma once
// What a button draws for its state: every colour, metric, font and dash read from its token
// set, the caller's custom values applied only in the states they are meant for.

#include <optional>
#include <vector>

#include "OBUI/Button/OBButtonTokenSet.h"

namespace ob::ui {

struct ButtonState {
  bool enabled = true;
  bool pressed = false;
  bool hovered = false;
  bool active = false;
};

/// A caller's replacements for single tokens.
struct ButtonCustom {
  std::optional<FontSpec> font;
  std::optional<Color> titleColor;
  std::optional<Color> backgroundHoverColor;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> horizontalPadding;
  std::optional<double> imageSize;
  std::optional<double> verticalPadding;
  std::optional<double> cornerRadius;
  std::optional<Color> backgroundColor;
  std::optional<Color> borderColor;
};

struct ButtonLook {
  Color background;
  Color border;
  double borderWidth = 0;
  Color titleColor;    // title and icon
  Color contentColor;  // default foreground: ignores the press and every custom colour
  FontSpec font;
  double cornerRadius = 0;
  std::vector<double> dashPattern;  // as the token has it
  bool dashed = false;              // a pattern with some gap; without one the border is solid
  double height = 0;                // the height frame (the `size` token)
  double padding = 0;
  double spacing = 0;
  double horizontalPadding = 0;
  double verticalPadding = 0;
  double imageSize = 0;
  std::optional<double> contentWidth;   // fixed label content size, when given
  std::optional<double> contentHeight;
  double scale = 1;                     // 0.98 only while pressed and enabled
};

ButtonLook resolveButton(const OBButtonTokenSet& tokens, const ButtonState& state, const ButtonCustom& custom = {});

}  // namespace ob::ui
