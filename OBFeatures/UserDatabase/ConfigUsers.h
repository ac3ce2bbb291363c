#pragma once
// "config.json" in `<group container>/com.ombrix`: which users set the application up on
// this computer (hashed id and folder path) and the preferred window size. Written pretty
// with sorted keys, atomically (temporary file renamed into place); "file.backup.json" beside
// it holds a re-encoded backup. Stateless: every call reads the file anew. Changes are
// serialised within the process by one lock.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"

namespace ob::features {

class ConfigError : public LocalizedError {
 public:
  enum class Code {
    invalidURL,
    invalidHashedName,
    invalidDimensions,
    configDirectoryCreationFailed,
    configFileNotFound,
    corruptedConfigFile
  };
  explicit ConfigError(Code code, std::string payload = {});
  Code code() const { return code_; }
  const std::string& payload() const { return payload_; }
  std::string localizedDescription() const override { return what(); }

 private:
  Code code_;
  std::string payload_;
};

struct UserConfig {
  /// Throws `invalidURL` for an empty url, else `invalidHashedName` for an empty name.
  UserConfig(std::string url, std::string hashedName);
  std::string url;
  std::string hashedName;
  bool operator==(const UserConfig&) const = default;
  /// Only presence and types are checked.
  static UserConfig fromJSON(const nlohmann::json& j);
};

struct AppConfig {
  /// Throws `invalidDimensions` for a present height, then width, below 1.
  AppConfig(std::optional<std::int64_t> preferHeight, std::optional<std::int64_t> preferWidth,
            std::vector<UserConfig> users);
  std::optional<std::int64_t> preferHeight;
  std::optional<std::int64_t> preferWidth;
  std::vector<UserConfig> users;
  bool operator==(const AppConfig&) const = default;
  /// Pretty-printed with sorted keys; absent dimensions left out.
  std::string encoded() const;
  /// Throws `nlohmann::json::exception` for text that is not a configuration.
  static AppConfig decode(const std::string& text);
};

class ConfigUsers {
 public:
  static ConfigUsers& shared();
  /// `folder` defaults to `<group container>/com.ombrix`.
  explicit ConfigUsers(std::optional<std::filesystem::path> folder = std::nullopt);

  std::filesystem::path configDirectory() const;
  std::filesystem::path configFile() const { return configDirectory() / "config.json"; }
  std::filesystem::path backupFile() const { return configDirectory() / "file.backup.json"; }

  void ensureConfigDirectory() const;
  void ensureDefaultConfigFileExists() const;
  void save(const AppConfig& config) const;
  AppConfig load() const;
  std::optional<UserConfig> getUserConfig(const std::string& hashedName) const;
  void addUserConfig(const UserConfig& entry) const;
  void removeUserConfigWithHashedName(const std::string& hashedName) const;
  void removeUserConfigWithURL(const std::string& url) const;
  void createBackup() const;
  void restoreFromBackup() const;
  static std::filesystem::path resolveUserURL(const std::string& text);

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace ob::features
