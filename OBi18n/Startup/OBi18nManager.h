#pragma once
// Starts localisation: installs the core's translation closure and posts
// "OBi18n.localizationConfigured". With remote localisation on, the kit serves texts (its
// remote sync keeps them current) and keys it lacks fall back to the bundle's language
// folders; with it off, the folders alone serve: the stored language's, then English's, then
// the key itself.
//
// Threads: `configure` and the handlers it installs run on the main thread (the language
// handler posts its work to the main queue); the translation closures may run on any thread.
// Log lines go to `Log()` under the category general.

#include <map>
#include <string>
#include <vector>

namespace ob::i18n {

inline constexpr const char* kLocalizationConfiguredNotification = "OBi18n.localizationConfigured";

class OBi18nManager {
 public:
  OBi18nManager() = delete;

  /// May run any number of times; the latest call wins and ends the language subscription of
  /// the one before. An `autoSyncInterval` that is not finite or does not fit whole 64-bit
  /// seconds starts no periodic sync.
  static void configure(const std::string& s3BaseURL, bool isEnabled, const std::string& preferredLanguage,
                        const std::map<std::string, std::string>& bundledFileNames, double autoSyncInterval);
  /// The application's call: "I18N_BASE_URL" of the bundle, the remote-configuration switch,
  /// the language manager's current code, "base_en"/"base_vi" and 300 s. Without a usable URL
  /// it only warns and posts "OBi18n.localizationConfigured", so the core's own lookup serves.
  static void configureForApplication();

  /// "zh-hans" in any case becomes "zh"; any other code is unchanged.
  static std::string kitLanguageCode(const std::string& code);
  /// The kit's text with "\n" sequences as line breaks; the bundle fallback when the kit has none.
  static std::string kitTranslation(const std::string& key);
  /// The folders of the stored language, then of "en", then the key.
  static std::string bundleFallbackTranslation(const std::string& key);
  static std::string lookupInLanguageBundles(const std::string& key, const std::string& languageCode);
  /// The folder names tried for a code, in order ("zh" gives "zh", "zh-Hans", "zh-hans").
  static std::vector<std::string> bundleCandidateCodes(const std::string& code);
};

}  // namespace ob::i18n
