#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "DatabaseTestSupport.h"
#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> tables(LiveSQLCipherRepository& repo) {
  std::vector<std::string> names;
  for (auto& r : repo.executeRawSQL("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
    names.push_back(*r["name"].text());
  return names;
}

TEST(SlotDatabaseProvider, OpenBothCreatesTheDirectoryFilesAndInfoSchemaOnce) {
  testing::TempFolder dir;
  const std::string slot = (dir.path() / "vault" / "slot-1").string();
  auto dbs = SlotDatabaseProvider::openBoth_v2(slot, testing::fixedKey(1), true);
  EXPECT_TRUE(fs::exists(slot + "/slot-data.db"));
  EXPECT_TRUE(fs::exists(slot + "/slot-info.db"));
  EXPECT_FALSE(fs::exists(slot + "/slot-data-index.db"));
  EXPECT_EQ(tables(*dbs.infoRepository), (std::vector<std::string>{"slot_config", "slot_key_material"}));
  const auto dataTables = tables(*dbs.dataRepository);
  for (const char* t : {"file_manifests", "chunk_metadata", "decoy_chunk"})
    EXPECT_NE(std::find(dataTables.begin(), dataTables.end(), t), dataTables.end()) << t;

  auto config = SlotConfig::create("s1", "Personal", "password", "ask_to_open", 10, VaultSyncState::ok);
  dbs.infoRepository->create(config);
  auto again = SlotDatabaseProvider::openBoth_v2(slot, testing::fixedKey(1), true);
  EXPECT_EQ(again.infoRepository->getAll<SlotConfig>().size(), 1u);

  auto index = SlotDatabaseProvider::openIndexRepository(slot, testing::fixedKey(1));
  EXPECT_TRUE(fs::exists(slot + "/slot-data-index.db"));
  EXPECT_TRUE(tables(*index).empty());
  EXPECT_TRUE(SlotDatabaseProvider::initializeSearchIndexSchema(*index).didMigrate);
  EXPECT_FALSE(SlotDatabaseProvider::initializeSearchIndexSchema(*index).didMigrate);
  const auto indexTables = tables(*index);
  EXPECT_NE(std::find(indexTables.begin(), indexTables.end(), "manifest_search_index"), indexTables.end());
}

TEST(SlotDatabaseProvider, WithoutSchemasTheFilesHoldNoTables) {
  testing::TempFolder dir;
  auto dbs = SlotDatabaseProvider::openBoth_v2(dir.file("slot"), testing::fixedKey(1), false);
  EXPECT_TRUE(tables(*dbs.dataRepository).empty());
  EXPECT_TRUE(tables(*dbs.infoRepository).empty());
}

TEST(SlotDatabaseProvider, WrongKeyFailsTheDataOpenBeforeTheInfoFile) {
  testing::TempFolder dir;
  const std::string slot = dir.file("slot");
  {
    auto dbs = SlotDatabaseProvider::openDataRepository_v2(slot, testing::fixedKey(1));
    dbs->executeSQL("CREATE TABLE t (id TEXT)");
  }
  try {
    SlotDatabaseProvider::openBoth_v2(slot, testing::fixedKey(2), true);
    FAIL();
  } catch (const SQLCipherError& e) {
    EXPECT_EQ(e.code(), SQLCipherError::Code::databaseCorrupted);
  }
  EXPECT_FALSE(fs::exists(slot + "/slot-info.db"));
}

TEST(SlotDatabaseProvider, AFileInTheWayOfTheDirectoryIsThrown) {
  testing::TempFolder dir;
  std::ofstream(dir.file("blocker")) << "x";
  EXPECT_THROW(SlotDatabaseProvider::openBoth_v2(dir.file("blocker") + "/slot", testing::fixedKey(1), true),
               fs::filesystem_error);
}

TEST(SlotDatabaseProvider, InfoSchemaMigratesAnOlderSlotConfigTable) {
  testing::TempFolder dir;
  const std::string slot = dir.file("slot");
  {
    // The first layout: no vault_mongo_id, no last_updated_time.
    auto info = SlotDatabaseProvider::openInfoRepository_v2(slot, testing::fixedKey(1));
    info->executeSQL(
        "CREATE TABLE slot_config (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_time TEXT NOT NULL, "
        "unlock_method TEXT NOT NULL DEFAULT 'PASSWORD', behavior_on_unlock TEXT NOT NULL DEFAULT 'ask_to_open', "
        "time_to_unlock INTEGER NOT NULL DEFAULT 10, sync_state INTEGER NOT NULL DEFAULT 0, mounted BOOL DEFAULT 0)");
    info->executeSQL("INSERT INTO slot_config (id, name, created_time) VALUES (?, ?, ?)",
                     {"old", "Old slot", "2024-05-06T07:08:09Z"});
  }
  auto info = SlotDatabaseProvider::openInfoRepository_v2(slot, testing::fixedKey(1));
  SlotDatabaseProvider::initializeInfoSchema_v2(*info);
  SlotDatabaseProvider::initializeInfoSchema_v2(*info);  // a second run changes nothing

  auto columns = info->sqlCipherManager().getColumnNames("slot_config");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "vault_mongo_id"), 1);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "last_updated_time"), 1);
  auto old = info->get<SlotConfig>("old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->lastUpdatedTime, old->createdTime);
  EXPECT_EQ(old->syncState, VaultSyncState::offline);  // integer default 0 is no state text
  EXPECT_FALSE(old->vaultMongoId);
}

