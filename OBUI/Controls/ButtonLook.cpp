#include "OBUI/Controls/ButtonLook.h"

namespace ob::ui {

namespace {
using T = OBButtonToken;
}

ButtonLook resolveButton(const OBButtonTokenSet& tokens, const ButtonState& s, const ButtonCustom& c) {
  auto color = [&](T t) { return tokens[t].uiColor(); };
  auto number = [&](T t) { return tokens[t].floatValue(); };
  ButtonLook look;

  // Title (and icon): disabled ignores the custom colour; active outranks the press.
  if (!s.enabled) {
    look.titleColor = color(T::textColorDisabled);
  } else if (c.titleColor) {
    look.titleColor = *c.titleColor;
  } else if (s.active) {
    look.titleColor = color(T::textColorActive);
  } else if (s.pressed) {
    look.titleColor = color(T::textColor);
  } else if (s.hovered) {
    look.titleColor = color(T::textColorHovered);
  } else {
    look.titleColor = color(T::textColor);
  }

  if (!s.enabled) {
    look.contentColor = color(T::textColorDisabled);
  } else if (s.active) {
    look.contentColor = color(T::textColorActive);
  } else if (s.hovered) {
    look.contentColor = color(T::textColorHovered);
  } else {
    look.contentColor = color(T::textColor);
  }

  // Background and border: disabled, pressed, hovered, active, rest; the first wins.
  if (!s.enabled) {
    look.background = color(T::backgroundDisabledColor);
    look.border = color(T::borderDisabledColor);
  } else if (s.pressed) {
    look.background = color(T::backgroundPressedColor);
    look.border = color(T::borderPressedColor);
  } else if (s.hovered) {
    look.background = c.backgroundHoverColor ? *c.backgroundHoverColor : color(T::backgroundHoverColor);
    look.border = color(T::boderHoverColor);
  } else if (s.active) {
    look.background = c.backgroundColor ? *c.backgroundColor : color(T::backgroundActiveColor);
    look.border = c.borderColor ? *c.borderColor : color(T::boderActiveColor);
  } else {
    look.background = c.backgroundColor ? *c.backgroundColor : color(T::backgroundColor);
    look.border = c.borderColor ? *c.borderColor : color(T::borderColor);
  }

  look.borderWidth = number(s.enabled ? T::borderWidth : T::borderWidthDisabled);
  look.font = c.font ? *c.font : tokens[T::font].uiFont();
  look.cornerRadius = c.cornerRadius ? *c.cornerRadius : number(T::cornerRadius);
  look.dashPattern = tokens[T::dashPattern].dash();
  for (std::size_t i = 1; i < look.dashPattern.size(); i += 2) {
    if (look.dashPattern[i] > 0) look.dashed = true;
  }
  look.height = number(T::size);
  look.padding = number(T::padding);
  look.spacing = number(T::spacing);
  look.horizontalPadding = c.horizontalPadding ? *c.horizontalPadding : number(T::horizontalPadding);
  look.verticalPadding = c.verticalPadding ? *c.verticalPadding : number(T::verticalPadding);
  look.imageSize = c.imageSize ? *c.imageSize : number(T::imageSize);
  look.contentWidth = c.width;
  look.contentHeight = c.height;
  look.scale = (s.pressed && s.enabled) ? 0.98 : 1.0;
  return look;
}

}  // namespace ob::ui
