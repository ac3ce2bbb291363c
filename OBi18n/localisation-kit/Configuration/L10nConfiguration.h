#pragma once
// The settings of the localisation kit: a plain value record, copied and replaced as a whole
// through `L10n::configure`. `MissingKeyBehavior` decides the text a lookup gives for a key
// that no language of its chain holds; `CachePolicy` is carried but not consulted.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "OBi18n/localisation-kit/Configuration/L10nLogger.h"
#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

namespace missing {
struct ReturnFallback {
  std::string text;
  bool operator==(const ReturnFallback&) const = default;
};
/// Language code to text: the current code's entry, else "en", else the key.
struct ReturnLocalizedFallback {
  std::map<std::string, std::string> texts;
  bool operator==(const ReturnLocalizedFallback&) const = default;
};
struct ReturnKey {
  bool operator==(const ReturnKey&) const = default;
};
struct ReturnHumanized {
  bool operator==(const ReturnHumanized&) const = default;
};
struct ReturnKeyWithMarker {
  bool operator==(const ReturnKeyWithMarker&) const = default;
};
struct ReturnHumanizedWithMarker {
  bool operator==(const ReturnHumanizedWithMarker&) const = default;
};
/// "⚠️ " + humanised key in test-distribution builds, else the humanised key.
struct Smart {
  bool operator==(const Smart&) const = default;
};
}  // namespace missing

using MissingKeyBehavior = std::variant<missing::ReturnFallback, missing::ReturnLocalizedFallback, missing::ReturnKey,
                                        missing::ReturnHumanized, missing::ReturnKeyWithMarker,
                                        missing::ReturnHumanizedWithMarker, missing::Smart>;

/// The text `behavior` gives for a missing `key` while `current` is the current language.
std::string missingKeyText(const MissingKeyBehavior& behavior, const std::string& key, const LanguageTag& current);

enum class CachePolicy { memoryOnly, memoryAndDisk, none };
std::string rawValue(CachePolicy policy);
/// Exactly "memoryOnly", "memoryAndDisk" or "none"; nothing otherwise.
std::optional<CachePolicy> cachePolicyFromRaw(const std::string& raw);

struct L10nConfiguration {
  LanguageTag defaultLanguage = LanguageTag::english();
  LanguageTag fallbackLanguage = LanguageTag::english();
  CachePolicy cachePolicy = CachePolicy::memoryOnly;
  std::optional<std::filesystem::path> cacheDirectory;
  bool debugMode = false;
  bool logMissingKeys = true;
  /// Called on the lookup's thread for every missing key.
  std::function<void(const std::string& key, const LanguageTag& language)> onMissingKey;
  std::shared_ptr<L10nLogger> logger = std::make_shared<DefaultL10nLogger>();
  MissingKeyBehavior missingKeyBehavior = missing::Smart{};
  bool trackMissingKeysToAnalytics = true;
  /// Called on the shared task pool with the key and the language code.
  std::function<void(const std::string& key, const std::string& languageCode)> analyticsHandler;
  std::string persistenceKey = "L10n.currentLanguage";
  bool persistLanguage = true;
};

}  // namespace ob::i18n
