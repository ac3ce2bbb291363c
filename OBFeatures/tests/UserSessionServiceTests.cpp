// The session service on a real user database: choosing the current workspace, the request
// context it sets, the refused switch to a foreign workspace, logout, paths and the
// vault-configuration lookups.
#include <gtest/gtest.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBFeatures/Session/PanicSettingService.h"
#include "OBFeatures/Session/SessionHooks.h"
#include "OBFeatures/Session/UserDataAccess.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/Session/UserPinKeychainStore.h"
#include "OBFeatures/tests/SSOTestSupport.h"
#include "OBFeatures/tests/UserDatabaseTestSupport.h"
#include "OBNetwork/tests/NetworkTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {

const Timestamp kT0 = Timestamp(std::chrono::seconds(1700000000));

class UserSessionServiceTest : public UserDatabaseTest {
 protected:
  void SetUp() override {
    UserDatabaseTest::SetUp();
    UserSessionService::Dependencies d;
    d.database = &db;
    d.paths = &paths;
    d.security = &security();
    d.context = &world.context;
    d.analytics = &world.analyticsLogger;
    d.backgroundExecutor = &background;
    d.clock = &clock;
    session = UserSessionService::create(d);
  }
  void TearDown() override {
    ShareRecipientRecord::setCurrentWorkspaceIdProvider({});
    PanicSettingService::setCurrentUserProvider({});
    UserDatabaseTest::TearDown();
  }

  User user(std::vector<Workspace> workspaces) {
    return User(userId, "Ada", std::string("ada@example.com"), std::nullopt, std::nullopt, std::move(workspaces), kT0,
                kT0);
  }
  std::optional<std::string> savedChoice() {
    auto p = db.getUserPreference(userId);
    return p ? p->defaultWorkspaceId : std::nullopt;
  }
  static Workspace ws(const std::string& id, bool isDefault = false) {
    auto w = workspace(id, isDefault);
    w.createdByAccountId = 7;
    return w;
  }
  std::vector<std::string> flags() {
    std::vector<std::string> out;
    for (auto& w : session->getCurrentUserWorkspaces())
      if (w.isDefault) out.push_back(w.id);
    return out;
  }

  network::test::NetworkWorld world;
  ManualMainQueue background;
  ManualClock clock;
  std::shared_ptr<UserSessionService> session;
};

VaultConfig config(const std::string& id, const std::string& name, const std::string& workspaceId,
                   VaultConfigType type, int createdSeconds, bool disabled = false) {
  const auto t = kT0 + std::chrono::seconds(createdSeconds);
  return VaultConfig(id, name, "/p/" + id, workspaceId, t, t, t, std::nullopt, false, disabled, VaultSyncState::ok,
                     false, "", std::nullopt, {}, type);
}

}  // namespace

TEST_F(UserSessionServiceTest, SavedChoiceIsHonouredFlaggedAndSentWithRequests) {
  db.initializeDatabase(userId);
  db.updateDefaultWorkspace(userId, "w-2");
  clock.setWallTime(kT0 + std::chrono::hours(1));

  // The service's own default flag does not matter: the saved choice does.
  session->setCurrentUser(user({ws("w-1", true), ws("w-2"), ws("w-3")}));

  EXPECT_TRUE(session->isLoggedIn.value());
  EXPECT_EQ(session->getCurrentWorkspaceId(), "w-2");
  EXPECT_EQ(flags(), std::vector<std::string>{"w-2"});
  for (auto& w : session->getCurrentUserWorkspaces()) {
    EXPECT_EQ(w.lastUpdatedTime, kT0 + std::chrono::hours(1));
    EXPECT_FALSE(w.createdByAccountId);
  }
  EXPECT_EQ(world.context.workspaceId(), "w-2");
  EXPECT_EQ(world.context.organizationId(), "org-w-2");
  // Analytics carry the digest of the id, never the id.
  EXPECT_EQ(world.analyticsLogger.hashedUserId(), security().getHashed(userId));
  EXPECT_EQ(background.drain(), 1u);
  EXPECT_EQ(savedChoice(), "w-2");
}

