#pragma once
// Chooses the user-interface language: lists the languages the bundle carries a folder for,
// picks the current one at construction (the stored choice, else the system's preferences),
// persists a change and announces it on `languageDidChange()`, then as "OBLanguageDidChange"
// with the new `OBLanguage` as payload.
//
// Threads: a manager is used on the main thread. `shared()` and `languageDidChange()` are
// made once by whichever thread first asks. Subscribers run synchronously on the thread of
// `setLanguage`, the subject first, the notification second.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OBCore/Concurrency/Broadcast.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBi18n/Language/OBLanguage.h"
#include "OBi18n/Language/OBLanguageStorage.h"
#include "Platform/Environment/Environment.h"

namespace ob::platform {
class UserDefaults;
}

namespace ob::i18n {

inline constexpr const char* kLanguageDidChangeNotification = "OBLanguageDidChange";

struct OBLanguageManagerOptions {
  std::optional<std::filesystem::path> resourceDirectory;      // default: the bundle's resources
  std::shared_ptr<const platform::Environment> environment;   // locale variables; default: the process's
  std::shared_ptr<platform::UserDefaults> standardDefaults;   // "AppleLanguages"; default: the standard store
  NotificationCenter* notifications = nullptr;                // default: the default center
};

class OBLanguageManager {
 public:
  using Options = OBLanguageManagerOptions;

  /// Made on first use over `OBCrossPlatformDefaults::shared()`; lives until the process ends.
  static OBLanguageManager& shared();
  OBLanguageManager();
  explicit OBLanguageManager(std::shared_ptr<OBLanguageStorage> storage, Options options = {});
  OBLanguageManager(const OBLanguageManager&) = delete;
  OBLanguageManager& operator=(const OBLanguageManager&) = delete;

  /// Every language set through `setLanguage`; keeps no value.
  static Broadcast<OBLanguage>& languageDidChange();
  /// Sent before a published field changes, and by `refreshLocalizedContent()`.
  Broadcast<std::monostate>& objectWillChange() { return objectWillChange_; }

  OBLanguage currentLanguage() const { return currentLanguage_.value(); }
  std::vector<OBLanguage> availableLanguages() const { return availableLanguages_.value(); }
  Observable<OBLanguage>& currentLanguagePublisher() { return currentLanguage_; }
  Observable<std::vector<OBLanguage>>& availableLanguagesPublisher() { return availableLanguages_; }
  const std::shared_ptr<OBLanguageStorage>& storage() const { return storage_; }

  /// A language of the current code does nothing; otherwise it becomes current, is stored,
  /// sent and posted.
  void setLanguage(const OBLanguage& language);
  /// Any code that builds a language, whether or not the bundle has its folder.
  void setLanguage(const std::string& code);
  /// The system's first preferred language ("en" without one).
  void resetToSystemLanguage();
  /// Asks observing views to re-read their texts.
  void refreshLocalizedContent();

  /// The bundle's ".lproj" folder names without "Base", sorted; ["en"] without a readable folder.
  std::vector<std::string> discoverLanguageCodes() const;
  /// The first preferred language the bundle offers, else its first language, else "en".
  std::string detectSystemLanguage() const;

 private:
  std::vector<std::string> preferredLanguages() const;
  void loadAvailableLanguages();
  void loadCurrentLanguage();
  void persistLanguage(const OBLanguage& language);
  void writeAppleLanguages(const std::string& code);

  std::shared_ptr<OBLanguageStorage> storage_;
  Options options_;
  std::filesystem::path resources_;
  Broadcast<std::monostate> objectWillChange_;
  Observable<OBLanguage> currentLanguage_;
  Observable<std::vector<OBLanguage>> availableLanguages_;
};

}  // namespace ob::i18n
