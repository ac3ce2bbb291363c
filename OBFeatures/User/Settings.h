#pragma once
// The settings the service keeps per workspace: the user's part (`UserSetting`), the
// workspace policy (`WorkspaceSetting`), the quota (`QuotaInfo`), the combined record the
// my-settings reply carries (`MySettingData`) and the messages of that exchange; with their
// rows in "user_settings", "workspace_settings" and (defined, never created) "my_settings".
//
// JSON is strict: a value of the wrong type fails the record and the enclosing message;
// absent values are left out, never written as null. Only `QuotaPlan` decodes leniently.
// Rows: lists joined with "," (an empty list is NULL), booleans true only for 1, times kept
// as the text the service sent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Signing/SigningObjects.h"

#include "OBFeatures/User/PanicAction.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::features {

struct EditablePanicActions {
  std::map<std::string, bool> actions;

  EditablePanicActions() = default;
  explicit EditablePanicActions(std::map<std::string, bool> raw) : actions(std::move(raw)) {}
  static EditablePanicActions from(const std::map<PanicActionType, bool>& typed);
  bool isEditable(PanicActionType a) const;
  void setEditable(PanicActionType a, bool editable);
  std::vector<PanicActionType> editableActions() const;
  bool operator==(const EditablePanicActions&) const = default;

  nlohmann::json toJSON() const;
  /// Only an object of booleans; throws `std::invalid_argument` otherwise.
  static EditablePanicActions fromJSON(const nlohmann::json& j);
};

struct UserSetting {
  std::optional<std::string> settingId, userId, workspaceId, organizationId;
  std::optional<std::vector<std::string>> panicModeActions;
  std::optional<std::string> createdTime, lastUpdatedTime;
  std::optional<EditablePanicActions> editablePanicActions;
  std::optional<std::vector<std::string>> completedGuidelines;

  /// The workspace id, else the setting id, else "default".
  std::string id() const;
  bool operator==(const UserSetting&) const = default;
  nlohmann::json toJSON() const;
  static UserSetting fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "user_settings"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static UserSetting fromDatabaseRow(const DatabaseRow& row);
};

struct WorkspaceSetting {
  std::optional<std::string> settingId, userId, workspaceId, organizationId, vaultId, vaultMongoId, vaultKeyVersion,
      encryptionAlgorithm, hashAlgorithm, signatureAlgorithm, keyExchangeAlgorithm, keyExchangePublicKeyFormat,
      cipherPoint, unlockMethod, actionAfterUnlock;
  std::optional<std::int64_t> autoLockTimeout;
  std::optional<bool> autoSync, saveVaultRecoveryKey;
  std::optional<std::int64_t> maxVaultSizeGb, maxSharesPerVault, shareExpirationDays, maxActiveDevicesPerUser,
      workspaceQuotaGb;
  std::optional<std::vector<std::string>> panicModeActions;
  std::optional<EditablePanicActions> editablePanicActions;
  std::optional<std::string> createdTime, lastUpdatedTime;

  std::string id() const;
  bool operator==(const WorkspaceSetting&) const = default;
  nlohmann::json toJSON() const;
  static WorkspaceSetting fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "workspace_settings"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static WorkspaceSetting fromDatabaseRow(const DatabaseRow& row);
  /// Adds save_vault_recovery_key to a table of an earlier version (live repository only);
  /// failures are logged, never thrown.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);
  static void runColumnMigration(SQLCipherRepositoryProtocol& repository);
};

class QuotaPlan {
 public:
  enum Value { free, business, enterprise };
  constexpr QuotaPlan(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<QuotaPlan> fromRaw(std::string_view raw);  // exact text
  /// Any value: lower-cased text "business" or "enterprise", everything else free.
  static QuotaPlan decodeLenient(const nlohmann::json& value);
  static const std::vector<QuotaPlan>& allCases();
  std::string_view rawValue() const;
  bool operator==(const QuotaPlan&) const = default;

 private:
  Value value_;
};

struct QuotaInfo {
  std::optional<std::string> id, userId, workspaceId, organizationId;
  std::int64_t quotaSize = 0;
  std::optional<std::int64_t> usedSize;
  std::optional<std::string> span;
  std::optional<QuotaPlan> plan;
  std::optional<std::string> createdTime, lastUpdatedTime;