TEST_F(UserSessionServiceTest, StaleOrUnreadableChoiceFallsBackToFirstWorkspace) {
  db.initializeDatabase(userId);
  db.updateDefaultWorkspace(userId, "gone");
  CapturedLog log;
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  EXPECT_EQ(session->getCurrentWorkspaceId(), "w-1");
  EXPECT_TRUE(log.contains("⚠️ Locally saved workspace ID 'gone' not found in user's workspaces"));
  EXPECT_EQ(savedChoice(), std::nullopt) << "the stale id is cleared at once";
  background.drain();
  EXPECT_EQ(savedChoice(), "w-1");

  // No database open: the preference cannot be read, the first workspace is used and the
  // background save only logs its failure.
  db.closeConnection();
  session->setCurrentUser(user({ws("w-2"), ws("w-1")}));
  EXPECT_EQ(session->getCurrentWorkspaceId(), "w-2");
  EXPECT_TRUE(log.contains("⚠️ Failed to get user preference: "));
  background.drain();
  EXPECT_TRUE(log.contains("❌ Failed to save default workspace to local database: "));
}

TEST_F(UserSessionServiceTest, UserWithoutWorkspacesReadsNothingAndSetsNoContext) {
  world.context.setContext(std::string("old"), std::string("old-org"));
  CapturedLog log;
  // No database is open: a read would log a failure.
  session->setCurrentUser(user({}));
  EXPECT_TRUE(session->isLoggedIn.value());
  EXPECT_EQ(session->getCurrentUserId(), userId);
  EXPECT_EQ(session->getCurrentWorkspaceId(), "");
  EXPECT_FALSE(world.context.workspaceId());
  EXPECT_FALSE(world.context.organizationId());
  EXPECT_EQ(background.pending(), 0u);
  EXPECT_FALSE(log.contains("Failed to get user preference"));
  EXPECT_TRUE(log.contains("✅ Network context updated - workspace: nil, org: nil"));
}

TEST_F(UserSessionServiceTest, WorkspaceSwitchAcceptsOnlyTheUsersOwnWorkspaces) {
  db.initializeDatabase(userId);
  CapturedLog log;
  // Without a user there is no workspace to switch to.
  EXPECT_FALSE(session->updateWorkspaceContext(ws("w-1")));
  EXPECT_FALSE(world.context.workspaceId());

  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  background.drain();

  // A workspace the user does not have (left, deleted, or sent by a peer) changes nothing.
  auto foreign = ws("w-9");
  foreign.organizationId = "org-evil";
  EXPECT_FALSE(session->updateWorkspaceContext(foreign));
  EXPECT_TRUE(log.contains("❌ Workspace switch refused: workspace w-9"));
  EXPECT_EQ(flags(), std::vector<std::string>{"w-1"});
  EXPECT_EQ(world.context.workspaceId(), "w-1");
  EXPECT_EQ(world.context.organizationId(), "org-w-1");
  EXPECT_EQ(background.pending(), 0u);
  EXPECT_EQ(savedChoice(), "w-1");

  // The user's own workspace switches; its organisation comes from the user's record.
  auto mine = ws("w-2");
  mine.organizationId = "org-claimed";
  EXPECT_TRUE(session->updateWorkspaceContext(mine));
  EXPECT_EQ(flags(), std::vector<std::string>{"w-2"});
  EXPECT_EQ(world.context.workspaceId(), "w-2");
  EXPECT_EQ(world.context.organizationId(), "org-w-2");
  background.drain();
  EXPECT_EQ(savedChoice(), "w-2");
}

TEST_F(UserSessionServiceTest, LogoutForgetsUserContextAndChoice) {
  db.initializeDatabase(userId);
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  ASSERT_TRUE(session->updateWorkspaceContext(ws("w-2")));
  background.drain();

  session->clearSession();
  EXPECT_FALSE(session->currentUser.value());
  EXPECT_FALSE(session->isLoggedIn.value());
  EXPECT_FALSE(world.context.workspaceId());
  EXPECT_FALSE(world.analyticsLogger.hashedUserId());
  EXPECT_EQ(savedChoice(), std::nullopt);
  EXPECT_FALSE(session->getUserPath());

  // Signing in again starts in the first workspace.
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  EXPECT_EQ(session->getCurrentWorkspaceId(), "w-1");
}

TEST_F(UserSessionServiceTest, InstallPublishesTheSessionToItsNeighbours) {
  db.initializeDatabase(userId);
  session->install();
  EXPECT_EQ(UserSessionProviding::installed(), session);
  EXPECT_EQ(ShareRecipientRecord::currentWorkspaceId(), "");
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  ASSERT_TRUE(session->updateWorkspaceContext(ws("w-2")));
  EXPECT_EQ(ShareRecipientRecord::currentWorkspaceId(), "w-2");
  // The user database's own current-workspace lookups follow the session too.
  db.repository()->create(config("c-1", "Docs", "w-2", VaultConfigType::vault, 0));
  EXPECT_TRUE(db.getVaultConfigWithCurrentWS("docs"));
}