TEST(SlotDatabaseProvider, AFailingMigrationDoesNotStopTheNext) {
  testing::TempFolder dir;
  auto repo = SlotDatabaseProvider::openDataRepository_v2(dir.file("slot"), testing::fixedKey(1));
  bool secondRan = false;
  SlotSchema schema{{TableDescriptor{"old_items", {"id TEXT PRIMARY KEY"}}},
                    {[](SQLCipherRepositoryProtocol& r) { r.executeSQL("ALTER TABLE missing ADD COLUMN x TEXT"); },
                     [&](SQLCipherRepositoryProtocol& r) {
                       r.executeSQL("ALTER TABLE old_items ADD COLUMN size INTEGER");
                       secondRan = true;
                     }}};
  SlotDatabaseProvider::applySchema(schema, *repo);
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(repo->sqlCipherManager().getColumnNames("old_items"), (std::vector<std::string>{"id", "size"}));

  SlotSchema broken{{TableDescriptor{"a", {"id TEXT"}}, TableDescriptor{"b", {"not valid ("}}}, {}};
  EXPECT_THROW(SlotDatabaseProvider::applySchema(broken, *repo), SQLCipherError);
  EXPECT_EQ(tables(*repo), (std::vector<std::string>{"a", "old_items"}));
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

TEST(SlotDatabaseProvider, FoldersAndDatabaseFilesArePrivateWhateverTheUmask) {
  testing::TempFolder dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const mode_t old = ::umask(0);  // the most permissive umask a user could have
  const std::string slot = (dir.path() / "vault" / "slot-1").string();
  {
    auto dbs = SlotDatabaseProvider::openBoth_v2(slot, testing::fixedKey(1), true);
    dbs.dataRepository->executeSQL("INSERT INTO decoy_chunk VALUES ('d', 'm', 'c', 1, 0, 'now')", Bindings{});
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; };
    EXPECT_EQ(mode(dir.path() / "vault"), 0700u);
    EXPECT_EQ(mode(slot), 0700u);
    for (const char* f : {"/slot-data.db", "/slot-data.db-wal", "/slot-data.db-shm", "/slot-info.db"}) {
      ASSERT_TRUE(fs::exists(slot + f)) << f;
      EXPECT_EQ(mode(slot + f), 0600u) << f;
    }
    EXPECT_EQ(mode(dir.path()), 0755u);  // a folder the program did not create keeps its mode
  }
  ::umask(old);
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

TEST(SlotDatabaseProvider, EachFileSettlesOnTheKeyItIsUnderAfterAnInterruptedRekey) {
  testing::TempFolder dir;
  const std::string slot = dir.file("slot");
  {
    auto dbs = SlotDatabaseProvider::openBoth_v2(slot, testing::fixedKey(1), true);
    dbs.dataRepository->changeKey(testing::fixedKey(2));  // the rekey stopped after the data file
  }
  for (bool reuse : {false, true}) {
    OBConnectionConfig::enableCachedConnection = reuse;
    std::vector<KeySettlement> settled;
    auto record = [&](KeySettlement s) { settled.push_back(s); };
    auto data = SlotDatabaseProvider::openRepository(slot, "slot-data.db", testing::fixedKey(1),
                                                     testing::fixedKey(2), record);
    auto info = SlotDatabaseProvider::openRepository(slot, "slot-info.db", testing::fixedKey(1),
                                                     testing::fixedKey(2), record);
    EXPECT_EQ(settled, (std::vector<KeySettlement>{KeySettlement::pendingKey, KeySettlement::currentKey}));
    EXPECT_FALSE(data->executeRawSQL("SELECT name FROM sqlite_master").empty());
    EXPECT_TRUE(info->getAll<SlotConfig>().empty());
  }
  SQLCipherConnectionCache::shared().evictAll();
  OBConnectionConfig::enableCachedConnection = false;
}

}  // namespace
}  // namespace ob
