#include "OBi18n/localisation-kit/Configuration/L10nConfiguration.h"

#include "OBi18n/localisation-kit/Events/L10nEnvironment.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

std::string missingKeyText(const MissingKeyBehavior& behavior, const std::string& key, const LanguageTag& current) {
  struct Visitor {
    const std::string& key;
    const LanguageTag& current;
    std::string operator()(const missing::ReturnFallback& b) const { return b.text; }
    std::string operator()(const missing::ReturnLocalizedFallback& b) const {
      if (auto it = b.texts.find(current.code()); it != b.texts.end()) return it->second;
      if (auto it = b.texts.find("en"); it != b.texts.end()) return it->second;
      return key;
    }
    std::string operator()(const missing::ReturnKey&) const { return key; }
    std::string operator()(const missing::ReturnHumanized&) const { return text::humanized(key); }
    std::string operator()(const missing::ReturnKeyWithMarker&) const { return "❌ [" + key + "]"; }
    std::string operator()(const missing::ReturnHumanizedWithMarker&) const { return "⚠️ " + text::humanized(key); }
    std::string operator()(const missing::Smart&) const {
      return L10nEnvironment::isTestFlight() ? "⚠️ " + text::humanized(key) : text::humanized(key);
    }
  };
  return std::visit(Visitor{key, current}, behavior);
}

std::string rawValue(CachePolicy policy) {
  switch (policy) {
    case CachePolicy::memoryOnly: return "memoryOnly";
    case CachePolicy::memoryAndDisk: return "memoryAndDisk";
    case CachePolicy::none: return "none";
  }
  return {};
}

std::optional<CachePolicy> cachePolicyFromRaw(const std::string& raw) {
  for (auto p : {CachePolicy::memoryOnly, CachePolicy::memoryAndDisk, CachePolicy::none})
    if (rawValue(p) == raw) return p;
  return std::nullopt;
}

}  // namespace ob::i18n
