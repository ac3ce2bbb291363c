#include "OBUI/Tokens/OBTokens.h"

namespace ob::ui {

Color OBTokens::brandColor(BrandColorToken t) {
  // The palette is constant: its hex texts are read once, not at every colour read.
  static const auto palette = [] {
    std::array<Rgba, gen::BrandColorValues.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const gen::ColorRef& ref = gen::BrandColorValues[i];
      // A palette entry is never itself a palette reference, so this cannot recurse.
      out[i] = ref.kind == gen::RefKind::palette ? systemGrey() : resolveRef(ref);
    }
    return out;
  }();
  return Color::fixed(palette[idx(t)]);
}

Color OBTokens::defaultColor(SharedColorToken t) {
  return Color::adaptive(gen::SharedColorLight[idx(t)], gen::SharedColorDark[idx(t)]);
}

Color OBTokens::sharedColor(SharedColorSet, SharedColorToken) { return Color::hexOrGrey(gen::SharedColorHex); }

}  // namespace ob::ui
