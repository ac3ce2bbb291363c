#include "OBCore/Localization/Localized.h"

#include <algorithm>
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

fs::path currentResourceDirectory() {
  {
    std::lock_guard g(gLock);
    if (gResourceDirectory) return *gResourceDirectory;
  }
  return platform::BundleInfo::main()->resourceDirectory();
}

// A folder's table, read again only when the file changed; nothing when the folder is missing
// (an existing folder without the table has an empty one).
std::optional<nlohmann::json> tableIn(const fs::path& folder, const std::string& tableName) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  const fs::path file = folder / (tableName + ".json");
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

// The table of a language, or nothing when it has no folder.
std::optional<nlohmann::json> table(const std::string& language) {
  if (!isPlainLanguageCode(language)) return std::nullopt;
  return tableIn(currentResourceDirectory() / (language + ".lproj"), "Localizable");
}

std::string find(const nlohmann::json& t, const std::string& key) {
  auto it = t.find(key);
  return it != t.end() && it->is_string() ? it->get<std::string>() : key;
}

// The primary language of the system's first preference: its folder names no region.
std::string preferredLanguage() {
  const auto languages = systemPreferredLanguages();
  if (languages.empty()) return "en";
  return languages.front().substr(0, languages.front().find('-'));
}

std::string lookupIn(const std::string& language, const std::string& key) {
  if (auto t = table(language)) return find(*t, key);
  if (auto t = table(preferredLanguage())) return find(*t, key);
  return key;
}
}  // namespace

bool isPlainLanguageCode(const std::string& code) {
  if (code.empty() || code.size() > 35) return false;
  for (char c : code)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

std::vector<std::string> systemPreferredLanguages(const platform::Environment& env) {
  std::vector<std::string> result;
  auto add = [&](const std::string& entry) {
    std::string code = entry.substr(0, entry.find_first_of(".@"));
    if (code.empty() || code == "C" || code == "POSIX") return;
    for (char& c : code)
      if (c == '_') c = '-';
    for (const auto& r : result)
      if (r == code) return;
    result.push_back(std::move(code));
  };
  if (auto list = env.get("LANGUAGE")) {
    std::size_t start = 0;
    while (start <= list->size()) {
      const auto end = std::min(list->find(':', start), list->size());
      add(list->substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env.get(var);
    if (!v || v->empty()) continue;
    add(*v);
    break;
  }
  return result;
}

fs::path OBTranslationProvider::resourceDirectory() { return currentResourceDirectory(); }

std::optional<std::string> OBTranslationProvider::lookupInFolder(const fs::path& folder, const std::string& key,
                                                                 const std::string& tableName) {
  if (!isPlainLanguageCode(tableName)) return std::nullopt;
  auto t = tableIn(folder, tableName);
  if (!t) return std::nullopt;
  auto it = t->find(key);
  if (it == t->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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
      platform::UserDefaults::standard()->stringForKey(kCurrentLanguageDefaultsKey).value_or("en");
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
