#pragma once
// User defaults: a program's standard store and the store shared by the application group,
// each a JSON object in a file (mode 0600).
//
// Every write takes an exclusive `flock` on "<file>.lock", re-reads the file, changes one key
// and replaces the file atomically, so the application and the extension can write the shared
// suite at the same time without losing each other's keys. Every read reads the file, so it
// sees the last write of either program. A corrupt file reads as empty and is replaced
// by the next write. Thread-safe.
//
// Every write also clears, under that lock, temporary files a killed writer left beside the
// file.
//
// Locations: standard: `<program data root>/Preferences/<bundle id or program name>.json`
// (the data root is OMBRIX_HOME when set, else `$XDG_CONFIG_HOME/ombrix` or `~/.config/ombrix`)
// (without any home: the process's private fallback folder, never a fixed name in the shared
// temporary folder); suite: `<group container of the suite name>/Preferences/<suite name>.json`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Environment/Environment.h"

namespace ob::platform {

class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);

  /// The program's standard store (created on first use).
  static std::shared_ptr<UserDefaults> standard();
  /// Where the standard store of `programName` lives under `env`.
  static std::filesystem::path standardFile(const std::string& programName,
                                            const Environment& env = ProcessEnvironment::shared());
  /// Replaces the standard store (tests).
  static void setStandard(std::shared_ptr<UserDefaults> defaults);
  /// The store shared under `suiteName`; nothing when it cannot be opened.
  static std::shared_ptr<UserDefaults> suite(const std::string& suiteName);

  std::optional<nlohmann::json> object(const std::string& key) const;
  bool contains(const std::string& key) const { return object(key).has_value(); }
  /// The store's Boolean reading: booleans as they are, numbers non-zero, texts starting
  /// (after spaces and zeros) with Y, y, T, t or a digit 1-9; anything else false.
  bool boolForKey(const std::string& key) const;
  /// Only a stored Boolean (or a number); nothing for other values.
  std::optional<bool> strictBool(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;

  void set(const std::string& key, nlohmann::json value);
  void removeObject(const std::string& key);
  nlohmann::json dictionaryRepresentation() const;
  const std::filesystem::path& path() const { return file_; }

 private:
  nlohmann::json load() const;
  std::filesystem::path file_;
  mutable std::mutex lock_;
};

/// The Boolean reading of a stored value (see `boolForKey`).
bool userDefaultsBoolValue(const nlohmann::json& value);

}  // namespace ob::platform
