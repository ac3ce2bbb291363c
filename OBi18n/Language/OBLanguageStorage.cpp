#include "OBi18n/Language/OBLanguageStorage.h"

#include "Platform/Defaults/UserDefaults.h"

namespace ob::i18n {

OBCrossPlatformDefaults::OBCrossPlatformDefaults(std::shared_ptr<platform::UserDefaults> userDefaults)
    : userDefaults_(std::move(userDefaults)) {}

const std::shared_ptr<OBCrossPlatformDefaults>& OBCrossPlatformDefaults::shared() {
  static const auto* instance =
      new std::shared_ptr<OBCrossPlatformDefaults>(std::make_shared<OBCrossPlatformDefaults>(nullptr));
  return *instance;
}

std::optional<std::string> OBCrossPlatformDefaults::string(const std::string& key) const {
  return store()->stringForKey(key);
}

void OBCrossPlatformDefaults::set(const std::string& value, const std::string& key) { store()->set(key, value); }

std::shared_ptr<platform::UserDefaults> OBCrossPlatformDefaults::store() const {
  return userDefaults_ ? userDefaults_ : platform::UserDefaults::standard();
}

}  // namespace ob::i18n
