#include "OBUI/Theme/OBTheme.h"

#include "OBUI/Tokens/OBTokens.h"

namespace ob::ui {

OBTheme& OBTheme::shared() {
  static OBTheme theme;  // never destroyed before its users: it holds no resources
  return theme;
}

FontSpec OBTheme::font(TypographyToken token) const {
  const gen::FontRow& row = gen::TypographyRows[static_cast<std::size_t>(token)];
  return appFont(row.size, row.weight);
}

Color OBTheme::color(ColorToken token) const {
  return OBTokens::defaultColor(gen::ThemeColorRows[static_cast<std::size_t>(token)]);
}

}  // namespace ob::ui
