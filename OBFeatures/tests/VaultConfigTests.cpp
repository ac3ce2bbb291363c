#include <gtest/gtest.h>

#include "OBCore/tests/TestSupport.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {

Timestamp at(const char* iso) { return *parseIso8601Seconds(iso); }

VaultConfig sample(const std::string& id = "vc-1", const std::string& name = "Work") {
  return VaultConfig(id, name, "/vaults/work", "ws-1", at("2025-01-02T03:04:05Z"), at("2025-02-03T04:05:06Z"),
                     at("2025-03-04T05:06:07Z"), 42, true, false, VaultSyncState::syncing, true, "ACTIVE", "gkv",
                     {"slot-a", "slot-b"}, VaultConfigType::drive, 1, "dek", "ct", "enc-name");
}

DatabaseRow baseRow() {
  return {{"id", DatabaseValue("vc")},
          {"name", DatabaseValue("N")},
          {"path", DatabaseValue("/p")},
          {"workspace_id", DatabaseValue("ws")},
          {"created_time", DatabaseValue("2025-01-02T03:04:05Z")},
          {"last_updated_time", DatabaseValue("2025-01-03T03:04:05Z")},
          {"sync_state", DatabaseValue("OK")}};
}

}  // namespace

TEST(VaultConfig, RowRoundTripAndUniqueNamePerWorkspace) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->ensureTableExists<VaultConfig>();
  const VaultConfig c = sample();
  repo->create(c);
  const auto back = repo->get<VaultConfig>(std::string("vc-1"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJSON().dump(), [&] {
    VaultConfig expected = c;  // a row keeps neither the size nor the unlocked flag
    expected.sizeBytes = 0;
    return expected.toJSON().dump();
  }());
  EXPECT_THROW(repo->create(sample("vc-2", "Work")), SQLCipherError);  // same name, same workspace
  VaultConfig other = sample("vc-3", "Work");
  other.workspaceId = "ws-2";
  EXPECT_NO_THROW(repo->create(other));
}

TEST(VaultConfig, RowReaderDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, DatabaseValue>> set;
    std::function<void(const VaultConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"unknown sync state is offline", {{"sync_state", DatabaseValue("BUSY")}},
       [](const VaultConfig& c) { EXPECT_EQ(c.syncState, VaultSyncState::offline); }},
      {"type null", {}, [](const VaultConfig& c) { EXPECT_EQ(c.type, VaultConfigType::vault); }},
      {"type lower case", {{"type", DatabaseValue("drive")}},
       [](const VaultConfig& c) { EXPECT_EQ(c.type, VaultConfigType::vault); }},
      {"type NOTE", {{"type", DatabaseValue("NOTE")}}, [](const VaultConfig& c) { EXPECT_EQ(c.type, VaultConfigType::note); }},
      {"empty alive time", {{"alive_time", DatabaseValue("")}},
       [](const VaultConfig& c) { EXPECT_EQ(c.aliveTime, c.lastUpdatedTime); }},
      {"wait list not JSON", {{"wait_to_syncs", DatabaseValue("[oops")}},
       [](const VaultConfig& c) { EXPECT_TRUE(c.waitToSyncs.empty()); }},
      {"wait list object", {{"wait_to_syncs", DatabaseValue("{}")}},
       [](const VaultConfig& c) { EXPECT_TRUE(c.waitToSyncs.empty()); }},
      {"wait list with a number", {{"wait_to_syncs", DatabaseValue(R"(["a",1])")}},
       [](const VaultConfig& c) { EXPECT_TRUE(c.waitToSyncs.empty()); }},
      {"wait list kept in order", {{"wait_to_syncs", DatabaseValue(R"(["b","a"])")}},
       [](const VaultConfig& c) { EXPECT_EQ(c.waitToSyncs, (std::vector<std::string>{"b", "a"})); }},
      {"no recovery-key column", {}, [](const VaultConfig& c) { EXPECT_EQ(c.saveVaultRecoveryKey, -1); }},
      {"flags: any non-zero integer", {{"mounted", DatabaseValue(2)}, {"has_error", DatabaseValue(0)}, {"is_drive", DatabaseValue(1)}},
       [](const VaultConfig& c) {
         EXPECT_TRUE(c.mounted);
         EXPECT_FALSE(c.hasError);
       }},
      {"account id", {{"created_by_account_id", DatabaseValue(7)}},
       [](const VaultConfig& c) { EXPECT_EQ(c.createdByAccountId, 7); }},
  };
  for (const auto& c : cases) {
    DatabaseRow row = baseRow();
    for (const auto& [k, v] : c.set) row[k] = v;
    SCOPED_TRACE(c.name);
    c.check(VaultConfig::fromDatabaseRow(row));
  }
  for (const char* required : {"id", "name", "path", "workspace_id", "created_time", "last_updated_time", "sync_state"}) {
    DatabaseRow row = baseRow();
    row.erase(required);
    EXPECT_THROW(VaultConfig::fromDatabaseRow(row), VaultConfigError) << required;
  }
  DatabaseRow fractional = baseRow();
  fractional["created_time"] = DatabaseValue("2025-01-02T03:04:05.123Z");
  EXPECT_THROW(VaultConfig::fromDatabaseRow(fractional), VaultConfigError);
}