TEST_F(UserSessionServiceTest, PathsFollowTheUserAndWorkspace) {
  EXPECT_FALSE(session->getWorkspacePath());
  db.initializeDatabase(userId);
  session->setCurrentUser(user({ws("w-1")}));
  auto path = session->getWorkspacePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, paths.getWorkspaceFolderPath(userId, "w-1"));
  EXPECT_TRUE(std::filesystem::is_directory(*path));
  EXPECT_EQ(session->getUserDbPath(), paths.getDatabasePath(userId));
}

TEST_F(UserSessionServiceTest, VaultConfigLookupsOfTheCurrentWorkspace) {
  EXPECT_FALSE(session->getCurrentVaultConfig().has_value()) << "no user";
  db.initializeDatabase(userId);
  auto repo = db.repository();
  repo->create(config("v-1", "Docs", "w-1", VaultConfigType::vault, 0));
  repo->create(config("v-2", "Other", "w-2", VaultConfigType::vault, 0));
  repo->create(config("d-old", "Drive A", "w-1", VaultConfigType::drive, 10));
  repo->create(config("d-off", "Drive B", "w-1", VaultConfigType::drive, 99, true));
  repo->create(config("d-new", "Drive C", "w-1", VaultConfigType::drive, 20));
  repo->create(config("n-1", "Note", "w-1", VaultConfigType::note, 0));
  repo->create(config("v-off", "Off", "w-1", VaultConfigType::vault, 0, true));
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));

  auto ids = [](const std::vector<VaultConfig>& list) {
    std::vector<std::string> out;
    for (auto& c : list) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(*session->getCurrentVaultConfig()), std::vector<std::string>{"v-1"});
  EXPECT_EQ(ids(session->getVaultConfigByDrive()), (std::vector<std::string>{"d-new", "d-old", "d-off"}));
  EXPECT_EQ(ids(*session->getAllVaultConfigByType(std::nullopt)),
            (std::vector<std::string>{"v-1", "d-old", "d-new", "n-1"}));
  EXPECT_EQ(ids(session->getVaultConfigByVaultNameInWS("Docs", false)), std::vector<std::string>{"v-1"});
  EXPECT_TRUE(session->getVaultConfigByVaultNameInWS("docs", false).empty()) << "names compare exactly here";
  EXPECT_EQ(ids(session->getVaultConfigByVaultNameInWS("Off", true)), std::vector<std::string>{"v-off"});
  EXPECT_EQ(session->getVaultConfigById("v-2").workspaceId, "w-2");
  try {
    session->getVaultConfigById("v-off");
    FAIL() << "a disabled configuration is not found";
  } catch (const VaultConfigError& e) {
    EXPECT_EQ(e.code(), VaultConfigError::Code::vaultConfigNotFound);
  }
  db.closeConnection();
  EXPECT_THROW(session->getVaultConfigByDrive(), DatabaseError);
}

TEST_F(UserSessionServiceTest, SignInAndPinAccessReachTheUserDatabase) {
  db.initializeDatabase(userId);
  UserDatabasePinAccess pins(db);
  EXPECT_FALSE(pins.getUserPin(userId));
  EXPECT_FALSE(pins.hasUserRow(userId));
  db.saveUserPin(UserPin("p-1", userId, std::string(64, 'a'), kT0, kT0));
  db.saveUser(user({ws("w-1")}));
  EXPECT_EQ(pins.getUserPin(userId), std::string(64, 'a'));
  EXPECT_TRUE(pins.hasUserRow(userId));
  pins.deleteUserPin(userId);
  EXPECT_FALSE(pins.getUserPin(userId));

  UserServiceSignInAccess::Dependencies d;
  d.session = session.get();
  d.database = &db;
  d.paths = &paths;
  d.security = &security();
  UserServiceSignInAccess access(d);
  EXPECT_FALSE(access.currentUserId());
  session->setCurrentUser(user({ws("w-1")}));
  EXPECT_EQ(access.currentUserId(), userId);
  EXPECT_TRUE(access.hasUserSeed(userId));
  EXPECT_EQ(access.publicKeyFromUserSeed(userId), security().getUserPublicKey(userId));
  EXPECT_EQ(access.publicKeyFromUserSeed("no-seed-" + userId), std::nullopt);

  // Deleting the user's data first lets go of the open database.
  ASSERT_TRUE(access.userFolderExists(userId));
  access.deleteUserDatabaseAndFolder(userId);
  EXPECT_FALSE(access.userFolderExists(userId));
  EXPECT_FALSE(db.repository());
  EXPECT_THROW(pins.getUserPin(userId), DatabaseError);
}

