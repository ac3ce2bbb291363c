#pragma once
// One password slot of a vault, real or dummy, with the vault's wrapped root key
// ("slot_configs" in the per-vault key database).
//
// Rows carry one fixed instant, 2025-01-01T00:00:00Z, in both timestamp columns whatever
// the record holds, so the key database reveals nothing about when slots were made.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "crypto/DEK/RootDEKContainerProtocol.h"

namespace ob {

class SQLCipherRepositoryProtocol;

class KeySlotConfig : public RootDEKContainerProtocol {
 public:
  std::string id;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::string slot;
  std::string salt;
  std::string encapAlgorithm;
  std::string encryptedDekByVault;
  std::string encapCipherTextByVault;
  std::optional<std::string> vaultRecoveryKeyEncrypted;

  KeySlotConfig() = default;
  KeySlotConfig(std::string id, Timestamp createdTime, Timestamp lastUpdatedTime, std::string slot, std::string salt,
                std::string encapAlgorithm, std::string encryptedDekByVault, std::string encapCipherTextByVault,
                std::optional<std::string> vaultRecoveryKeyEncrypted = std::nullopt);

  /// The instant every row stores in both timestamp columns.
  static Timestamp storedTimestamp();

  std::string encryptedDekByVaultText() const override { return encryptedDekByVault; }
  std::string encapCipherTextByVaultText() const override { return encapCipherTextByVault; }

  static std::string tableName() { return "slot_configs"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static KeySlotConfig fromDatabaseRow(const DatabaseRow& row);
  /// Adds vault_recovery_key_encrypted to an older table; reports on standard output and
  /// never throws.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);

  bool operator==(const KeySlotConfig&) const = default;
};

void to_json(nlohmann::ordered_json& j, const KeySlotConfig& c);
void from_json(const nlohmann::ordered_json& j, KeySlotConfig& c);

}  // namespace ob