TEST(VaultConfig, JSONIsStrictAndIdentityIsTheId) {
  const VaultConfig c = sample();
  const auto j = nlohmann::json::parse(c.toJSON().dump());
  EXPECT_EQ(VaultConfig::fromJSON(j).toJSON(), c.toJSON());
  auto without = [&](const char* key) {
    auto k = j;
    k.erase(key);
    return k;
  };
  EXPECT_THROW(VaultConfig::fromJSON(without("_isUnlocked")), std::invalid_argument);
  EXPECT_THROW(VaultConfig::fromJSON(without("sizeBytes")), std::invalid_argument);
  EXPECT_FALSE(VaultConfig::fromJSON(without("encryptedName")).encryptedName);
  auto lower = j;
  lower["type"] = "vault";
  EXPECT_THROW(VaultConfig::fromJSON(lower), std::invalid_argument);
  auto textCount = j;
  textCount["sizeBytes"] = "12";
  EXPECT_THROW(VaultConfig::fromJSON(textCount), std::invalid_argument);

  VaultConfig::Changes rename;
  rename.name = "Other";
  VaultConfig renamed = c.updated(rename);
  EXPECT_EQ(renamed, c);
  EXPECT_EQ(std::hash<VaultConfig>()(renamed), std::hash<VaultConfig>()(c));
  EXPECT_NE(sample("x"), c);
}

TEST(VaultConfig, WaitListAndDisplayState) {
  VaultConfig c = sample();
  c.waitToSyncs = {"a", "b", "a"};
  c.syncState = VaultSyncState::offline;
  auto added = c.addToWaitToSyncs("a");
  EXPECT_EQ(added.waitToSyncs, c.waitToSyncs);
  EXPECT_EQ(added.syncState, VaultSyncState::syncing);
  EXPECT_EQ(c.addToWaitToSyncs("A").waitToSyncs.size(), 4u);  // case matters
  auto removed = c.removeFromWaitToSyncs("a");
  EXPECT_EQ(removed.waitToSyncs, std::vector<std::string>{"b"});
  EXPECT_EQ(removed.syncState, VaultSyncState::syncing);
  EXPECT_EQ(removed.removeFromWaitToSyncs("b").syncState, VaultSyncState::ok);
  EXPECT_EQ(c.displaySlotSyncState("zzz"), VaultSyncState::ok);
  EXPECT_EQ(c.displaySlotSyncState("b"), VaultSyncState::offline);

  c.mounted = false;
  EXPECT_EQ(c.sizeFormatted(), "---");
  EXPECT_EQ(c.lastModified("en", "UTC"), "---");
  c.mounted = true;
  c.lastUpdatedTime = at("2025-01-31T21:15:00Z");
  EXPECT_EQ(c.lastModified("en", "UTC"), "Jan 31, 2025 9:15 PM");
  EXPECT_TRUE(c.isUnlocked());
}


