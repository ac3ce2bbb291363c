#pragma once
// Small records of the per-user database and the recovery exchange: the pool of vault ids
// the service issued in advance, the cursors of incremental pulls, and the replies of the
// recovery request, its cancellation and the self reset.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob::features {

class VaultIdStatus {
 public:
  enum Value { new_, used };
  constexpr VaultIdStatus(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<VaultIdStatus> fromRaw(std::string_view raw);
  std::string_view rawValue() const { return value_ == new_ ? "NEW" : "USED"; }
  bool operator==(const VaultIdStatus&) const = default;

 private:
  Value value_;
};

struct VaultIdPool {
  std::string id;
  std::string userId;
  std::string workspaceId;
  VaultIdStatus status = VaultIdStatus::new_;
  Timestamp createdTime;

  bool operator==(const VaultIdPool&) const = default;
  nlohmann::json toJSON() const;
  static VaultIdPool fromJSON(const nlohmann::json& j);
  static std::string tableName() { return "vault_id_pool_v2"; }
  static std::vector<std::string> tableSchema();
  /// created_time with milliseconds ("…07.123Z").
  DatabaseValues toDatabaseValues() const;
  /// Throws `DatabaseError::invalidData` for any unusable row.
  static VaultIdPool fromDatabaseRow(const DatabaseRow& row);
};

struct UserSyncAnchor {
  std::string id;               // the stream, e.g. "ownpin.vault_sharing"
  std::string lastUpdatedTime;  // the cursor text, never parsed

  bool operator==(const UserSyncAnchor&) const = default;
  nlohmann::json toJSON() const { return {{"id", id}, {"lastUpdatedTime", lastUpdatedTime}}; }
  static UserSyncAnchor fromJSON(const nlohmann::json& j);
  static std::string tableName() { return "user_sync_anchor"; }
  static std::vector<std::string> tableSchema() { return {"id TEXT PRIMARY KEY", "last_updated_time TEXT NOT NULL"}; }
  DatabaseValues toDatabaseValues() const { return {{"id", id}, {"last_updated_time", lastUpdatedTime}}; }
  static UserSyncAnchor fromDatabaseRow(const DatabaseRow& row);
};

struct RecoveryKeyRequestResponse {
  std::string status;
  std::string message;
  std::optional<std::string> errorCode;
  bool isSuccess() const { return status == "OK"; }
  nlohmann::json toJSON() const;
  static RecoveryKeyRequestResponse fromJSON(const nlohmann::json& j);
};

struct SelfResetUserKeyResult {
  bool success = false;
  std::optional<std::string> errorCode;  // only for a failure
  static SelfResetUserKeyResult succeeded() { return {true, std::nullopt}; }
  static SelfResetUserKeyResult failure(std::optional<std::string> code) { return {false, std::move(code)}; }
  bool operator==(const SelfResetUserKeyResult&) const = default;

  /// The code of a failed self reset: the decoded reply's, else the "error_code" text of the
  /// failed response's body when that is a JSON object, else none.
  static std::optional<std::string> errorCodeOf(const std::optional<RecoveryKeyRequestResponse>& reply,
                                                const std::optional<std::string>& failedBody);
  /// The localisation key of the message shown for a failure with this code.
  static std::string messageKey(const std::optional<std::string>& errorCode);
};

}  // namespace ob::features
