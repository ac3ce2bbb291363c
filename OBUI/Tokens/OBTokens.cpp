#include "OBUI/Tokens/OBTokens.h"

namespace ob::ui {

Color OBTokens::brandColor(BrandColorToken t) {
  const gen::ColorRef& ref = gen::BrandColorValues[idx(t)];
  // A palette entry is never itself a palette reference, so this cannot recurse.
  if (ref.kind == gen::RefKind::palette) return Color::fixed(systemGrey());
  return Color::fixed(resolveRef(ref));
}

Color OBTokens::defaultColor(SharedColorToken t) {
  return Color::adaptive(gen::SharedColorLight[idx(t)], gen::SharedColorDark[idx(t)]);
}

Color OBTokens::sharedColor(SharedColorSet, SharedColorToken) { return Color::hexOrGrey(gen::SharedColorHex); }

}  // namespace ob::ui