TEST(VaultConfig, MigrationFromTheOldestTable) {
  TempFolder dir;
  auto repo = openRepo(dir);
  // The first shipped table, with the is_drive column of its time.
  repo->executeSQL(
      "CREATE TABLE vault_configs (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, workspace_id TEXT "
      "NOT NULL, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL, created_by_account_id INTEGER, "
      "sync_state TEXT NOT NULL, is_drive BOOL DEFAULT 0, UNIQUE(name, workspace_id))");
  repo->executeSQL(
      "INSERT INTO vault_configs (id, name, path, workspace_id, created_time, last_updated_time, sync_state, is_drive) "
      "VALUES ('1','Drive','/d','ws','2025-01-01T00:00:00Z','2025-01-01T00:00:00Z','OK',1),"
      "('2','Notes','/n','ws','2025-01-01T00:00:00Z','2025-01-02T00:00:00Z','OK',0)");
  CapturedLog log;
  VaultConfig::runColumnMigration(*repo, "user-1", [](const std::string& u, const std::string& w, const std::string& n) {
    return n == "Notes" ? std::string() : "v:" + u + ":" + w + ":" + n;  // no seed for Notes
  });
  const auto cols = columns(*repo, "vault_configs");
  EXPECT_EQ(cols.size(), 22u);
  EXPECT_TRUE(log.contains("✅ Completed group_key_version migration for all vaults"));
  EXPECT_TRUE(log.contains("✅ Migrated is_drive=1 to type='DRIVE' in vault_configs table"));
  auto drive = repo->get<VaultConfig>(std::string("1"));
  auto notes = repo->get<VaultConfig>(std::string("2"));
  ASSERT_TRUE(drive && notes);
  EXPECT_EQ(drive->type, VaultConfigType::drive);
  EXPECT_EQ(notes->type, VaultConfigType::vault);
  EXPECT_EQ(drive->groupKeyVersion, "v:user-1:ws:Drive");
  EXPECT_FALSE(notes->groupKeyVersion);  // no key version rather than an empty one
  EXPECT_EQ(notes->aliveTime, notes->lastUpdatedTime);
  EXPECT_EQ(notes->saveVaultRecoveryKey, -1);

  // A current table: only the column query, nothing logged.
  CapturedLog again;
  VaultConfig::runColumnMigration(*repo, "user-1", [](auto&, auto&, auto&) { return std::string("x"); });
  EXPECT_TRUE(again.lines.empty());
  repo->create(sample("3", "New"));  // full-row inserts work on the migrated table
}

TEST(VaultConfig, MigrationWithoutIsDriveAndAfterAFailure) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->executeSQL(
      "CREATE TABLE vault_configs (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, workspace_id TEXT "
      "NOT NULL, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL, created_by_account_id INTEGER, "
      "sync_state TEXT NOT NULL, mounted BOOL DEFAULT 0, alive_time TEXT NOT NULL DEFAULT '', is_disable BOOL DEFAULT "
      "0, is_not_restored BOOL DEFAULT 0, has_error BOOL DEFAULT 0, vault_status TEXT NOT NULL DEFAULT '', "
      "group_key_version TEXT, wait_to_syncs TEXT DEFAULT '[]', UNIQUE(name, workspace_id))");
  // No is_drive column: the pass still adds type and every later column.
  const auto noHash = [](auto&, auto&, auto&) { return std::string(); };
  VaultConfig::runColumnMigration(*repo, "u", noHash);
  EXPECT_EQ(columns(*repo, "vault_configs").size(), 21u);
  repo->create(sample("1", "A"));

  // A failing statement ends the pass; the next opening resumes where it stopped.
  TempFolder dir2;
  auto repo2 = openRepo(dir2);
  repo2->executeSQL(
      "CREATE TABLE vault_configs (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, workspace_id TEXT "
      "NOT NULL, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL, created_by_account_id INTEGER, "
      "sync_state TEXT NOT NULL)");
  FailingRepository failing(*repo2, "ADD COLUMN has_error");
  CapturedLog log;
  VaultConfig::runColumnMigration(failing, "u", noHash);
  EXPECT_TRUE(log.contains("⚠️ Could not check/add columns: "));
  EXPECT_EQ(columns(*repo2, "vault_configs").size(), 8u + 4u);  // mounted, alive_time, is_disable, is_not_restored
  VaultConfig::runColumnMigration(*repo2, "u", noHash);
  EXPECT_EQ(columns(*repo2, "vault_configs").size(), 21u);

  // Only the live repository is migrated through the public entry.
  TempFolder dir3;
  auto repo3 = openRepo(dir3);
  repo3->executeSQL("CREATE TABLE vault_configs (id TEXT PRIMARY KEY, name TEXT, path TEXT, workspace_id TEXT, "
                    "created_time TEXT, last_updated_time TEXT, sync_state TEXT)");
  FailingRepository wrapper(*repo3, "");
  VaultConfig::migrateTableIfNeeded(wrapper, "u");
  EXPECT_EQ(columns(*repo3, "vault_configs").size(), 7u);
}
