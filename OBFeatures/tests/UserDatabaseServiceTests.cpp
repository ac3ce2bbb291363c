// The per-user database on real SQLCipher files: folders, status, opening, schema and the
// user, PIN, workspace, preference and public-key rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "OBFeatures/tests/UserDatabaseTestSupport.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {

std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

User sampleUser(const std::string& id) {
  const auto t = Timestamp(std::chrono::seconds(1700000000));
  return User(id, "Ada", "ada@example.com", "ada", std::nullopt, {workspace("w-1", true)}, t, t);
}

}  // namespace

TEST_F(UserDatabaseTest, NamesAreDigestsOfTheIdentifiers) {
  // sha256sum of "u-1" and of the empty text.
  const std::string hu = "a24a7f55f278dd49fb1f99c5507800cb198a5bfe10fe2126cd0b25672152b0da";
  const std::string he = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(paths.getUserFolderPath("u-1"), (base() / hu).string());
  EXPECT_EQ(paths.getDatabasePath("u-1"), (base() / hu / (hu + ".db")).string());
  EXPECT_EQ(paths.getWorkspaceFolderPath("u-1", ""), (base() / hu / he).string());
  // Path characters in an id never reach the path.
  EXPECT_EQ(std::filesystem::path(paths.getUserFolderPath("../a/b")).filename().string().size(), 64u);
  EXPECT_FALSE(std::filesystem::exists(base()));  // computing paths creates nothing
}

TEST_F(UserDatabaseTest, MissingGroupContainerIsAConfigurationError) {
  ScopedBundle noGroup(nlohmann::json::object());
  try {
    userBaseFolder();
    FAIL();
  } catch (const UserDatabasePathError& e) {
    EXPECT_EQ(e.code(), UserDatabasePathError::Code::applicationSupportDirectoryNotFound);
    EXPECT_EQ(e.localizedDescription(), "Application support directory not found");
  }
}

TEST_F(UserDatabaseTest, StatusOfNewAndReturningUsers) {
  EXPECT_EQ(db.checkUserDatabaseStatus(userId), UserDatabaseStatus::newUser);
  paths.createWorkspaceFolderIfNeeded(userId, "w-1");
  EXPECT_EQ(modeOf(paths.getUserFolderPath(userId)), 0700u);
  EXPECT_EQ(modeOf(paths.getWorkspaceFolderPath(userId, "w-1")), 0700u);
  EXPECT_EQ(db.checkUserDatabaseStatus(userId), UserDatabaseStatus::newUser);  // folder without database
  EXPECT_EQ(db.repository(), nullptr);

  db.initializeDatabase(userId);
  db.closeConnection();
  EXPECT_EQ(db.checkUserDatabaseStatus(userId), UserDatabaseStatus::existingUserCanDecrypt);
  ASSERT_NE(db.repository(), nullptr);  // opened by the check
  EXPECT_NO_THROW(db.getAllUsers());

  const auto info = paths.getUserDatabaseInfo(userId);
  EXPECT_TRUE(info.folderExists && info.databaseExists);
  EXPECT_EQ(info.status, UserDatabaseStatus::existingUserCanDecrypt);
  EXPECT_NE(info.debugText().find("  Status: Existing user - can decrypt database"), std::string::npos);
}

TEST_F(UserDatabaseTest, WrongKeyFileIsReportedAndLeftUntouched) {
  paths.createUserFolderIfNeeded(userId);
  const auto file = paths.getDatabasePath(userId);
  LiveSQLCipherRepository::open(file, ob::testing::fixedKey(9))->executeSQL("CREATE TABLE t (x)");
  const auto before = fileBytes(file);

  CapturedLog log;
  EXPECT_EQ(db.checkUserDatabaseStatus(userId), UserDatabaseStatus::existingUserCannotDecrypt);
  EXPECT_EQ(db.repository(), nullptr);
  EXPECT_TRUE(log.contains("❌ Cannot decrypt database for user " + userId));
  EXPECT_EQ(fileBytes(file), before);
  EXPECT_ANY_THROW(db.initializeDatabase(userId));  // the open fails; the service stays closed
  EXPECT_EQ(db.repository(), nullptr);
  EXPECT_EQ(fileBytes(file), before);

  // Without a seed no key can be made: cannot decrypt, and initialisation says why.
  security().removeUserSeed(userId);
  EXPECT_EQ(paths.checkUserDatabaseStatus(userId), UserDatabaseStatus::existingUserCannotDecrypt);
  try {
    db.initializeDatabase(userId);
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), DatabaseError::Code::encryptionKeyNotFound);
  }
}

