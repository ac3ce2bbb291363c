// Vault configurations and settings in the user database, vault folder names, the per-user
// configuration file and the user service's log lines.
#include <gtest/gtest.h>

#include <fstream>

#include "OBFeatures/User/UserLogger.h"
#include "OBFeatures/UserDatabase/ConfigUsers.h"
#include "OBFeatures/UserDatabase/VaultPathHelper.h"
#include "OBFeatures/tests/UserDatabaseTestSupport.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "Platform/Files/FileUtilities.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;
using ob::network::RequestOptions;

namespace {

class VaultConfigStoreTest : public UserDatabaseTest {
 protected:
  void SetUp() override {
    UserDatabaseTest::SetUp();
    db.initializeDatabase(userId);
    session = std::make_shared<FakeSession>();
    session->workspaces = {workspace("w-1", true), workspace("w-2")};
    UserSessionProviding::install(session);
  }
  std::string column(const std::string& id, const std::string& name) {
    auto rows = db.repository()->executeRawSQL("SELECT " + name + " AS v FROM vault_configs WHERE id = ?", {id});
    const auto& v = rows.at(0).count("v") ? rows.at(0).at("v") : DatabaseValue();
    if (v.isNull()) return "NULL";
    if (auto t = v.text()) return *t;
    if (auto i = v.integer()) return std::to_string(*i);
    return "?";
  }
  std::shared_ptr<FakeSession> session;
};

}  // namespace

TEST_F(VaultConfigStoreTest, NamesCompareWithoutLetterCaseAndReAddsAreFlagged) {
  auto a = db.addVaultConfig("Élan", "/p", RequestOptions("w-1"));
  EXPECT_FALSE(a.existing);
  EXPECT_EQ(a.config.syncState, VaultSyncState::offline);
  EXPECT_EQ(a.config.workspaceId, "w-1");

  CapturedLog log;
  auto again = db.addVaultConfig("éLAN", "/q", RequestOptions("w-1"));
  EXPECT_TRUE(again.existing);  // the caller learns it got another vault's configuration
  EXPECT_EQ(again.config.id, a.config.id);
  EXPECT_FALSE(again.config.isDisable);
  EXPECT_TRUE(log.contains("already exists in workspace w-1"));
  EXPECT_FALSE(db.addVaultConfig("ÉLAN", "/r", RequestOptions("w-2")).existing);  // other workspace
  EXPECT_EQ(db.getVaultConfigsCount(), 2);

  EXPECT_EQ(db.getVaultConfigWithCurrentWS("élan")->id, a.config.id);
  EXPECT_TRUE(db.vaultConfigNameExists("ÉLAN"));
  EXPECT_FALSE(db.vaultConfigNameExists("Elan"));
  EXPECT_TRUE(db.deleteVaultConfigByName("ÉLAN"));
  EXPECT_FALSE(db.getVaultConfig(a.config.id));
  EXPECT_FALSE(db.deleteVaultConfig("missing"));

  session->workspaces.clear();  // no workspace: only configurations without one match
  EXPECT_FALSE(db.getVaultConfigWithCurrentWS("élan"));
}

TEST_F(VaultConfigStoreTest, AddingKeepsOnlyTheStoredFields) {
  auto given = VaultConfig::dummyVaultConfig();
  given.waitToSyncs = {"s1"};
  given.encryptedName = "enc";
  given.syncState = VaultSyncState::syncing;
  const auto added = db.addVaultConfig(given, RequestOptions("w-9")).config;
  const auto stored = *db.getVaultConfig(added.id, true);
  EXPECT_EQ(stored.workspaceId, "w-9");
  EXPECT_TRUE(stored.waitToSyncs.empty());
  EXPECT_FALSE(stored.encryptedName);
  EXPECT_EQ(stored.syncState, VaultSyncState::offline);
}

