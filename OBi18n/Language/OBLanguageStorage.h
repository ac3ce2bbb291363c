#pragma once
// Where the chosen language is kept: an interface over text defaults, its implementation on
// the program's standard user defaults, and the key names.

#include <memory>
#include <optional>
#include <string>

#include "OBCore/Localization/Localized.h"

namespace ob::platform {
class UserDefaults;
}

namespace ob::i18n {

class OBLanguageStorage {
 public:
  virtual ~OBLanguageStorage() = default;
  virtual std::optional<std::string> string(const std::string& key) const = 0;
  virtual void set(const std::string& value, const std::string& key) = 0;
  virtual void synchronize() = 0;
};

/// Texts in one user-defaults store; `shared()` (and a null store) uses the program's standard
/// store as it is at each call (never a suite).
/// Writes reach the file at once, so `synchronize()` has nothing left to do.
class OBCrossPlatformDefaults final : public OBLanguageStorage {
 public:
  explicit OBCrossPlatformDefaults(std::shared_ptr<platform::UserDefaults> userDefaults);
  static const std::shared_ptr<OBCrossPlatformDefaults>& shared();

  std::optional<std::string> string(const std::string& key) const override;
  void set(const std::string& value, const std::string& key) override;
  void synchronize() override {}

 private:
  std::shared_ptr<platform::UserDefaults> store() const;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
};

struct OBLanguageDefaults {
  static constexpr const char* currentLanguage = kCurrentLanguageDefaultsKey;
  static constexpr const char* defaultLanguage = "ob.core.defaultLanguage";  // declared; unused
  /// The per-program preferred-language list, holding the current code alone.
  static constexpr const char* appleLanguages = "AppleLanguages";
};

}  // namespace ob::i18n