TEST_F(UserDatabaseTest, InitialisationCreatesTheSchemaAndIsRepeatable) {
  db.initializeDatabase(userId);
  db.initializeDatabase(userId);
  auto repo = db.repository();
  std::vector<std::string> tables;
  for (auto& r : repo->executeRawSQL("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"))
    tables.push_back(*r.at("name").text());
  EXPECT_EQ(tables, (std::vector<std::string>{"users", "workspaces", "user_pins", "vault_configs", "user_public_keys",
                                              "vault_id_pool_v2", "user_preferences", "vault_rotations",
                                              "user_settings", "workspace_settings", "shared_recipients",
                                              "user_sync_anchor"}));
  EXPECT_EQ(repo->executeRawSQL("SELECT name FROM sqlite_master WHERE name='idx_vault_rotations_key'").size(), 1u);
  EXPECT_TRUE(db.getDatabaseInfo().exists);
}

TEST_F(UserDatabaseTest, EarlierSchemaIsMigratedAndReopens) {
  paths.createUserFolderIfNeeded(userId);
  {
    auto repo = LiveSQLCipherRepository::open(paths.getDatabasePath(userId),
                                              *security().getCommonDatabaseEncryptedKey(userId));
    for (const char* sql : {
             "CREATE TABLE users (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT, username TEXT, workspaces_json "
             "TEXT, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL)",
             "INSERT INTO users (id, name, created_time, last_updated_time) VALUES ('u-1','Ada',"
             "'2024-01-01T00:00:00Z','2024-01-01T00:00:00Z')",
             "CREATE TABLE user_pins (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, pin TEXT NOT NULL, created_time TEXT "
             "NOT NULL, last_updated_time TEXT NOT NULL, created_by_account_id INTEGER)",
             "INSERT INTO user_pins VALUES ('pin_u-1','u-1','1234','2024-01-01T00:00:00Z','2024-01-01T00:00:00Z',NULL)",
             "CREATE TABLE vault_rotations (id TEXT PRIMARY KEY, user_id TEXT, workspace_id TEXT, vault_id TEXT)",
             "CREATE TABLE workspace_settings (id TEXT PRIMARY KEY, setting_id TEXT, workspace_id TEXT)",
         })
      repo->executeSQL(sql);
  }
  for (int round = 0; round < 2; ++round) {
    db.initializeDatabase(userId);
    auto repo = db.repository();
    EXPECT_EQ(columns(*repo, "users").back(), "last_panic_time");
    EXPECT_EQ(columns(*repo, "vault_rotations").back(), "is_visible");
    EXPECT_EQ(columns(*repo, "workspace_settings").back(), "save_vault_recovery_key");
    ASSERT_TRUE(db.getUser("u-1"));
    EXPECT_EQ(db.getUserPin("u-1")->pin, *pinDigest("1234"));
    db.closeConnection();
  }
}

TEST_F(UserDatabaseTest, ClosedServiceRefusesEveryOperation) {
  const auto t = Timestamp{};
  std::vector<std::function<void()>> ops = {
      [&] { db.saveUser(sampleUser("u")); },
      [&] { db.getUser("u"); },
      [&] { db.updateUser(sampleUser("u")); },
      [&] { db.saveUserPin(UserPin("p", "u", "x", t, t)); },
      [&] { db.deleteUserPin("u"); },
      [&] { db.saveWorkspaces({workspace("w")}); },
      [&] { db.updateDefaultWorkspace("u", "w"); },
      [&] { db.deleteUserPreference("u"); },
      [&] { db.deleteAllVaultIds("w"); },
      [&] { db.getAllVaultConfigs(); },
      [&] { db.saveUserSettings({UserSetting{}}); },
      [&] { db.deleteAllWorkspaceSettings(); },
      [&] { db.getDatabaseInfo(); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    try {
      ops[i]();
      ADD_FAILURE() << "operation " << i << " did not throw";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), DatabaseError::Code::repositoryNotInitialized) << i;
    }
  }
  EXPECT_NO_THROW(db.saveUserSettings({}));
  EXPECT_NO_THROW(db.saveWorkspaces({}));
  try {
    UserPublicKeyService(db).savePublicKey("u", "k", "1");
    FAIL();
  } catch (const SQLCipherError& e) {
    EXPECT_EQ(e.code(), SQLCipherError::Code::databaseNotOpen);
  }
}

