#include "OBi18n/Language/OBLanguageManager.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "OBCore/Localization/Localized.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::i18n {

namespace fs = std::filesystem;

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

OBLanguage english(const fs::path& resources) { return *OBLanguage::create("en", resources); }
}  // namespace

OBLanguageManager& OBLanguageManager::shared() {
  static auto* instance = new OBLanguageManager();
  return *instance;
}

OBLanguageManager::OBLanguageManager() : OBLanguageManager(OBCrossPlatformDefaults::shared()) {}

OBLanguageManager::OBLanguageManager(std::shared_ptr<OBLanguageStorage> storage, Options options)
    : storage_(std::move(storage)),
      options_(std::move(options)),
      resources_(options_.resourceDirectory.value_or(OBTranslationProvider::resourceDirectory())),
      currentLanguage_(english(resources_)),
      availableLanguages_(std::vector<OBLanguage>{}) {
  loadAvailableLanguages();
  loadCurrentLanguage();
}

Broadcast<OBLanguage>& OBLanguageManager::languageDidChange() {
  static auto* subject = new Broadcast<OBLanguage>();
  return *subject;
}

std::vector<std::string> OBLanguageManager::preferredLanguages() const {
  return options_.environment ? systemPreferredLanguages(*options_.environment) : systemPreferredLanguages();
}

std::vector<std::string> OBLanguageManager::discoverLanguageCodes() const {
  std::error_code ec;
  if (resources_.empty() || !fs::is_directory(resources_, ec)) return {"en"};
  std::vector<std::string> codes;
  fs::directory_iterator it(resources_, ec);
  if (ec) return {"en"};
  static constexpr std::string_view kSuffix = ".lproj";
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    if (name == "Base.lproj") continue;
    codes.push_back(name.substr(0, name.size() - kSuffix.size()));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

void OBLanguageManager::loadAvailableLanguages() {
  std::vector<OBLanguage> languages;
  for (const auto& code : discoverLanguageCodes())
    if (auto l = OBLanguage::create(code, resources_)) languages.push_back(std::move(*l));
  objectWillChange_.send({});
  availableLanguages_.set(std::move(languages));
}

std::string OBLanguageManager::detectSystemLanguage() const {
  const auto available = availableLanguages();
  auto offered = [&](const std::string& code) {
    return std::any_of(available.begin(), available.end(), [&](const OBLanguage& l) { return l.languageCode == code; });
  };
  for (const auto& p : preferredLanguages()) {
    if (offered(lower(p))) return p;
    if (auto l = OBLanguage::create(p, resources_); l && offered(l->languageCode)) return l->languageCode;
  }
  if (!available.empty()) return available.front().languageCode;
  return "en";
}

void OBLanguageManager::loadCurrentLanguage() {
  const auto stored = storage_->string(OBLanguageDefaults::currentLanguage);
  const auto detected = detectSystemLanguage();
  if (auto l = OBLanguage::create(stored.value_or(detected), resources_)) {
    objectWillChange_.send({});
    currentLanguage_.set(std::move(*l));
  }
  const auto current = currentLanguage();
  writeAppleLanguages(current.languageCode);
  if (stored && *stored == current.languageCode) return;
  persistLanguage(current);
}

void OBLanguageManager::setLanguage(const OBLanguage& language) {
  if (language.languageCode == currentLanguage().languageCode) return;
  objectWillChange_.send({});
  currentLanguage_.set(language);
  persistLanguage(language);
  languageDidChange().send(language);
  auto* center = options_.notifications ? options_.notifications : &NotificationCenter::defaultCenter();
  center->post(kLanguageDidChangeNotification, language);
}

void OBLanguageManager::setLanguage(const std::string& code) {
  if (auto l = OBLanguage::create(code, resources_)) setLanguage(*l);
}

void OBLanguageManager::resetToSystemLanguage() {
  const auto preferred = preferredLanguages();
  setLanguage(preferred.empty() ? std::string("en") : preferred.front());
}

void OBLanguageManager::refreshLocalizedContent() { objectWillChange_.send({}); }

void OBLanguageManager::persistLanguage(const OBLanguage& language) {
  storage_->set(language.languageCode, OBLanguageDefaults::currentLanguage);
  storage_->synchronize();
  writeAppleLanguages(language.languageCode);
}

void OBLanguageManager::writeAppleLanguages(const std::string& code) {
  auto defaults = options_.standardDefaults ? options_.standardDefaults : platform::UserDefaults::standard();
  defaults->set(OBLanguageDefaults::appleLanguages, nlohmann::json::array({code}));
}

}  // namespace ob::i18n