TEST_F(UserSessionServiceTest, SignInWiringKeepsAProgramsPinPolicy) {
  ob::features::test::SSOWorld sso;
  auto auth = sso.make();
  UserServiceSignInAccess::Dependencies d;
  d.session = session.get();
  d.database = &db;
  d.paths = &paths;
  d.security = &security();
  wireSignIn(*auth, d);
  EXPECT_EQ(auth->userPinPolicy(), sso.policy) << "the program's policy stays";
  auth->setUserPinPolicy(nullptr);
  wireSignIn(*auth, d);
  EXPECT_TRUE(std::dynamic_pointer_cast<DatabaseUserPinPolicy>(auth->userPinPolicy()));
}

// Mended: the background saves of the choice run later and in any order; one overtaken by a
// later choice or by logout is dropped, so logout's clearing is never undone.
TEST_F(UserSessionServiceTest, OvertakenSavesOfTheChoiceAreDropped) {
  db.initializeDatabase(userId);
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  ASSERT_TRUE(session->updateWorkspaceContext(ws("w-2")));
  session->clearSession();
  background.drain();
  EXPECT_EQ(savedChoice(), std::nullopt);

  // Saves that run in reverse order: the later choice wins.
  struct StackExecutor final : Executor {
    std::vector<Task> tasks;
    void post(Task t) override { tasks.push_back(std::move(t)); }
  } stack;
  UserSessionService::Dependencies d;
  d.database = &db;
  d.paths = &paths;
  d.security = &security();
  d.context = &world.context;
  d.analytics = &world.analyticsLogger;
  d.backgroundExecutor = &stack;
  auto other = UserSessionService::create(d);
  other->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  ASSERT_TRUE(other->updateWorkspaceContext(ws("w-2")));
  ASSERT_EQ(stack.tasks.size(), 2u);
  for (auto it = stack.tasks.rbegin(); it != stack.tasks.rend(); ++it) (*it)();
  EXPECT_EQ(savedChoice(), "w-2");
}

TEST_F(UserSessionServiceTest, LocalPreferenceLookupChangesNeitherUserNorContext) {
  EXPECT_FALSE(session->getPrimaryWorkspaceWithLocalPreference());
  db.initializeDatabase(userId);
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  background.drain();
  db.updateDefaultWorkspace(userId, "w-2");
  const auto before = session->currentUser.value();
  EXPECT_EQ(session->getPrimaryWorkspaceWithLocalPreference()->id, "w-2");
  EXPECT_EQ(session->currentUser.value(), before);
  EXPECT_EQ(world.context.workspaceId(), "w-1");
  // A stale saved id is cleared by the lookup too.
  db.updateDefaultWorkspace(userId, "gone");
  EXPECT_EQ(session->getPrimaryWorkspaceWithLocalPreference()->id, "w-1");
  EXPECT_EQ(savedChoice(), std::nullopt);
}

TEST_F(UserSessionServiceTest, StartUpHooksHandTheSessionToThePanicSetting) {
  db.initializeDatabase(userId);
  installSessionHooks(session);
  EXPECT_EQ(UserSessionProviding::installed(), session);
  EXPECT_EQ(PanicSettingService::installedCurrentUserId(), std::nullopt);
  session->setCurrentUser(user({ws("w-1"), ws("w-2")}));
  ASSERT_TRUE(session->updateWorkspaceContext(ws("w-2")));
  // Read at each call: sign-in, switch and logout need no re-wiring.
  EXPECT_EQ(PanicSettingService::installedCurrentUserId(), userId);
  EXPECT_EQ(ShareRecipientRecord::currentWorkspaceId(), "w-2");
  session->clearSession();
  EXPECT_EQ(PanicSettingService::installedCurrentUserId(), std::nullopt);

  session->setCurrentUser(user({ws("w-1")}));
  uninstallSessionHooks();
  EXPECT_EQ(UserSessionProviding::installed(), nullptr);
  EXPECT_EQ(ShareRecipientRecord::currentWorkspaceId(), "");
  // Without a provider the shared session answers, and nobody is signed in there.
  EXPECT_EQ(PanicSettingService::installedCurrentUserId(), std::nullopt);
}
