#include "OBUI/Button/OBButtonTokenSet.h"

namespace ob::ui {

namespace {

const gen::ButtonStyleRow& styleRow(OBButtonStyle s) { return gen::OBButtonStyleRows[static_cast<std::size_t>(s)]; }
const gen::ButtonSizeRow& sizeRow(const OBButtonSize& s) { return gen::OBButtonSizeRows[s.index()]; }
double metric(const gen::Metric& m, const OBButtonSize& size, double gen::ButtonSizeRow::*bySize) {
  return m.bySize ? sizeRow(size).*bySize : m.value;
}

}  // namespace

OBButtonTokenSet::OBButtonTokenSet(StyleGetter style, SizeGetter size)
    : ControlTokenSet<OBButtonToken>(
          [style, size](OBButtonToken token, const OBTheme& theme) { return defaultValue(token, theme, style, size); },
          "OBButtonTokenSet") {}

ControlTokenValue OBButtonTokenSet::defaultValue(OBButtonToken token, const OBTheme&, StyleGetter style, SizeGetter size) {
  const auto t = static_cast<std::size_t>(token);
  if (gen::OBButtonTokenKinds[t] == gen::ValueKind::color) {
    return ControlTokenValue::color([style, t] {
      const gen::ColorCell& cell = gen::OBButtonColors[static_cast<std::size_t>(style())][t];
      return Color(resolveRef(cell.light), resolveRef(cell.dark));
    });
  }
  switch (token) {
    case OBButtonToken::borderWidth:
      return ControlTokenValue::number([style] { return styleRow(style()).borderWidth; });
    case OBButtonToken::borderWidthDisabled:
      return ControlTokenValue::number([style] { return styleRow(style()).borderWidthDisabled; });
    case OBButtonToken::cornerRadius:
      return ControlTokenValue::number(
          [style, size] { return metric(styleRow(style()).cornerRadius, size(), &gen::ButtonSizeRow::cornerRadius); });
    case OBButtonToken::font:
      return ControlTokenValue::font([size] {
        const auto& f = sizeRow(size()).font;
        return appFont(f.size, f.weight);
      });
    case OBButtonToken::size:
      return ControlTokenValue::number([style, size] {
        const OBButtonSize s = size();
        if (const auto* custom = std::get_if<button_size::Custom>(&s)) return custom->height;
        const auto& row = sizeRow(s);
        return gen::OBButtonSquareHeight[static_cast<std::size_t>(style())] ? row.squareHeight : row.height;
      });
    case OBButtonToken::dashPattern:
      return ControlTokenValue::dashPattern([style] {
        const auto& d = styleRow(style()).dashPattern;
        return std::vector<double>(d.begin(), d.end());
      });
    case OBButtonToken::padding:
      return ControlTokenValue::number([style] { return styleRow(style()).padding; });
    case OBButtonToken::spacing:
      return ControlTokenValue::number([style, size] {
        const auto& row = styleRow(style());
        return std::holds_alternative<button_size::XSmall>(size()) ? row.spacingXsmall : row.spacing;
      });
    case OBButtonToken::horizontalPadding:
      return ControlTokenValue::number([style, size] {
        return metric(styleRow(style()).horizontalPadding, size(), &gen::ButtonSizeRow::horizontalPadding);
      });
    case OBButtonToken::verticalPadding:
      return ControlTokenValue::number(
          [style, size] { return metric(styleRow(style()).verticalPadding, size(), &gen::ButtonSizeRow::verticalPadding); });
    case OBButtonToken::imageSize:
      return ControlTokenValue::number([] { return gen::OBButtonImageSize; });
    default:
      break;
  }
  // Every token has a default; a value outside the enumeration reads as an empty number.
  return ControlTokenValue::number([] { return 0.0; });
}

}  // namespace ob::ui
