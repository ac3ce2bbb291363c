#include "OBCore/Localization/Localized.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Environment/Environment.h"
#include "Platform/Files/FileUtilities.h"

namespace ob {

namespace fs = std::filesystem;

namespace {
std::mutex gLock;
std::shared_ptr<const OBTranslationProvider::Translator> gTranslator;
std::optional<fs::path> gResourceDirectory;

struct CachedTable {
  std::int64_t stamp;
  nlohmann::json table;
};
std::map<fs::path, CachedTable> gTables;

bool plainLanguageCode(const std::string& code) {
  if (code.empty() || code.size() > 35) return false;
  for (char c : code)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

fs::path resourceDirectory() {
  {
    std::lock_guard g(gLock);
    if (gResourceDirectory) return *gResourceDirectory;
  }
  return platform::BundleInfo::main()->resourceDirectory();
}

// The table of a language, or nothing when it has no folder.
std::optional<nlohmann::json> table(const std::string& language) {
  if (!plainLanguageCode(language)) return std::nullopt;
  const fs::path folder = resourceDirectory() / (language + ".lproj");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  const fs::path file = folder / "Localizable.json";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return nlohmann::json::object();
  const std::int64_t stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec + st.st_size;
  {
    std::lock_guard g(gLock);
    if (auto it = gTables.find(file); it != gTables.end() && it->second.stamp == stamp) return it->second.table;
  }
  auto parsed = nlohmann::json::parse(platform::readWholeFile(file).value_or("{}"), nullptr, false);
  if (!parsed.is_object()) parsed = nlohmann::json::object();
  std::lock_guard g(gLock);
  gTables[file] = {stamp, parsed};
  return parsed;
}

std::string find(const nlohmann::json& t, const std::string& key) {
  auto it = t.find(key);
  return it != t.end() && it->is_string() ? it->get<std::string>() : key;
}

std::string preferredLanguage() {
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = platform::ProcessEnvironment::shared().get(var);
    if (!v || v->empty() || *v == "C" || *v == "POSIX") continue;
    std::string code = v->substr(0, v->find_first_of(":.@"));
    return code.substr(0, code.find('_'));
  }
  return "en";
}

std::string lookupIn(const std::string& language, const std::string& key) {
  if (auto t = table(language)) return find(*t, key);
  if (auto t = table(preferredLanguage())) return find(*t, key);
  return key;
}
}  // namespace

void OBTranslationProvider::set(Translator translator) {
  auto p = std::make_shared<const Translator>(std::move(translator));
  std::lock_guard g(gLock);
  gTranslator = std::move(p);
}

void OBTranslationProvider::reset() {
  std::lock_guard g(gLock);
  gTranslator.reset();
}

void OBTranslationProvider::setResourceDirectory(std::optional<fs::path> directory) {
  std::lock_guard g(gLock);
  gResourceDirectory = std::move(directory);
  gTables.clear();
}

std::string OBTranslationProvider::bundleLookup(const std::string& key) {
  const std::string language =
      platform::UserDefaults::standard()->stringForKey("ob.core.currentLanguage").value_or("en");
  const std::string result = lookupIn(language, key);
  if (result != key) return result;
  return lookupIn("en", key);
}

std::string OBTranslationProvider::translate(const std::string& key) {
  std::shared_ptr<const Translator> translator;
  {
    std::lock_guard g(gLock);
    translator = gTranslator;
  }
  if (translator && *translator) return (*translator)(key);
  return bundleLookup(key);
}

std::string localized(const std::string& key) {
  if (key.empty()) return {};
  return OBTranslationProvider::translate(key);
}

std::string localized(const std::string& key, const std::optional<std::string>&, const std::optional<std::string>&) {
  return OBTranslationProvider::translate(key);
}

}  // namespace ob
