#include "OBUI/Quick/FontChooser.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <memory>

namespace ob::ui {

namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

QString matchedFamily(FcConfig* config, const char* family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return {};
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return {};
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return {};
  FcChar8* name = nullptr;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || !name) return {};
  return QString::fromUtf8(reinterpret_cast<const char*>(name));
}

}  // namespace

QString FontChooser::chooseFamily(FcConfig* config) {
  static const QString kPreferred = QStringLiteral("SF Pro");
  if (matchedFamily(config, "SF Pro") == kPreferred) return kPreferred;
  const QString ui = matchedFamily(config, "sans-serif");
  return ui.isEmpty() ? QStringLiteral("sans-serif") : ui;
}

QString FontChooser::family() {
  static const QString chosen = chooseFamily(nullptr);
  return chosen;
}

QFont FontChooser::toQFont(const FontSpec& style, const QString& family) {
  QFont font(family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.pointSize))));
  font.setWeight(static_cast<QFont::Weight>(style.cssWeight));
  return font;
}

}  // namespace ob::ui
