#include "OBStorage/Database/Records/KeySlotConfig.h"

#include <iostream>

#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {

KeySlotConfig::KeySlotConfig(std::string id_, Timestamp createdTime_, Timestamp lastUpdatedTime_, std::string slot_,
                             std::string salt_, std::string encapAlgorithm_, std::string encryptedDekByVault_,
                             std::string encapCipherTextByVault_, std::optional<std::string> vaultRecoveryKeyEncrypted_)
    : id(std::move(id_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      slot(std::move(slot_)),
      salt(std::move(salt_)),
      encapAlgorithm(std::move(encapAlgorithm_)),
      encryptedDekByVault(std::move(encryptedDekByVault_)),
      encapCipherTextByVault(std::move(encapCipherTextByVault_)),
      vaultRecoveryKeyEncrypted(std::move(vaultRecoveryKeyEncrypted_)) {}

Timestamp KeySlotConfig::storedTimestamp() { return Timestamp(std::chrono::seconds(1735689600)); }

std::vector<std::string> KeySlotConfig::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL",
          "slot TEXT NOT NULL",
          "salt TEXT NOT NULL",
          "encap_algorithm TEXT NOT NULL",
          "encrypted_dek_by_vault TEXT NOT NULL",
          "encap_cipher_text_by_vault TEXT NOT NULL",
          "vault_recovery_key_encrypted TEXT"};
}

DatabaseValues KeySlotConfig::toDatabaseValues() const {
  const std::string fixed = iso8601String(storedTimestamp());
  return {{"id", id},
          {"created_time", fixed},
          {"last_updated_time", fixed},
          {"slot", slot},
          {"salt", salt},
          {"encap_algorithm", encapAlgorithm},
          {"encrypted_dek_by_vault", encryptedDekByVault},
          {"encap_cipher_text_by_vault", encapCipherTextByVault},
          {"vault_recovery_key_encrypted", vaultRecoveryKeyEncrypted}};
}

KeySlotConfig KeySlotConfig::fromDatabaseRow(const DatabaseRow& row) {
  auto required = [&](const char* column) -> const std::string& {
    const std::string* v = rowText(row, column);
    if (!v) throw SQLCipherError(SQLCipherError::Code::invalidData);
    return *v;
  };
  auto time = [&](const char* column) {
    auto t = parseISO8601(required(column));
    if (!t) throw SQLCipherError(SQLCipherError::Code::invalidData);
    return *t;
  };
  KeySlotConfig c;
  c.id = required("id");
  c.createdTime = time("created_time");
  c.lastUpdatedTime = time("last_updated_time");
  c.slot = required("slot");
  c.salt = required("salt");
  c.encapAlgorithm = required("encap_algorithm");
  c.encryptedDekByVault = required("encrypted_dek_by_vault");
  c.encapCipherTextByVault = required("encap_cipher_text_by_vault");
  if (const std::string* r = rowText(row, "vault_recovery_key_encrypted")) c.vaultRecoveryKeyEncrypted = *r;
  return c;
}

void KeySlotConfig::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository);
  if (!live) return;
  try {
    auto& manager = live->sqlCipherManager();
    for (const auto& r : manager.executeQuery("PRAGMA table_info(slot_configs)"))
      if (const std::string* n = rowText(r, "name"); n && *n == "vault_recovery_key_encrypted") return;
    manager.executeQuery("ALTER TABLE " + tableName() + " ADD COLUMN vault_recovery_key_encrypted TEXT");
    std::cout << "✅ Added 'vault_recovery_key_encrypted' column to " << tableName() << " table" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "⚠️ Could not check/add vault_recovery_key_encrypted column: " << e.what() << std::endl;
  }
}

void to_json(nlohmann::ordered_json& j, const KeySlotConfig& c) {
  j = nlohmann::ordered_json{{"id", c.id},
                     {"created_time", timestampJSON(c.createdTime)},
                     {"last_updated_time", timestampJSON(c.lastUpdatedTime)},
                     {"slot", c.slot},
                     {"salt", c.salt},
                     {"encap_algorithm", c.encapAlgorithm},
                     {"encrypted_dek_by_vault", c.encryptedDekByVault},
                     {"encap_cipher_text_by_vault", c.encapCipherTextByVault}};
  putOptional(j, "vault_recovery_key_encrypted", c.vaultRecoveryKeyEncrypted);
}

void from_json(const nlohmann::ordered_json& j, KeySlotConfig& c) {
  c = KeySlotConfig(j.at("id").get<std::string>(), timestampFromJSON(j.at("created_time")),
                    timestampFromJSON(j.at("last_updated_time")), j.at("slot").get<std::string>(),
                    j.at("salt").get<std::string>(), j.at("encap_algorithm").get<std::string>(),
                    j.at("encrypted_dek_by_vault").get<std::string>(),
                    j.at("encap_cipher_text_by_vault").get<std::string>(),
                    getOptional<std::string>(j, "vault_recovery_key_encrypted"));
}

}  // namespace ob