TEST_F(UserDatabaseTest, UserPinPreferenceAndWorkspaceRows) {
  db.initializeDatabase(userId);
  auto user = sampleUser("u-1");
  user.lastPanicTime = "2025-01-01T00:00:00.000Z";
  db.saveUser(user);
  EXPECT_ANY_THROW(db.saveUser(user));  // an insert, never an update

  auto fromService = user;
  fromService.lastPanicTime.reset();
  fromService.name = "Ada L.";
  db.updateUser(fromService);  // keeps the stored panic time
  EXPECT_EQ(db.getUser("u-1")->lastPanicTime, user.lastPanicTime);
  EXPECT_EQ(db.getUser("u-1")->name, "Ada L.");
  db.updateUser(fromService, false);
  EXPECT_FALSE(db.getUser("u-1")->lastPanicTime);

  db.saveUserPin(UserPin::create("u-1", "1234"));
  db.saveUserPin(UserPin::create("u-1", "5678"));
  EXPECT_EQ(db.getAllUserPins().size(), 1u);
  EXPECT_TRUE(db.getUserPin("u-1")->verifyPin("5678"));
  db.deleteUserPin("u-1");
  db.deleteUserPin("u-1");
  EXPECT_FALSE(db.getUserPin("u-1"));

  CapturedLog log;
  db.updateDefaultWorkspace("u-1", "w-2");
  EXPECT_EQ(db.getUserPreference("u-1")->defaultWorkspaceId, "w-2");
  db.updateDefaultWorkspace("u-1", std::nullopt);
  EXPECT_FALSE(db.getUserPreference("u-1")->defaultWorkspaceId);
  EXPECT_TRUE(log.contains("✅ Default workspace cleared for user: u-1"));
  db.deleteUserPreference("u-1");
  db.deleteUserPreference("u-1");
  EXPECT_TRUE(log.contains("ℹ️ No user preference found to delete for user: u-1"));

  db.saveWorkspaces({workspace("w-1"), workspace("w-2")});
  EXPECT_ANY_THROW(db.saveWorkspaces({workspace("w-3"), workspace("w-1"), workspace("w-4")}));
  EXPECT_EQ(db.getAllWorkspaces().size(), 3u);  // w-3 stays, w-4 never tried
  db.deleteAllWorkspaces();
  EXPECT_TRUE(db.getAllWorkspaces().empty());
  EXPECT_TRUE(log.contains("✅ Deleted 3 workspaces from database"));
}

TEST_F(UserDatabaseTest, VaultIdsOfOneWorkspaceGoAndPublicKeysAreInsertOnly) {
  db.initializeDatabase(userId);
  auto repo = db.repository();
  const std::string odd = "w'1";
  for (const auto& [id, ws] : std::vector<std::pair<std::string, std::string>>{{"a", odd}, {"b", odd}, {"c", "w1"}})
    repo->executeSQL("INSERT INTO vault_id_pool_v2 (id, user_id, workspace_id, status, created_time) "
                     "VALUES (?, 'u-1', ?, 'AVAILABLE', '2024-01-01T00:00:00.000Z')",
                     Bindings{id, ws});
  db.deleteAllVaultIds(odd);
  db.deleteAllVaultIds("none");
  EXPECT_EQ(repo->executeRawSQL("SELECT id FROM vault_id_pool_v2").size(), 1u);

  UserPublicKeyService keys(db);
  const auto saved = keys.savePublicKey("u-1", "AAAA", "1");
  EXPECT_EQ(saved.id, "u-1-1");
  EXPECT_ANY_THROW(keys.savePublicKey("u-1", "BBBB", "1"));
  EXPECT_EQ(keys.getPublicKey("u-1", std::string("1"))->publicKey, "AAAA");
}

TEST_F(UserDatabaseTest, ReplacedConnectionStaysUsableForWorkInFlight) {
  db.initializeDatabase(userId);
  auto held = db.repository();  // an operation under way keeps its connection
  const auto other = uniqueId("u-");
  ASSERT_TRUE(security().generateUserSeedAndStore(other));
  db.initializeDatabase(other);
  EXPECT_NE(db.repository(), held);
  EXPECT_NO_THROW(held->executeRawSQL("SELECT count(*) FROM users"));
  db.closeConnection();
  security().removeUserSeed(other);
}

TEST_F(UserDatabaseTest, DeletingTheUserRemovesEverything) {
  db.initializeDatabase(userId);
  paths.createWorkspaceFolderIfNeeded(userId, "w-1");
  db.closeConnection();
  CapturedLog log;
  paths.deleteUserDatabaseAndFolder(userId);
  EXPECT_FALSE(paths.userFolderExists(userId));
  paths.deleteUserDatabaseAndFolder(userId);
  EXPECT_TRUE(log.contains("⚠️ User folder does not exist: "));
}
