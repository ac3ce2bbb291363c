#pragma once
// The signed-in user's record: identity, workspaces (the first is the primary one) and the
// time of the last panic, as a value, keyed JSON and one "users" row of the per-user
// database (workspaces_json holds the list with dates as seconds since 2001-01-01).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBFeatures/User/Workspace.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::features {

/// Names posted on `NotificationCenter::defaultCenter()` with no object.
namespace UserNotification {
inline constexpr const char* loginCompleted = "loginCompleted";
inline constexpr const char* logoutCompleted = "logoutCompleted";
inline constexpr const char* workspaceDidChange = "workspaceDidChange";
}  // namespace UserNotification

struct User {
  User(std::string id, std::string name, std::optional<std::string> email, std::optional<std::string> username,
       std::optional<std::string> picture, std::vector<Workspace> workspaces, Timestamp createdTime,
       Timestamp lastUpdatedTime, std::optional<std::string> lastPanicTime = std::nullopt);

  std::string id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> username;
  std::optional<std::string> picture;
  std::vector<Workspace> workspaces;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;
  std::optional<std::string> lastPanicTime;

  std::optional<Workspace> primaryWorkspace() const;
  /// `lastPanicTime` with or without a fraction of a second; nothing for any other text.
  std::optional<Timestamp> lastPanicDate() const;
  /// Milliseconds, UTC, "Z".
  static std::string panicTimeString(Timestamp t);
  User updated(std::vector<Workspace> workspaces) const;
  static User dummyUser();

  bool operator==(const User&) const = default;

  nlohmann::json toJSON() const;
  static User fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "users"; }
  static std::vector<std::string> tableSchema();
  /// Throws `SQLCipherError::invalidData` when the workspaces cannot be encoded, so a row
  /// never silently loses them.
  DatabaseValues toDatabaseValues() const;
  static User fromDatabaseRow(const DatabaseRow& row);
  /// Adds picture, then last_panic_time, to a table of an earlier version (live repository
  /// only); failures are logged, never thrown.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);
  static void runColumnMigration(SQLCipherRepositoryProtocol& repository);
};

}  // namespace ob::features
