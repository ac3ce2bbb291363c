#pragma once
// The older PIN generation kept in the per-user database ("user_pins": the unsalted SHA-256
// digest of the PIN, 64 lower-case hex digits) and the user's default-workspace preference
// ("user_preferences", one row per user). No operation logs or shows a PIN or its digest.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::features {

/// The digest of a PIN as stored; nothing when the digest cannot be computed (never the PIN).
std::optional<std::string> pinDigest(const std::string& pin);

struct UserPin {
  UserPin(std::string id, std::string userId, std::string pin, Timestamp createdTime, Timestamp lastUpdatedTime,
          std::optional<std::int64_t> createdByAccountId = std::nullopt);

  std::string id;
  std::string userId;
  std::string pin;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<std::int64_t> createdByAccountId;

  /// A row for a new PIN typed by the user; throws `std::runtime_error` when no digest can be
  /// made rather than storing the PIN.
  static UserPin create(const std::string& userId, const std::string& pin);
  /// `pin` is stored as given (a digest).
  UserPin updated(const std::string& pin) const;
  /// The candidate's digest equals `pin`, compared in constant time; false when no digest.
  bool verifyPin(const std::string& candidate) const;

  bool operator==(const UserPin&) const = default;
  nlohmann::json toJSON() const;
  static UserPin fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "user_pins"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static UserPin fromDatabaseRow(const DatabaseRow& row);
  /// Rewrites rows that still hold a plain PIN (1 to 4 characters) as digests; logs and
  /// rethrows a failure (rows done before it stay done).
  static void migrateToHashedPin(SQLCipherRepositoryProtocol& repository);
};

struct UserPreference {
  std::string id;  // the user's id
  std::optional<std::string> defaultWorkspaceId;
  Timestamp lastUpdatedTime;

  UserPreference updated(std::optional<std::string> defaultWorkspaceId) const;

  bool operator==(const UserPreference&) const = default;
  nlohmann::json toJSON() const;
  static UserPreference fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "user_preferences"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static UserPreference fromDatabaseRow(const DatabaseRow& row);
};

}  // namespace ob::features