  QuotaPlan resolvedPlan() const { return plan.value_or(QuotaPlan::free); }
  bool operator==(const QuotaInfo&) const = default;
  nlohmann::ordered_json toJSON() const;
  /// "quota_size" required; the plan from "plan_id", else "plan".
  static QuotaInfo fromJSON(const nlohmann::json& j);
};

struct PanicSetting {
  std::string workspaceId;
  PanicActionType panicActionType;
  std::optional<UserSetting> userSetting;
  std::optional<WorkspaceSetting> workspaceSetting;
};

struct MySettingData {
  std::string id;
  std::optional<std::string> userId, workspaceId, organizationId, vaultId, vaultMongoId, vaultKeyVersion,
      encryptionAlgorithm, hashAlgorithm, signatureAlgorithm, keyExchangeAlgorithm, keyExchangePublicKeyFormat,
      cipherPoint, unlockMethod, actionAfterUnlock;
  std::optional<std::int64_t> autoLockTimeout;
  std::optional<bool> autoSync, saveVaultRecoveryKey;
  std::optional<std::int64_t> maxVaultSizeGb, maxSharesPerVault, shareExpirationDays, maxActiveDevicesPerUser,
      workspaceQuotaGb;
  std::optional<std::vector<std::string>> userPanicModeActions, workspacePanicModeActions;
  std::optional<EditablePanicActions> editablePanicActions;
  std::optional<std::string> createdTime;
  Timestamp lastUpdatedTime;
  std::optional<QuotaInfo> quotaInfo;

  /// Merges the two parts (the workspace part first for shared fields; the editable map is
  /// the user part's).
  static MySettingData from(std::optional<std::string> id, const std::optional<UserSetting>& user,
                            const std::optional<WorkspaceSetting>& workspace, std::optional<QuotaInfo> quota,
                            Timestamp lastUpdatedTime);
  UserSetting userSetting() const;
  WorkspaceSetting workspaceSetting() const;

  // Panic rows
  std::vector<PanicAction> toPanicActions() const;
  std::vector<PanicAction> getEnabledPanicActions() const;
  std::vector<PanicAction> getEditablePanicActions() const;

  bool operator==(const MySettingData&) const = default;
  nlohmann::json toJSON() const;
  /// The time stamp is the moment of decoding.
  static MySettingData fromJSON(const nlohmann::json& j);

  static std::string tableName() { return "my_settings"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static MySettingData fromDatabaseRow(const DatabaseRow& row);
};

std::vector<std::string> toUserPanicModeActions(const std::vector<PanicAction>& rows);
EditablePanicActions toEditablePanicActions(const std::vector<PanicAction>& rows);

struct MySettingOptions {
  std::optional<bool> quotaInfo;
};

/// The body of a settings read, signed by the user at the time of the request.
struct MySettingQueryRequest {
  std::optional<MySettingOptions> options;
  network::UserSigningObject signing;
  nlohmann::json toJSON() const;
};

struct UserSettingUpdate {
  std::optional<std::vector<std::string>> panicModeActions;
  static UserSettingUpdate from(const std::vector<PanicActionType>& actions);
};

struct MySettingUpdateRequest {
  UserSettingUpdate userSetting;
  nlohmann::json toJSON() const;
};

struct MySettingResponse {
  std::string status;
  std::string message;
  std::optional<std::vector<MySettingData>> data;
  std::optional<std::string> errorCode;

  bool isSuccess() const { return status == "OK"; }
  std::vector<MySettingData> settings() const { return data.value_or(std::vector<MySettingData>{}); }
  std::optional<MySettingData> setting() const;
  std::optional<MySettingData> setting(const std::string& idOrWorkspace) const;
  nlohmann::json toJSON() const;
  static MySettingResponse fromJSON(const nlohmann::json& j);
};

struct MySettingUpdateResponse {
  std::string status;
  std::string message;
  std::optional<MySettingData> data;
  std::optional<std::string> errorCode;

  bool isSuccess() const { return status == "OK"; }
  nlohmann::json toJSON() const;
  static MySettingUpdateResponse fromJSON(const nlohmann::json& j);
};

}  // namespace ob::features
