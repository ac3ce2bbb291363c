// A per-user database as an earlier version left it: every table in its old shape, then the
// migrations in the order the database service runs them, re-opened and migrated again.
#include <gtest/gtest.h>

#include "OBFeatures/User/Settings.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/User/SmallRecords.h"
#include "OBFeatures/User/User.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/UserPin.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {

const char* kOldSchema[] = {
    "CREATE TABLE users (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT, username TEXT, workspaces_json TEXT, "
    "created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL)",
    "INSERT INTO users (id, name, created_time, last_updated_time) VALUES ('u-1','Ada','2024-01-01T00:00:00Z',"
    "'2024-01-01T00:00:00Z')",
    "CREATE TABLE vault_configs (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, workspace_id TEXT NOT "
    "NULL, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL, created_by_account_id INTEGER, sync_state TEXT "
    "NOT NULL, is_drive BOOL DEFAULT 0, UNIQUE(name, workspace_id))",
    "INSERT INTO vault_configs (id, name, path, workspace_id, created_time, last_updated_time, sync_state, is_drive) "
    "VALUES ('v1','Drive','/d','w','2024-01-01T00:00:00Z','2024-01-02T00:00:00Z','OK',1)",
    "CREATE TABLE user_pins (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, pin TEXT NOT NULL, created_time TEXT NOT "
    "NULL, last_updated_time TEXT NOT NULL, created_by_account_id INTEGER)",
    "INSERT INTO user_pins VALUES ('pin_u-1','u-1','1234','2024-01-01T00:00:00Z','2024-01-01T00:00:00Z',NULL)",
    "CREATE TABLE shared_recipients (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, user_id TEXT NOT NULL, email "
    "TEXT NOT NULL, last_shared_time TEXT NOT NULL)",
    "CREATE TABLE workspace_settings (id TEXT PRIMARY KEY, setting_id TEXT, workspace_id TEXT, auto_sync INTEGER)",
    "INSERT INTO workspace_settings (id, auto_sync) VALUES ('w', 1)",
};

void migrateAll(SQLCipherRepositoryProtocol& repo) {
  User::migrateTableIfNeeded(repo);
  VaultConfig::migrateTableIfNeeded(repo, "u-1");
  UserPin::migrateToHashedPin(repo);
  WorkspaceSetting::migrateTableIfNeeded(repo);
  ShareRecipientRecord::migrateTableIfNeeded(repo);
}

}  // namespace

TEST(UserDatabaseFixture, OldSchemaMigratesAndReopensCleanly) {
  TempFolder dir;
  {
    auto repo = openRepo(dir);
    for (const char* sql : kOldSchema) repo->executeSQL(sql);
    repo->close();
  }
  {
    auto repo = openRepo(dir);
    migrateAll(*repo);
    repo->close();
  }
  auto repo = openRepo(dir);
  CapturedLog log;
  migrateAll(*repo);  // nothing left to do
  EXPECT_FALSE(log.contains("Added"));
  EXPECT_TRUE(log.contains("PIN migration complete - 0 records updated"));
  EXPECT_EQ(repo->get<User>(std::string("u-1"))->name, "Ada");
  const auto drive = repo->get<VaultConfig>(std::string("v1"));
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->type, VaultConfigType::drive);
  EXPECT_FALSE(drive->groupKeyVersion);  // no vault seed in the keychain: no key version
  EXPECT_TRUE(repo->get<UserPin>(std::string("pin_u-1"))->verifyPin("1234"));
  EXPECT_EQ(columns(*repo, "shared_recipients").size(), 9u);
  const auto ws = repo->selectRows("workspace_settings", std::string("id = 'w'"), {});
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(WorkspaceSetting::fromDatabaseRow(ws[0]).saveVaultRecoveryKey, false);
  for (const auto& sample : VaultConfig::dummyVaultConfigs()) repo->create(sample);
  EXPECT_EQ(repo->getAll<VaultConfig>().size(), 6u);
}

// Each column reads only its own time form.
TEST(UserDatabaseFixture, DateFormsPerColumn) {
  struct Case {
    const char* column;
    const char* text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"vault_configs.created_time", "2025-01-02T03:04:05Z", true},
      {"vault_configs.created_time", "2025-01-02T03:04:05.678Z", false},
      {"vault_id_pool_v2.created_time", "2025-01-02T03:04:05.678Z", true},
      {"vault_id_pool_v2.created_time", "2025-01-02T03:04:05Z", false},
      {"my_settings.last_updated_time", "2025-01-02T03:04:05Z", true},
      {"my_settings.last_updated_time", "2025-01-02T03:04:05", false},
      {"users.last_panic_time (date)", "2025-01-02T03:04:05.678Z", true},
      {"users.last_panic_time (date)", "2025-01-02T03:04:05Z", true},
      {"users.last_panic_time (date)", "yesterday", false},
  };
  for (const auto& c : cases) {
    bool parsed = false;
    const std::string column = c.column;
    if (column == "vault_configs.created_time") {
      DatabaseRow row = VaultConfig::dummyVaultConfig().toDatabaseValues();
      row["created_time"] = DatabaseValue(c.text);
      try {
        (void)VaultConfig::fromDatabaseRow(row);
        parsed = true;
      } catch (const VaultConfigError&) {
      }
    } else if (column == "vault_id_pool_v2.created_time") {
      DatabaseRow row = VaultIdPool{"i", "u", "w", VaultIdStatus::used, {}}.toDatabaseValues();
      row["created_time"] = DatabaseValue(c.text);
      try {
        (void)VaultIdPool::fromDatabaseRow(row);
        parsed = true;
      } catch (const DatabaseError&) {
      }
    } else if (column == "my_settings.last_updated_time") {
      DatabaseRow row = MySettingData::from(std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}).toDatabaseValues();
      row["last_updated_time"] = DatabaseValue(c.text);
      try {
        (void)MySettingData::fromDatabaseRow(row);
        parsed = true;
      } catch (const SQLCipherError&) {
      }
    } else {
      User u = User::dummyUser();
      u.lastPanicTime = c.text;
      parsed = u.lastPanicDate().has_value();
    }
    EXPECT_EQ(parsed, c.parses) << c.column << " " << c.text;
  }
}
