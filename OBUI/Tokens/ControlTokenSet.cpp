#include "OBUI/Tokens/ControlTokenSet.h"

namespace ob::ui {

Color ControlTokenValue::uiColor() const {
  if (auto* f = std::get_if<std::function<Color()>>(&fn_)) return (*f)();
  return Color::hexOrGrey(gen::ControlFallbackHex);
}

double ControlTokenValue::floatValue() const {
  if (auto* f = std::get_if<std::function<double()>>(&fn_)) return (*f)();
  return 0;
}

FontSpec ControlTokenValue::uiFont() const {
  if (auto* f = std::get_if<std::function<FontSpec()>>(&fn_)) return (*f)();
  return appFont(16, FontWeight::regular);
}

Size ControlTokenValue::uiSize() const {
  if (auto* f = std::get_if<std::function<Size()>>(&fn_)) return (*f)();
  return Size{};
}

std::vector<double> ControlTokenValue::dash() const {
  if (auto* f = std::get_if<std::function<std::vector<double>()>>(&fn_)) return (*f)();
  return {};
}

namespace {
std::size_t hashRgba(const Rgba& c) {
  std::size_t h = 0;
  for (double v : {c.r, c.g, c.b, c.a}) h = h * 1000003u ^ std::hash<double>{}(v);
  return h;
}
std::size_t hashColor(const Color& c) { return hashRgba(c.light()) * 31u ^ hashRgba(c.dark()); }
}  // namespace

std::size_t DynamicColor::hash() const { return hashColor(light) * 1000003u ^ hashColor(dark); }

}  // namespace ob::ui
