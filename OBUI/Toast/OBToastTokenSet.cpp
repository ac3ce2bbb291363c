#include "OBUI/Toast/OBToastTokenSet.h"

namespace ob::ui {

namespace {

const gen::ToastTokenRow& row(OBToastToken t) { return gen::OBToastTokenRows[static_cast<std::size_t>(t)]; }

double sizeNumber(OBToastToken token, const OBToastSize& size) {
  const gen::SizeCell& cell = row(token).sizes[size.index()];
  const auto* custom = std::get_if<toast_size::Custom>(&size);
  switch (cell.source) {
    case gen::SizeSource::customHeight:
      return custom ? custom->height : 0;
    case gen::SizeSource::customWidth:
      return custom ? custom->width : 0;
    case gen::SizeSource::value:
      break;
  }
  return cell.value;
}

}  // namespace

OBToastTokenSet::OBToastTokenSet(StyleGetter style, SizeGetter size)
    : ControlTokenSet<OBToastToken>(
          [style, size](OBToastToken token, const OBTheme& theme) { return defaultValue(token, theme, style, size); },
          "OBToastTokenSet") {}

ControlTokenValue OBToastTokenSet::defaultValue(OBToastToken token, const OBTheme&, StyleGetter style, SizeGetter size) {
  const gen::ToastTokenRow& r = row(token);
  const gen::ValueKind kind = gen::OBToastTokenKinds[static_cast<std::size_t>(token)];
  switch (r.from) {
    case gen::ToastTokenRow::From::style:
      return ControlTokenValue::color(
          [&r, style] { return Color::hexOrGrey(r.styleHex[static_cast<std::size_t>(style())]); });
    case gen::ToastTokenRow::From::fixed:
      if (kind == gen::ValueKind::color) return ControlTokenValue::color([&r] { return Color::fixed(resolveRef(r.fixedColor)); });
      return ControlTokenValue::number([&r] { return r.fixedNumber; });
    case gen::ToastTokenRow::From::size:
      if (kind == gen::ValueKind::font) {
        return ControlTokenValue::font([&r, size] {
          const auto& f = r.sizes[size().index()].font;
          return appFont(f.size, f.weight);
        });
      }
      return ControlTokenValue::number([token, size] { return sizeNumber(token, size()); });
  }
  return ControlTokenValue::number([] { return 0.0; });
}

double OBToastTokenSet::horizontalPadding(const OBToastSize& s) { return sizeNumber(OBToastToken::horizontalPadding, s); }
double OBToastTokenSet::verticalPadding(const OBToastSize& s) { return sizeNumber(OBToastToken::verticalPadding, s); }
double OBToastTokenSet::iconSize(const OBToastSize& s) { return sizeNumber(OBToastToken::iconSize, s); }
double OBToastTokenSet::cornerRadius(const OBToastSize& s) { return sizeNumber(OBToastToken::cornerRadius, s); }
double OBToastTokenSet::minHeight(const OBToastSize& s) { return sizeNumber(OBToastToken::minHeight, s); }

}  // namespace ob::ui
