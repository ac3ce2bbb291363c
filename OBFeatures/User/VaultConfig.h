#pragma once
// The device's record of one vault of the signed-in user in one workspace (personal vaults,
// the drive and note vaults alike), as a value, as a "vault_configs" row of the per-user
// database and as keyed JSON (the element form of the device-transfer vault list).
//
// Identity is `id` alone. Rows: dates whole seconds "Z"; booleans read true for any integer
// other than 0; wait_to_syncs a compact JSON array of strings; unknown sync states read as
// offline and unknown types as vault. The extension reads these rows too, so column names
// and value forms are fixed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Status/SharedStatus.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::features {

class VaultConfigType {
 public:
  enum Value { drive, vault, note };
  constexpr VaultConfigType(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<VaultConfigType> fromRaw(std::string_view raw);  // exact text
  static const std::vector<VaultConfigType>& allCases();
  std::string_view rawValue() const;
  Value value() const { return value_; }
  bool operator==(const VaultConfigType&) const = default;

 private:
  Value value_;
};

struct VaultConfig {
  VaultConfig(std::string id, std::string name, std::string path, std::string workspaceId, Timestamp createdTime,
              Timestamp lastUpdatedTime, Timestamp aliveTime, std::optional<std::int64_t> createdByAccountId,
              bool mounted, bool isDisable = false, VaultSyncState syncState = VaultSyncState::ok,
              bool isNotRestored = false, std::string vaultStatus = "",
              std::optional<std::string> groupKeyVersion = std::nullopt, std::vector<std::string> waitToSyncs = {},
              VaultConfigType type = VaultConfigType::vault, std::int64_t saveVaultRecoveryKey = -1,
              std::optional<std::string> encapMetaDekByUser = std::nullopt,
              std::optional<std::string> encapMetaCipherTextByUser = std::nullopt,
              std::optional<std::string> encryptedName = std::nullopt);

  bool isUnlockedFlag() const { return isUnlocked_; }  // the stored "_isUnlocked"

  std::string id;  // identity; with name, workspaceId and createdTime never changed in place
  std::string name;
  std::string path;
  std::string workspaceId;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  Timestamp aliveTime;
  std::optional<std::int64_t> createdByAccountId;
  bool mounted;
  bool isDisable;
  VaultSyncState syncState;
  std::int64_t sizeBytes = 0;
  bool hasError = false;
  bool isNotRestored;
  std::string vaultStatus;
  std::optional<std::string> groupKeyVersion;
  std::optional<std::string> encapMetaDekByUser;
  std::optional<std::string> encapMetaCipherTextByUser;
  std::optional<std::string> encryptedName;
  std::vector<std::string> waitToSyncs;
  VaultConfigType type;
  std::int64_t saveVaultRecoveryKey;

  // Derived
  bool isUnlocked() const { return mounted; }
  bool isAllSlotsSynced() const { return waitToSyncs.empty(); }
  /// File-size text when mounted, else "---".
  std::string sizeFormatted() const;
  /// "MMM dd, yyyy h:mm a" in the locale of the current language when mounted, else "---".
  std::string lastModified() const;
  std::string lastModified(const std::string& localeId, const std::string& timeZoneId = "") const;

  struct Changes {
    std::optional<std::string> name, path, workspaceId;
    std::optional<Timestamp> createdTime, lastUpdatedTime;
    std::optional<bool> mounted, isDisable;
    std::optional<Timestamp> aliveTime;
    std::optional<VaultSyncState> syncState;
    std::optional<bool> hasError, isNotRestored;
    std::optional<std::string> vaultStatus, groupKeyVersion;
    std::optional<std::vector<std::string>> waitToSyncs;
    std::optional<VaultConfigType> type;
    std::optional<std::int64_t> saveVaultRecoveryKey;
    std::optional<std::string> encapMetaDekByUser, encapMetaCipherTextByUser, encryptedName;
  };
  /// A new record from the receiver with the given fields replaced (an absent one never
  /// clears a field); `_isUnlocked` false and `sizeBytes` 0 in the result.
  VaultConfig updated(const Changes& changes = {}) const;
  VaultConfig addToWaitToSyncs(const std::string& slotIdentifier) const;
  VaultConfig removeFromWaitToSyncs(const std::string& slotIdentifier) const;
  VaultSyncState displaySlotSyncState(const std::string& slotIdentifier) const;

  // Equality and hashing by id only.
  bool operator==(const VaultConfig& o) const { return id == o.id; }

  // JSON (strict: every non-optional key with its type)
  nlohmann::ordered_json toJSON() const;
  static VaultConfig fromJSON(const nlohmann::json& j);

  /// Sample data for previews and runners; no flow stores them.
  static VaultConfig dummyVaultConfig();
  static std::vector<VaultConfig> dummyVaultConfigs();

  // Row
  static std::string tableName() { return "vault_configs"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  /// Throws `VaultConfigError::invalidDatabaseRow` for a row without its required columns.
  static VaultConfig fromDatabaseRow(const DatabaseRow& row);

  /// Brings a table of an earlier version to the current columns (only on the live
  /// repository); failures are logged, never thrown.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository, const std::string& userId);
  /// The group key version of a vault's encapsulation key (empty when none can be made).
  using GroupKeyVersionProvider =
      std::function<std::string(const std::string& userId, const std::string& workspaceId, const std::string& name)>;
  /// The column pass itself, on any repository (tests inject faults through it).
  static void runColumnMigration(SQLCipherRepositoryProtocol& repository, const std::string& userId,
                                 const GroupKeyVersionProvider& groupKeyVersion);

 private:
  bool isUnlocked_ = false;
};

}  // namespace ob::features

template <>
struct std::hash<ob::features::VaultConfig> {
  std::size_t operator()(const ob::features::VaultConfig& c) const noexcept { return std::hash<std::string>()(c.id); }
};
