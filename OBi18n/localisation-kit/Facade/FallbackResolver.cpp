#include "OBi18n/localisation-kit/Facade/FallbackResolver.h"

#include <algorithm>

#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

const FallbackResolver& FallbackResolver::defaultResolver() {
  static const FallbackResolver resolver;
  return resolver;
}

std::vector<LanguageTag> FallbackResolver::chain(const LanguageTag& tag) const {
  std::vector<LanguageTag> result;
  result.reserve(5);
  auto offer = [&result](const LanguageTag& t) {
    for (const auto& held : result)
      if (held.code() == t.code()) return;
    result.push_back(t);
  };
  offer(tag);
  const std::string language = text::lowerCased(tag.language());
  if (tag.region()) offer(LanguageTag::verbatim(language, tag.script(), std::nullopt));
  if (tag.script()) offer(LanguageTag::verbatim(language, std::nullopt, std::nullopt));
  if (auto it = customFallbacks.find(tag); it != customFallbacks.end()) offer(it->second);
  offer(ultimateFallback);
  return result;
}

std::vector<std::string> FallbackResolver::codes(const LanguageTag& tag) const {
  std::vector<std::string> out;
  for (const auto& t : chain(tag)) out.push_back(t.code());
  return out;
}

}  // namespace ob::i18n
