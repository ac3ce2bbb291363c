#include "OBFeatures/UserDatabase/ConfigUsers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "Platform/Files/FileUtilities.h"

namespace fs = std::filesystem;

namespace ob::features {
namespace {

std::mutex gWriteLock;

std::string configErrorText(ConfigError::Code code, const std::string& payload) {
  switch (code) {
    case ConfigError::Code::invalidURL: return "Invalid URL: " + payload;
    case ConfigError::Code::invalidHashedName: return "Invalid hashed name: " + payload;
    case ConfigError::Code::invalidDimensions: return "Invalid dimensions: " + payload;
    case ConfigError::Code::configDirectoryCreationFailed: return "Failed to create config directory";
    case ConfigError::Code::configFileNotFound: return "Config file not found";
    case ConfigError::Code::corruptedConfigFile: return "Config file is corrupted";
  }
  return {};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::no_such_file_or_directory));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ConfigError::ConfigError(Code code, std::string payload)
    : LocalizedError(configErrorText(code, payload)), code_(code), payload_(std::move(payload)) {}

UserConfig::UserConfig(std::string url_, std::string hashedName_) : url(std::move(url_)), hashedName(std::move(hashedName_)) {
  if (url.empty()) throw ConfigError(ConfigError::Code::invalidURL, "URL cannot be empty");
  if (hashedName.empty()) throw ConfigError(ConfigError::Code::invalidHashedName, "Hashed name cannot be empty");
}

UserConfig UserConfig::fromJSON(const nlohmann::json& j) {
  UserConfig c("-", "-");  // values in the file are taken as they stand
  c.url = j.at("url").get<std::string>();
  c.hashedName = j.at("hashedName").get<std::string>();
  return c;
}

AppConfig::AppConfig(std::optional<std::int64_t> h, std::optional<std::int64_t> w, std::vector<UserConfig> u)
    : preferHeight(h), preferWidth(w), users(std::move(u)) {
  if (preferHeight && *preferHeight < 1) throw ConfigError(ConfigError::Code::invalidDimensions, "Height must be positive");
  if (preferWidth && *preferWidth < 1) throw ConfigError(ConfigError::Code::invalidDimensions, "Width must be positive");
}

std::string AppConfig::encoded() const {
  nlohmann::json j = nlohmann::json::object();  // std::map keys: sorted
  if (preferHeight) j["preferHeight"] = *preferHeight;
  if (preferWidth) j["preferWidth"] = *preferWidth;
  j["users"] = nlohmann::json::array();
  for (const auto& u : users) j["users"].push_back({{"hashedName", u.hashedName}, {"url", u.url}});
  return j.dump(2);
}

namespace {
// A dimension must be a whole number a 64-bit integer holds (a whole float such as 700.0 is
// taken as it always was); anything else is a type error, never a wrapped or cast value.
std::int64_t dimension(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  throw nlohmann::json::type_error::create(302, "a dimension must be a whole number", &v);
}
}  // namespace

AppConfig AppConfig::decode(const std::string& text) {
  const auto j = nlohmann::json::parse(text);
  AppConfig c(std::nullopt, std::nullopt, {});
  if (j.contains("preferHeight")) c.preferHeight = dimension(j.at("preferHeight"));
  if (j.contains("preferWidth")) c.preferWidth = dimension(j.at("preferWidth"));
  const auto& users = j.at("users");
  if (!users.is_array()) throw nlohmann::json::type_error::create(302, "users must be an array", &users);
  for (const auto& u : users) c.users.push_back(UserConfig::fromJSON(u));
  return c;
}

ConfigUsers& ConfigUsers::shared() {
  static ConfigUsers instance;
  return instance;
}

ConfigUsers::ConfigUsers(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

fs::path ConfigUsers::configDirectory() const { return folder_ ? *folder_ : userBaseFolder(); }

void ConfigUsers::ensureConfigDirectory() const {
  const auto dir = configDirectory();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir, ec))) return;
  platform::ensureDirectory(dir, 0700);
}

void ConfigUsers::ensureDefaultConfigFileExists() const {
  ensureConfigDirectory();
  std::error_code ec;
  if (fs::exists(configFile(), ec)) return;
  save(AppConfig(400, 500, {}));
}

void ConfigUsers::save(const AppConfig& config) const {
  ensureConfigDirectory();
  std::lock_guard g(gWriteLock);
  platform::writeFileAtomically(configFile(), config.encoded());
}

AppConfig ConfigUsers::load() const {
  ensureConfigDirectory();
  return AppConfig::decode(readFile(configFile()));
}

std::optional<UserConfig> ConfigUsers::getUserConfig(const std::string& hashedName) const {
  for (auto& u : load().users)
    if (u.hashedName == hashedName) return u;
  return std::nullopt;
}

void ConfigUsers::addUserConfig(const UserConfig& entry) const {
  auto current = load();
  current.users.push_back(entry);
  save(AppConfig(current.preferHeight, current.preferWidth, std::move(current.users)));
}

void ConfigUsers::removeUserConfigWithHashedName(const std::string& hashedName) const {
  auto current = load();
  std::erase_if(current.users, [&](const UserConfig& u) { return u.hashedName == hashedName; });
  save(AppConfig(current.preferHeight, current.preferWidth, std::move(current.users)));
}

void ConfigUsers::removeUserConfigWithURL(const std::string& url) const {
  auto current = load();
  std::erase_if(current.users, [&](const UserConfig& u) { return u.url == url; });
  save(AppConfig(current.preferHeight, current.preferWidth, std::move(current.users)));
}

void ConfigUsers::createBackup() const {
  ensureConfigDirectory();
  const auto config = AppConfig::decode(readFile(configFile()));
  std::lock_guard g(gWriteLock);
  platform::writeFileAtomically(backupFile(), config.encoded());
}

void ConfigUsers::restoreFromBackup() const {
  std::error_code ec;
  if (!fs::exists(backupFile(), ec)) throw ConfigError(ConfigError::Code::configFileNotFound);
  save(AppConfig::decode(readFile(backupFile())));
}

fs::path ConfigUsers::resolveUserURL(const std::string& text) {
  if (!text.empty() && text.front() == '/') return fs::path(text);
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / text;
}

}  // namespace ob::features
