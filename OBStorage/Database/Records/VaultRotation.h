#pragma once
// One key rotation of a vault ("vault_rotations" in the per-user database).
//
// Its reader is tolerant except for the identifying columns. A NULL vault_config_id, which
// the schema allows, reads as the empty text (and is logged) rather than failing, so one
// such row cannot make every whole-table read fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "crypto/DEK/RootDEKContainerProtocol.h"

namespace ob {

class SQLCipherRepositoryProtocol;

enum class VaultRotationStatus { waiting, paused, completed, failed, cancelled };
std::string rawValue(VaultRotationStatus s);
std::optional<VaultRotationStatus> vaultRotationStatusFromRaw(std::string_view raw);

class VaultRotation : public RootDEKContainerProtocol {
 public:
  std::string id;
  std::string userId;
  std::string workspaceId;
  std::string vaultId;
  std::string vaultConfigId;
  VaultRotationStatus status = VaultRotationStatus::waiting;
  std::int64_t totalItems = 0;
  std::int64_t queuedItems = 0;
  std::int64_t syncedItems = 0;
  std::optional<std::string> errorMessage;
  std::string rootEncryptedDEK;
  std::string rootMlKemCiphertext;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::optional<Timestamp> finishedTime;
  bool isVisible = true;

  VaultRotation() = default;
  VaultRotation(std::string id, std::string userId, std::string workspaceId, std::string vaultId,
                std::string vaultConfigId, VaultRotationStatus status, std::int64_t totalItems,
                std::int64_t queuedItems, std::int64_t syncedItems, std::optional<std::string> errorMessage,
                std::string rootEncryptedDEK, std::string rootMlKemCiphertext, Timestamp createdTime,
                Timestamp lastUpdatedTime, std::optional<Timestamp> finishedTime, bool isVisible);

  // Copies with changes; each sets the update time to now.
  VaultRotation withStatus(VaultRotationStatus status, std::optional<std::string> errorMessage = std::nullopt) const;
  VaultRotation withQueueProgress(std::int64_t queuedItems) const;
  VaultRotation withSyncProgress(std::int64_t syncedItems) const;
  VaultRotation withTotalItems(std::int64_t count) const;
  VaultRotation withRootDEKInfo(std::string encryptedDEK, std::string mlKemCiphertext) const;
  VaultRotation withVisibility(bool visible) const;

  double progress() const;
  bool isActive() const { return status == VaultRotationStatus::waiting || status == VaultRotationStatus::paused; }
  bool isFinished() const { return !isActive(); }
  bool canResume() const { return status == VaultRotationStatus::paused; }
  bool canCancel() const { return status != VaultRotationStatus::cancelled; }
  std::string uniqueKey() const { return userId + "_" + workspaceId + "_" + vaultId; }

  std::string encryptedDekByVaultText() const override { return rootEncryptedDEK; }
  std::string encapCipherTextByVaultText() const override { return rootMlKemCiphertext; }

  static std::string tableName() { return "vault_rotations"; }
  static std::vector<std::string> tableSchema();
  static std::vector<std::string> createIndexStatements();
  DatabaseValues toDatabaseValues() const;
  static VaultRotation fromDatabaseRow(const DatabaseRow& row);
  /// Adds is_visible to an older table; logs and swallows failures.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);

  bool operator==(const VaultRotation&) const = default;

 private:
  VaultRotation touched() const;
};

void to_json(nlohmann::ordered_json& j, const VaultRotation& r);
void from_json(const nlohmann::ordered_json& j, VaultRotation& r);

}  // namespace ob
