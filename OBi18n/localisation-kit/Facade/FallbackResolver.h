#pragma once
// The ordered languages a text is searched in: the requested tag, the tag without region,
// the bare language, one custom fallback for an exact tag, then the ultimate fallback;
// repeated codes are offered once. At most five tags. A plain value; nothing cached.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

class FallbackResolver {
 public:
  explicit FallbackResolver(LanguageTag ultimateFallback = LanguageTag::english(),
                            std::unordered_map<LanguageTag, LanguageTag> customFallbacks = {})
      : ultimateFallback(std::move(ultimateFallback)), customFallbacks(std::move(customFallbacks)) {}

  /// "en" and no custom fallbacks.
  static const FallbackResolver& defaultResolver();

  std::vector<LanguageTag> chain(const LanguageTag& tag) const;
  std::vector<LanguageTag> chain(std::string_view text) const { return chain(LanguageTag::parse(text)); }
  std::vector<std::string> codes(const LanguageTag& tag) const;
  std::vector<std::string> codes(std::string_view text) const { return codes(LanguageTag::parse(text)); }

  LanguageTag ultimateFallback;
  std::unordered_map<LanguageTag, LanguageTag> customFallbacks;
};

}  // namespace ob::i18n
