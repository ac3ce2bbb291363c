#include "Platform/Defaults/UserDefaults.h"

#include <cctype>

#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::platform {

namespace fs = std::filesystem;

namespace {
std::mutex gStandardLock;
std::shared_ptr<UserDefaults> gStandard;

nlohmann::json parseObject(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json::object();
  auto j = nlohmann::json::parse(*text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}
}  // namespace

bool userDefaultsBoolValue(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard g(gStandardLock);
  if (!gStandard) {
    std::string name = BundleInfo::main()->bundleIdentifier();
    if (name.empty() || name.find('/') != std::string::npos) name = programName();
    gStandard = std::make_shared<UserDefaults>(standardFile(name));
  }
  return gStandard;
}

fs::path UserDefaults::standardFile(const std::string& name, const Environment& env) {
  if (auto root = programDataRoot(env)) return *root / "Preferences" / (name + ".json");
  // No home at all: a folder of this process alone. Without even that, an empty path makes
  // every read empty and every write fail, rather than touch a shared folder.
  if (auto fallback = privateFallbackFolder()) return *fallback / "Preferences" / (name + ".json");
  return {};
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard g(gStandardLock);
  gStandard = std::move(defaults);
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& suiteName) {
  auto container = groupContainerPath(suiteName);
  if (!container) return nullptr;
  return std::make_shared<UserDefaults>(*container / "Preferences" / (suiteName + ".json"));
}

nlohmann::json UserDefaults::load() const {
  // Caller holds lock_. Always read: the other program may have replaced the file, and file
  // time stamps are too coarse to tell two quick writes apart.
  return parseObject(readWholeFile(file_));
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
  std::lock_guard g(lock_);
  auto all = load();
  auto it = all.find(key);
  if (it == all.end() || it->is_null()) return std::nullopt;
  return *it;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = object(key);
  return v && userDefaultsBoolValue(*v);
}

std::optional<bool> UserDefaults::strictBool(const std::string& key) const {
  auto v = object(key);
  if (!v || !(v->is_boolean() || v->is_number())) return std::nullopt;
  return userDefaultsBoolValue(*v);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = object(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto v = object(key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    try {
      return std::stoll(v->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
  std::lock_guard g(lock_);
  if (file_.empty())
    throw PlatformFileError(PlatformFileError::Code::writeFailed, "no folder for the settings: " + missingHomeMessage());
  ensureDirectory(file_.parent_path(), 0700);
  FileLock fileLock(fs::path(file_.string() + ".lock"));
  removeAtomicWriteLeftovers(file_);  // every writer holds this lock: what is left is stale
  auto all = load();
  if (value.is_null()) {
    all.erase(key);
  } else {
    all[key] = std::move(value);
  }
  writeFileAtomically(file_, all.dump(2) + "\n", 0600);
}

void UserDefaults::removeObject(const std::string& key) { set(key, nullptr); }

nlohmann::json UserDefaults::dictionaryRepresentation() const {
  std::lock_guard g(lock_);
  return load();
}

}  // namespace ob::platform
