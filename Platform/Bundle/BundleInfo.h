#pragma once
// The bundle configuration of a program: a read-only key-value dictionary shipped beside the
// program as JSON ("<program>.bundle.json", or the file named by OMBRIX_BUNDLE_CONFIG).
// An environment variable named like a key overrides that key with its text. Values keep
// their JSON type, so a reader can tell a text from a number. A missing or unreadable file
// is an empty dictionary (the caller reports what is missing). Thread-safe after load.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Environment/Environment.h"

namespace ob::platform {

class BundleInfo {
 public:
  BundleInfo(nlohmann::json dictionary, std::filesystem::path directory,
             std::shared_ptr<const Environment> environment = nullptr);

  /// The running program's bundle, loaded on first use.
  static std::shared_ptr<const BundleInfo> main();
  /// Replaces the main bundle (tests, or a program that loads its own file).
  static void setMain(std::shared_ptr<const BundleInfo> bundle);
  /// Reads `<program folder>/<program name>.bundle.json`, or OMBRIX_BUNDLE_CONFIG.
  static std::shared_ptr<const BundleInfo> loadDefault(const Environment& env = ProcessEnvironment::shared());
  static std::filesystem::path defaultConfigPath(const Environment& env = ProcessEnvironment::shared());

  /// The value under `key`: the environment's text when the variable is set, else the file's.
  std::optional<nlohmann::json> object(const std::string& key) const;
  /// The value when it is a text, else nothing.
  std::optional<std::string> string(const std::string& key) const;
  /// "CFBundleIdentifier", or empty.
  std::string bundleIdentifier() const;
  /// The folder holding the bundle's resources (string tables, service client files).
  const std::filesystem::path& resourceDirectory() const { return directory_; }
  const std::filesystem::path& configPath() const { return configPath_; }

 private:
  nlohmann::json dictionary_;
  std::filesystem::path directory_;
  std::filesystem::path configPath_;
  std::shared_ptr<const Environment> environment_;
};

}  // namespace ob::platform