TEST_F(VaultConfigStoreTest, PropertyUpdatesConvertBindAndRefuseUnknownColumns) {
  const auto id = db.addVaultConfig("V", "/p", RequestOptions("w-1")).config.id;
  db.repository()->executeSQL("UPDATE vault_configs SET last_updated_time = '2000-01-01T00:00:00Z'");

  const auto when = Timestamp(std::chrono::seconds(1700000000));
  auto updated = db.updateVaultConfigWithProps(
      id, {{"id", std::string("other")},
           {"mounted", true},
           {"vault_status", std::string("it's")},
           {"wait_to_syncs", std::vector<std::string>{"a", "b"}},
           {"save_vault_recovery_key", std::int64_t(1)},
           {"group_key_version", nullptr},
           {"alive_time", when}});
  EXPECT_EQ(updated.id, id);
  EXPECT_EQ(column(id, "mounted"), "1");
  EXPECT_EQ(column(id, "vault_status"), "it's");
  EXPECT_EQ(column(id, "wait_to_syncs"), "[\"a\",\"b\"]");
  EXPECT_EQ(column(id, "alive_time"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(column(id, "group_key_version"), "NULL");
  EXPECT_NE(column(id, "last_updated_time"), "2000-01-01T00:00:00Z");  // stamped

  db.updateVaultConfigWithProps(id, {{"last_updated_time", std::string("2001-01-01T00:00:00Z")}});
  EXPECT_EQ(column(id, "last_updated_time"), "2001-01-01T00:00:00Z");
  db.updateVaultConfigWithProps(id, {});
  EXPECT_EQ(column(id, "last_updated_time"), "2001-01-01T00:00:00Z");

  // A key that is no column would become SQL text: refused, and nothing written.
  for (const std::string bad : {"nope", "mounted = 1, name", "mounted\" = 0 --"}) {
    try {
      db.updateVaultConfigWithProps(id, {{"vault_status", std::string("x")}, {bad, true}});
      ADD_FAILURE() << bad;
    } catch (const SQLCipherError& e) {
      EXPECT_EQ(e.code(), SQLCipherError::Code::invalidData);
    }
    EXPECT_EQ(column(id, "vault_status"), "it's");
  }
  for (const std::string missing : {"", "nope"}) {
    try {
      db.updateVaultConfigWithProps(missing, {{"mounted", false}});
      ADD_FAILURE();
    } catch (const VaultConfigError& e) {
      EXPECT_EQ(e.code(), VaultConfigError::Code::vaultConfigNotFound);
    }
  }
}

TEST_F(VaultConfigStoreTest, ReadsFiltersAndBulkFlags) {
  auto a = db.addVaultConfig("A", "/a", RequestOptions("w-1")).config;
  auto b = db.addVaultConfig("B", "/b", RequestOptions("w-2")).config;
  db.updateVaultConfigWithProps(a.id, {{"group_key_version", std::string("g1")}, {"mounted", true}});
  db.updateVaultConfigWithProps(b.id, {{"group_key_version", std::string("g'2")}});
  db.repository()->executeSQL("UPDATE vault_configs SET last_updated_time = '2000-01-01T00:00:00Z'");

  EXPECT_EQ(db.getAllVaultConfigs(std::vector<std::string>{"g1", "g'2", "g3"}).size(), 2u);
  EXPECT_TRUE(db.getAllVaultConfigs(std::vector<std::string>{}).empty());
  EXPECT_EQ(db.getVaultConfigByGroupKeyVersion("g'2")->id, b.id);

  db.disableVaultConfigs("w-2");
  EXPECT_EQ(db.getAllVaultConfigs().size(), 1u);  // every workspace, enabled only
  EXPECT_EQ(db.getAllVaultConfigs(true).size(), 2u);
  EXPECT_FALSE(db.getVaultConfigByGroupKeyVersion("g'2"));
  db.enableAllVaultConfigs();
  db.unmountAllVaultConfigs();
  db.setIsNotRestoredForAllVaultConfigs("w-1");
  EXPECT_FALSE(db.getVaultConfig(a.id)->mounted);
  EXPECT_TRUE(db.getVaultConfig(a.id)->isNotRestored);
  EXPECT_EQ(column(a.id, "last_updated_time"), "2000-01-01T00:00:00Z");

  auto renamed = *db.getVaultConfig(a.id);
  renamed.name = "b";
  renamed.workspaceId = "w-2";
  EXPECT_THROW(db._updateVaultConfigDeprecated(renamed), VaultConfigError);
  renamed.name = "C";
  EXPECT_EQ(db._updateVaultConfigDeprecated(renamed).name, "C");

  db.deleteAllVaultConfigs("w-2");
  EXPECT_EQ(db.getVaultConfigsCount(true), 0);
}

TEST_F(UserDatabaseTest, SettingsAreOneRowPerWorkspace) {
  db.initializeDatabase(userId);
  CapturedLog log;
  UserSetting s;
  s.workspaceId = "w1";
  s.panicModeActions = std::vector<std::string>{"LOGOUT"};
  s.completedGuidelines = std::vector<std::string>{"Quickstart"};
  db.saveUserSetting(s);
  s.panicModeActions = std::vector<std::string>{"QUIT_APP"};
  db.saveUserSetting(s);
  EXPECT_TRUE(log.contains("✅ User setting saved for workspace: w1"));
  EXPECT_TRUE(log.contains("✅ User setting updated for workspace: w1"));
  auto back = *db.getUserSetting("w1");
  EXPECT_EQ(back.panicModeActions, s.panicModeActions);
  EXPECT_FALSE(back.completedGuidelines);

  UserSetting bySetting, anonymous1, anonymous2;
  bySetting.settingId = "s9";
  anonymous1.userId = "first";
  anonymous2.userId = "second";
  db.saveUserSettings({bySetting, anonymous1, anonymous2});
  EXPECT_TRUE(db.getUserSetting("s9"));
  EXPECT_EQ(db.getUserSetting("default")->userId, "second");
  EXPECT_FALSE(db.getUserSetting("none"));
  db.deleteAllUserSettings();
  EXPECT_TRUE(log.contains("✅ Deleted all 3 user settings"));

  WorkspaceSetting w;
  w.workspaceId = "w1";
  w.autoLockTimeout = 5;
  db.saveWorkspaceSetting(w);
  w.autoLockTimeout = 9;
  db.saveWorkspaceSetting(w);
  EXPECT_EQ(db.getWorkspaceSetting("w1")->autoLockTimeout, 9);
  EXPECT_EQ(db.getAllWorkspaceSettings().size(), 1u);
  db.deleteWorkspaceSetting("w2");
  EXPECT_TRUE(log.contains("ℹ️ No workspace setting found to delete for workspace: w2"));
  db.deleteWorkspaceSetting("w1");
  EXPECT_FALSE(db.getWorkspaceSetting("w1"));
}

TEST_F(UserDatabaseTest, VaultFoldersAreHashedAndSlotNamesStayInside) {
  const std::string ws = (home.path() / "ws").string();
  const auto vault = VaultPathHelper::vaultFolderURL(ws, "u-1");
  EXPECT_EQ(vault.filename(), "a24a7f55f278dd49fb1f99c5507800cb198a5bfe10fe2126cd0b25672152b0da");
  EXPECT_NE(VaultPathHelper::hashedVaultFolderName("A"), VaultPathHelper::hashedVaultFolderName("a"));
  EXPECT_EQ(VaultPathHelper::dataDirectoryURL(ws, "u-1", "slot 1"), vault / "slot 1" / "Data");
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
    EXPECT_THROW(VaultPathHelper::slotDirectoryURL(ws, "v", bad), VaultConfigError) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(ws));

  EXPECT_EQ(VaultPathHelper::sharedWithMeFolderURLStr("o", std::nullopt, "s"), "");  // no session
  auto session = std::make_shared<FakeSession>();
  session->workspacePath = ws;
  UserSessionProviding::install(session);
  const auto shared = VaultPathHelper::sharedWithMeFolderURLStr(std::string("u-1"), std::nullopt, std::string(""));
  EXPECT_EQ(shared, ws + "/share/a24a7f55f278dd49fb1f99c5507800cb198a5bfe10fe2126cd0b25672152b0da/"
                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(std::filesystem::is_directory(shared));
  EXPECT_EQ(VaultPathHelper::sharedWithMeFolderURLStr(std::nullopt, std::nullopt, std::nullopt), ws + "/share");
}

// MARK: Configuration file

TEST(ConfigUsers, DefaultFileAndEntries) {
  TempFolder dir;
  ConfigUsers config(dir.path() / "com.ombrix");
  EXPECT_ANY_THROW(config.addUserConfig(UserConfig("/u", "h")));  // no file yet
  EXPECT_FALSE(std::filesystem::exists(config.configFile()));

  config.ensureDefaultConfigFileExists();
  std::ifstream in(config.configFile());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"preferHeight\": 400,\n  \"preferWidth\": 500,\n  \"users\": []\n}");

  config.addUserConfig(UserConfig("/u", "h"));
  config.addUserConfig(UserConfig("/u2", "h"));
  EXPECT_EQ(config.getUserConfig("h")->url, "/u");
  config.createBackup();
  config.removeUserConfigWithHashedName("h");
  EXPECT_TRUE(config.load().users.empty());
  config.restoreFromBackup();
  EXPECT_EQ(config.load().users.size(), 2u);
  config.ensureDefaultConfigFileExists();  // an existing file is left alone
  EXPECT_EQ(config.load().users.size(), 2u);

  platform::writeFileAtomically(config.configFile(), R"({"preferHeight":0,"users":[{"url":"/a","hashedName":"x"}]})");
  EXPECT_EQ(config.load().preferHeight, 0);  // read as it stands
  EXPECT_FALSE(config.load().preferWidth);
  EXPECT_THROW(config.addUserConfig(UserConfig("/b", "y")), ConfigError);
  platform::writeFileAtomically(config.configFile(), R"({"users":[{"url":"/a"}]})");
  EXPECT_ANY_THROW(config.load());
}

TEST(ConfigUsers, RecordChecks) {
  struct Case {
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {[] { UserConfig("", ""); }, "Invalid URL: URL cannot be empty"},
      {[] { UserConfig("/u", ""); }, "Invalid hashed name: Hashed name cannot be empty"},
      {[] { AppConfig(0, 0, {}); }, "Invalid dimensions: Height must be positive"},
      {[] { AppConfig(std::nullopt, -1, {}); }, "Invalid dimensions: Width must be positive"},
  };
  for (auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.text;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.localizedDescription(), c.text);
    }
  }
  EXPECT_NO_THROW(AppConfig(std::nullopt, std::nullopt, {}));
  EXPECT_EQ(ConfigUsers::resolveUserURL("/tmp/a"), "/tmp/a");
  EXPECT_EQ(ConfigUsers::resolveUserURL("Documents/a"), std::filesystem::path(std::getenv("HOME")) / "Documents/a");
}

