#pragma once
// Chooses the family of the application font through fontconfig and builds QFonts.
//
// "SF Pro" is used only when fontconfig's best match for it carries exactly that family:
// fontconfig always substitutes something, so a match alone proves nothing. Otherwise the
// family matched for "sans-serif", the desktop's UI font. Sizes are the design's points,
// given to Qt as pixel sizes (device-independent units), with the one-step-lighter weight.

#include <QFont>
#include <QString>

#include "OBUI/Font/AppFont.h"

struct _FcConfig;

namespace ob::ui {

class FontChooser {
 public:
  /// The family for `config` (none: fontconfig's current configuration).
  static QString chooseFamily(_FcConfig* config = nullptr);
  /// The family chosen once for the process.
  static QString family();
  static QFont toQFont(const FontSpec& style, const QString& family);
  static QFont toQFont(const FontSpec& style) { return toQFont(style, family()); }
};

}  // namespace ob::ui
