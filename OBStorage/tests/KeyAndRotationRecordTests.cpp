#include <gtest/gtest.h>

#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/VaultRotation.h"
#include "RecordTestSupport.h"

namespace ob {
namespace {

using testing::at;
using testing::sqlErrorCode;
using Code = SQLCipherError::Code;
using RecordDatabaseTest = testing::RecordDatabaseTest;

VaultRotation rotation(const std::string& id) {
  return VaultRotation(id, "A1", "B2", "C3", "cfg", VaultRotationStatus::waiting, 0, 0, 0, std::nullopt, "dek", "ct",
                       at("2025-04-01T00:00:00Z"), at("2025-04-01T00:00:00Z"), std::nullopt, true);
}

// MARK: VaultRotation

TEST(VaultRotationRecord, DerivedValues) {
  struct Case {
    std::int64_t total, queued, synced;
    double progress;
  } cases[] = {{0, 5, 5, 0}, {10, 5, 0, 25}, {10, 10, 5, 75}, {10, 10, 10, 100}};
  for (const auto& c : cases) {
    auto r = rotation("r").withTotalItems(c.total).withQueueProgress(c.queued).withSyncProgress(c.synced);
    EXPECT_DOUBLE_EQ(r.progress(), c.progress);
  }
  auto r = rotation("r");
  EXPECT_EQ(r.uniqueKey(), "A1_B2_C3");
  EXPECT_EQ(r.encryptedDekByVaultText(), "dek");
  for (auto s : {VaultRotationStatus::waiting, VaultRotationStatus::paused, VaultRotationStatus::completed,
                 VaultRotationStatus::failed, VaultRotationStatus::cancelled}) {
    r.status = s;
    EXPECT_NE(r.isActive(), r.isFinished());
    EXPECT_EQ(r.canCancel(), s != VaultRotationStatus::cancelled);
  }
}

TEST(VaultRotationRecord, FinishingStampsAndKeepsTheFinishTime) {
  auto done = rotation("r").withStatus(VaultRotationStatus::completed, "oops");
  ASSERT_TRUE(done.finishedTime);
  EXPECT_EQ(done.finishedTime, done.lastUpdatedTime);
  EXPECT_GT(done.lastUpdatedTime, rotation("r").lastUpdatedTime);
  auto back = done.withStatus(VaultRotationStatus::waiting);
  EXPECT_EQ(back.finishedTime, done.finishedTime);
  EXPECT_FALSE(back.errorMessage);
}

TEST_F(RecordDatabaseTest, VaultRotationTolerantReading) {
  repo->ensureTableExists<VaultRotation>();
  for (const auto& sql : VaultRotation::createIndexStatements()) repo->executeSQL(sql);
  auto hidden = rotation("hidden").withVisibility(false);
  repo->create(hidden);
  EXPECT_FALSE(repo->get<VaultRotation>("hidden")->isVisible);

  // Rows written by other code: unknown status, bad time, NULL root key columns, and one
  // with a NULL vault_config_id, which must not break reading the whole table.
  repo->executeSQL(
      "INSERT INTO vault_rotations (id, user_id, workspace_id, vault_id, vault_config_id, status, created_time, "
      "last_updated_time) VALUES ('odd', 'u', 'w', 'v', 'c', 'pending', 'not a time', '2025-01-01T00:00:00Z')");
  repo->executeSQL(
      "INSERT INTO vault_rotations (id, user_id, workspace_id, vault_id, status, created_time, last_updated_time) "
      "VALUES ('noconfig', 'u', 'w', 'v', 'cancelled', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  auto all = repo->getAll<VaultRotation>();
  EXPECT_EQ(all.size(), 3u);
  auto odd = repo->get<VaultRotation>("odd");
  EXPECT_EQ(odd->status, VaultRotationStatus::waiting);
  EXPECT_GT(odd->createdTime, at("2026-01-01T00:00:00Z"));  // unreadable: the current time
  EXPECT_EQ(odd->rootEncryptedDEK, "");
  EXPECT_EQ(odd->rootMlKemCiphertext, "");
  EXPECT_TRUE(odd->isVisible);
  auto noConfig = repo->get<VaultRotation>("noconfig");
  EXPECT_EQ(noConfig->vaultConfigId, "");
  EXPECT_EQ(noConfig->status, VaultRotationStatus::cancelled);

  for (const char* required : {"id", "user_id", "workspace_id", "vault_id", "status", "created_time",
                               "last_updated_time"}) {
    DatabaseRow row = hidden.toDatabaseValues();
    row.erase(required);
    EXPECT_EQ(sqlErrorCode([&] { VaultRotation::fromDatabaseRow(row); }), Code::invalidData) << required;
  }
}

TEST_F(RecordDatabaseTest, VaultRotationMigrationAddsVisibilityOnce) {
  repo->executeSQL(
      "CREATE TABLE vault_rotations (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, "
      "vault_id TEXT NOT NULL, vault_config_id TEXT, status TEXT NOT NULL DEFAULT 'pending', total_items INTEGER "
      "NOT NULL DEFAULT 0, queued_items INTEGER NOT NULL DEFAULT 0, synced_items INTEGER NOT NULL DEFAULT 0, "
      "error_message TEXT, root_encrypted_dek TEXT, root_ml_kem_ciphertext TEXT, created_time TEXT NOT NULL, "
      "last_updated_time TEXT NOT NULL, finished_time TEXT)");
  repo->executeSQL(
      "INSERT INTO vault_rotations (id, user_id, workspace_id, vault_id, vault_config_id, status, created_time, "
      "last_updated_time) VALUES ('old', 'u', 'w', 'v', 'c', 'paused', '2025-01-01T00:00:00Z', "
      "'2025-01-01T00:00:00Z')");
  VaultRotation::migrateTableIfNeeded(*repo);
  VaultRotation::migrateTableIfNeeded(*repo);
  auto columns = repo->sqlCipherManager().getColumnNames("vault_rotations");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "is_visible"), 1);
  EXPECT_TRUE(repo->get<VaultRotation>("old")->isVisible);
  EXPECT_EQ(repo->get<VaultRotation>("old")->status, VaultRotationStatus::paused);
}

TEST(VaultRotationRecord, JSONKeys) {
  auto r = rotation("r");
  nlohmann::ordered_json j = r;
  EXPECT_FALSE(j.contains("errorMessage"));
  EXPECT_FALSE(j.contains("finishedTime"));
  EXPECT_EQ(j.at("rootMlKemCiphertext"), "ct");
  EXPECT_EQ(j.get<VaultRotation>(), r);
}

// MARK: KeySlotConfig

KeySlotConfig keySlot(const std::string& id) {
  return KeySlotConfig(id, at("2024-06-01T12:00:00Z"), at("2024-06-02T12:00:00Z"), "c2xvdA==", "c2FsdA==",
                       "AES-256-GCM", "ZGVr", "Y3Q=");
}

TEST_F(RecordDatabaseTest, KeySlotConfigStoresTheFixedInstant) {
  repo->ensureTableExists<KeySlotConfig>();
  auto k = keySlot("k");
  repo->create(k);
  auto raw = repo->executeRawSQL("SELECT created_time, last_updated_time, vault_recovery_key_encrypted FROM slot_configs");
  EXPECT_EQ(*raw[0]["created_time"].text(), "2025-01-01T00:00:00Z");
  EXPECT_EQ(*raw[0]["last_updated_time"].text(), "2025-01-01T00:00:00Z");
  EXPECT_EQ(raw[0].count("vault_recovery_key_encrypted"), 0u);  // NULL, not empty text
  auto back = repo->get<KeySlotConfig>("k");
  EXPECT_EQ(back->createdTime, KeySlotConfig::storedTimestamp());
  EXPECT_FALSE(back->vaultRecoveryKeyEncrypted);
  EXPECT_EQ(back->encryptedDekByVaultText(), "ZGVr");

  auto empty = keySlot("e");
  empty.vaultRecoveryKeyEncrypted = "";
  repo->create(empty);
  EXPECT_EQ(repo->get<KeySlotConfig>("e")->vaultRecoveryKeyEncrypted, "");

  DatabaseRow row = k.toDatabaseValues();
  row.erase("encap_algorithm");
  EXPECT_EQ(sqlErrorCode([&] { KeySlotConfig::fromDatabaseRow(row); }), Code::invalidData);
  row = k.toDatabaseValues();
  row["created_time"] = "2025-01-01T00:00:00.000Z";
  EXPECT_EQ(sqlErrorCode([&] { KeySlotConfig::fromDatabaseRow(row); }), Code::invalidData);
}

TEST_F(RecordDatabaseTest, KeySlotConfigMigrationOnAnOlderKeyDatabase) {
  repo->executeSQL(
      "CREATE TABLE slot_configs (id TEXT PRIMARY KEY, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL, "
      "slot TEXT NOT NULL, salt TEXT NOT NULL, encap_algorithm TEXT NOT NULL, encrypted_dek_by_vault TEXT NOT NULL, "
      "encap_cipher_text_by_vault TEXT NOT NULL)");
  repo->executeSQL("INSERT INTO slot_configs VALUES ('old', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', 's', "
                   "'salt', 'AES-256-GCM', 'd', 'c')");
  ::testing::internal::CaptureStdout();
  repo->ensureTableExists<KeySlotConfig>();
  KeySlotConfig::migrateTableIfNeeded(*repo);
  KeySlotConfig::migrateTableIfNeeded(*repo);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "✅ Added 'vault_recovery_key_encrypted' column to slot_configs table\n");
  EXPECT_FALSE(repo->get<KeySlotConfig>("old")->vaultRecoveryKeyEncrypted);
}

TEST(KeySlotConfigRecord, JSONUsesColumnNames) {
  nlohmann::ordered_json j = keySlot("k");
  EXPECT_TRUE(j.contains("encrypted_dek_by_vault"));
  EXPECT_FALSE(j.contains("encryptedDekByVault"));
  EXPECT_FALSE(j.contains("vault_recovery_key_encrypted"));
  EXPECT_EQ(j.get<KeySlotConfig>(), keySlot("k"));
  j.erase("salt");
  EXPECT_ANY_THROW(j.get<KeySlotConfig>());
}

}  // namespace
}  // namespace ob