// MARK: Log lines

TEST(UserLogger, MessagesOfEachKind) {
  EXPECT_EQ(UserLogger::stepMessage("Load", StepStatus::starting, std::nullopt), "🔄 Load");
  EXPECT_EQ(UserLogger::stepMessage("Load", StepStatus::failed, "x"), "❌ Load - x");
  EXPECT_EQ(UserLogger::keysMessage("Fetch", 1, true, std::nullopt), "✅ Key Fetch (1 keys)");
  EXPECT_EQ(UserLogger::keysMessage("Fetch", std::nullopt, false, "d"), "❌ Key Fetch - d");
  EXPECT_EQ(UserLogger::databaseMessage("Save", "u-1", true, "ok"), "✅ Database Save (User: u-1) - ok");
  EXPECT_EQ(UserLogger::authMessage("Login", std::nullopt, false, std::nullopt), "❌ Login");
  EXPECT_EQ(UserLogger::errorMessage("Fetch", "boom", "ctx"), "❌ Fetch failed: boom (Context: ctx)");
  EXPECT_EQ(UserLogger::networkMessage("GET", "https://h/me", "Fetch user"), "🌐 GET Fetch user: https://h/me");
  EXPECT_EQ(UserLogger::networkResponseMessage(std::nullopt, false, std::nullopt), "❌ Response");
  EXPECT_EQ(UserLogger::networkResponseMessage(200, true, "late"), "✅ Response: 200 - Error: late");

  CapturedLog log;
  UserLogger::logNetworkResponse(200, true, "late");
  UserLogger::logError("Fetch", DatabaseError(DatabaseError::Code::invalidData));
  EXPECT_TRUE(log.contains("✅ Response: 200 - Error: late"));
  EXPECT_TRUE(log.contains("❌ Fetch failed: Invalid data in database"));
}

// config.json is outside input: a dimension beyond a 64-bit integer (found by the fuzzer) is a
// decoding error, never a cast; whole numbers written as floats still read.
TEST(AppConfigDecoding, DimensionsMustBeWholeNumbersInRange) {
  const auto withWidth = [](const std::string& width) {
    return AppConfig::decode(R"({"preferHeight":700,"preferWidth":)" + width + R"(,"users":[]})");
  };
  EXPECT_EQ(withWidth("1000").preferWidth, 1000);
  EXPECT_EQ(withWidth("1000.0").preferWidth, 1000);
  EXPECT_EQ(withWidth("9223372036854775807").preferWidth, INT64_MAX);
  for (const char* bad : {"77777777777777777777777777771000", "9223372036854775808", "1e300", "10.5", "\"10\"", "true"})
    EXPECT_THROW(withWidth(bad), nlohmann::json::exception) << bad;
}
