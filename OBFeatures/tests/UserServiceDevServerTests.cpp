// The user service through libcurl against the local development service: the profile to
// the stored user and workspaces, key submit then query, the settings of two workspaces,
// guideline completion, recovery request and cancel, panic all of one workspace, vault
// deletion and the self reset with a step-up token. The session is the real session service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBFeatures/Auth/SSOCallbackHandler.h"
#include "OBFeatures/Session/UserDataAccess.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBFeatures/UserDatabase/ConfigUsers.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/UserService/UserService.h"
#include "OBFeatures/tests/SSOTestSupport.h"
#include "OBFeatures/tests/UserDatabaseTestSupport.h"
#include "OBNetwork/tests/NetworkTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;
namespace dev = ob::devserver::test;

namespace {

using ob::test::FixedTokenAuth;

// An access token whose scope allows the self reset, as the step-up flow obtains it.
std::string stepUpToken(const std::string& base, const std::string& email) {
  auto r = dev::http("GET", base + "/v1/oauth/authorize?client_id=ombrix-desktop&response_type=code"
                                   "&redirect_uri=ombrix%3A%2F%2Fstep-up&scope=openid%20user_key.self_reset"
                                   "&state=s2&code_challenge=" +
                                   std::string(dev::kRfcChallenge) + "&code_challenge_method=S256&login_hint=" + email);
  EXPECT_EQ(r.status, 302) << r.body;
  const auto code = dev::queryValue(r.headers["location"], "code");
  auto t = dev::http("POST", base + "/desktop/v1/auth/token",
                     dev::json{{"client_id", "ombrix-desktop"},
                               {"code", code},
                               {"code_verifier", dev::kRfcVerifier},
                               {"redirect_uri", "ombrix://step-up"}}
                         .dump(),
                     {"Content-Type: application/json"});
  EXPECT_EQ(t.status, 200) << t.body;
  return t.js()["data"][0]["access_token"];
}

std::string createVault(dev::Session& s, const std::string& name) {
  const std::string vaultId = s.call("POST", "/my-vault/gen-id", dev::json{{"device_id", "d"}}).js()["data"][0]["id"];
  dev::json body{{"action_type", "CREATE"},
                 {"vault_id", vaultId},
                 {"vault",
                  {{"name", name}, {"vault_public_key", "cGs="}, {"vault_key_version", "vk1"},
                   {"algorithm_encap", "ML-KEM-768"}, {"slot", "c2xvdA=="}, {"salt", "c2FsdA=="},
                   {"group_key_version", "g1"}, {"vault_signing_public_key", "c3Br"},
                   {"group_signing_public_key", "Z3Nr"}, {"encap_algorithm", "ML-KEM-768"}}}};
  EXPECT_EQ(s.call("POST", "/my-vault", body).status, 200);
  return vaultId;
}

std::vector<std::string> vaultIds(dev::Session& s, const std::string& workspace) {
  s.workspace = workspace;
  std::vector<std::string> out;
  auto list = s.call("GET", "/vault/list").js();
  if (list.contains("data") && list["data"].is_array())
    for (const auto& item : list["data"]) out.push_back(item["vault"]["vault_id"]);
  return out;
}

// Plays the browser: the development service signs in at once and redirects to the app's
// callback address, which goes to the callback router.
class RedirectingBrowser final : public SSOWebAuthPresenting {
 public:
  explicit RedirectingBrowser(SSOCallbackHandler& router) : router_(router) {}
  void presentAuthorizationURL(const std::string& url) override {
    auto r = dev::http("GET", url);
    ASSERT_EQ(r.status, 302) << r.body;
    router_.handleSSOCallback(r.headers["location"]);
  }

 private:
  SSOCallbackHandler& router_;
};

class UserServiceDevServerTest : public UserDatabaseTest {
 protected:
  void SetUp() override {
    // Every development service signs in the same user, whose seed lives in the one shared
    // Secret Service: tests run in parallel processes take turns with it.
    const char* home = std::getenv("OMBRIX_HOME");
    lockFd = ::open((std::string(home ? home : "/tmp") + "/devserver-user.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                    0600);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    UserDatabaseTest::SetUp();
    alice = std::make_unique<dev::Session>(server.baseUrl());
    auto deps = world.deps();
    deps.context = &context;
    auth = std::make_shared<FixedTokenAuth>(alice->tokens.access);
    UserSessionService::Dependencies sd;
    sd.database = &db;
    sd.paths = &paths;
    sd.security = &security();
    sd.context = &context;
    sd.analytics = &world.analyticsLogger;
    sd.backgroundExecutor = &background;
    session = UserSessionService::create(sd);
    session->install();

    UserService::Dependencies d;
    d.authenticatedNetwork = network::OBNetwork::withAuthentication(auth, deps);
    d.plainNetwork = std::make_shared<network::OBNetwork>(std::shared_ptr<network::RequestInterceptor>(),
                                                          std::nullopt, deps);
    d.bffBaseURL = server.baseUrl();
    d.bffBasePath = "desktop/v1";
    d.database = &db;
    d.paths = &paths;
    d.security = &security();
    d.deviceId = [] { return std::optional<std::string>("DEVICE-1"); };
    serviceDeps = d;
    users = std::make_unique<UserService>(std::move(d));
  }
  void TearDown() override {
    ShareRecipientRecord::setCurrentWorkspaceIdProvider({});
    if (alice) security().removeUserSeed(alice->userId);
    UserDatabaseTest::TearDown();
    if (lockFd >= 0) ::close(lockFd);  // releases the turn
  }

  int lockFd = -1;

  devserver::testing::DevServerProcess server{{"--auto-sign-in"}};
  std::unique_ptr<dev::Session> alice;
  network::test::NetworkWorld world;
  network::OBNetworkContext context{world.defaults, world.deviceInfo, std::string("desktop/v1")};
  ManualMainQueue background;
  std::shared_ptr<FixedTokenAuth> auth;
  std::shared_ptr<UserSessionService> session;
  std::unique_ptr<UserService> users;
  UserService::Dependencies serviceDeps;
};

}  // namespace

TEST_F(UserServiceDevServerTest, ProfileKeysSettingsAndAccountActions) {
  // The service base cannot be re-pointed: the bearer token stays with the configured host.
  users->configure("http://127.0.0.1:1");
  // Profile: the user and both workspaces reach the session and the user database.
  ASSERT_TRUE(users->fetchAndSetCurrentUser().success);
  const auto user = users->currentUserInfo.value();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, alice->userId);
  ASSERT_EQ(user->workspaces.size(), 2u);
  EXPECT_EQ(session->getCurrentUserId(), alice->userId);
  EXPECT_EQ(context.workspaceId(), alice->workspaces[0]);
  users->updateUserIntoDatabase(*user);
  EXPECT_TRUE(db.getUser(alice->userId));
  EXPECT_EQ(db.getAllWorkspaces().size(), 2u);
  background.drain();
  EXPECT_EQ(db.getUserPreference(alice->userId)->defaultWorkspaceId, alice->workspaces[0]);

  // Keys: none yet, then the submitted one comes back and matches the stored seed.
  auto none = users->getUserPublicKeys({}, 0, 10).userKeys;
  EXPECT_TRUE(!none || none->empty());
  ASSERT_TRUE(users->submitUserPublicKey().success);
  auto keys = users->getUserPublicKeys({}, 0, 10);
  ASSERT_TRUE(keys.userKeys) << keys.errorMessage.value_or("");
  ASSERT_EQ(keys.userKeys->size(), 1u);
  EXPECT_EQ(keys.userKeys->front().publicKey, security().getUserPublicKey(alice->userId));
  EXPECT_TRUE(users->checkCurrentUserKeyValidity());
  EXPECT_EQ(users->getAllPublicKeysFromDatabase().size(), 1u);

  // Settings of both workspaces, each request for its own workspace; the shared context stays.
  auto settings = users->fetchMySettings();
  EXPECT_FALSE(settings.errorMessage) << *settings.errorMessage;
  EXPECT_EQ(settings.userSettings.size(), 2u);
  EXPECT_EQ(settings.workspaceSettings.size(), 2u);
  EXPECT_EQ(settings.quotaInfoByWorkspaceId.size(), 2u);
  EXPECT_EQ(context.workspaceId(), alice->workspaces[0]);
  auto second = users->fetchMySettings(alice->workspaces[1]);
  EXPECT_FALSE(second.errorMessage);
  EXPECT_TRUE(second.quotaInfo);
  EXPECT_TRUE(users->fetchQuotaRefresh(alice->workspaces[1]).quotaInfo);

  auto guideline = users->completeMyGuideline("Quickstart");
  EXPECT_FALSE(guideline.second) << *guideline.second;

  // Recovery request: submit, cancel; a second cancel finds nothing pending.
  EXPECT_TRUE(users->submitRecoveryKeyRequest().success);
  EXPECT_TRUE(users->cancelRecoveryKeyRequest().success);
  EXPECT_FALSE(users->cancelRecoveryKeyRequest().success);

  // Panic all of the second workspace leaves the first one's vaults.
  const auto keep = createVault(*alice, "keep");
  alice->workspace = alice->workspaces[1];
  alice->organization = user->workspaces[1].organizationId.value_or("");
  const auto doomed = createVault(*alice, "doomed");
  ASSERT_EQ(vaultIds(*alice, alice->workspaces[1]), std::vector<std::string>{doomed});
  EXPECT_TRUE(users->panicAll(alice->workspaces[1], alice->organization, {"m", "s", "u"}).success);
  EXPECT_TRUE(vaultIds(*alice, alice->workspaces[1]).empty());
  alice->organization = user->workspaces[0].organizationId.value_or("");
  EXPECT_EQ(vaultIds(*alice, alice->workspaces[0]), std::vector<std::string>{keep});
  EXPECT_EQ(context.workspaceId(), alice->workspaces[0]);

  // Vault deletion; deleting it again ("DELETE_VAULT_NOT_FOUND") counts as done.
  const network::SigningObject signing{"m", "s", keep, "g1"};
  EXPECT_TRUE(users->deleteVault(VaultConfig::dummyVaultConfig(), signing).success);
  EXPECT_TRUE(vaultIds(*alice, alice->workspaces[0]).empty());
  EXPECT_TRUE(users->deleteVault(VaultConfig::dummyVaultConfig(), signing).success);

  // Self reset: the session's own token is not a step-up token; a fresh one works once.
  auto refused = users->selfResetUserKey(alice->tokens.access, std::nullopt);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.errorCode, "STEP_UP_REQUIRED");
  const auto stepUp = stepUpToken(server.baseUrl(), "alice@example.test");
  EXPECT_TRUE(users->selfResetUserKey(stepUp, "lost my recovery key").success);
  auto again = users->selfResetUserKey(stepUp, std::nullopt);
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.errorCode, "STEP_UP_TOKEN_USED");
  // The reset retired the active key.
  EXPECT_FALSE(users->checkCurrentUserKeyValidity());
}

// The sign-in service wired to the real user service, session and user database (as
// `UserService::shared()` wires them): a fresh account signs in, its profile becomes the
// session's user, and its seed and database are created.
TEST_F(UserServiceDevServerTest, SignInThroughTheWiredUserDataReachesAuthenticated) {
  auto deps = world.deps();
  deps.context = &context;
  auto plain = std::make_shared<network::OBNetwork>(std::shared_ptr<network::RequestInterceptor>(), std::nullopt, deps);
  auto store = std::make_shared<platform::InMemorySecretStore>();
  auto fileStore = std::make_shared<platform::InMemorySecretStore>();
  ManualMainQueue worker;
  SSOAuthDependencies sd;
  sd.keychain = std::make_shared<security::OBKeychain>("com.ombrix.sso-shared", std::string("group.test"), store, fileStore);
  sd.legacyKeychain = std::make_shared<security::OBKeychain>("com.ombrix.app-Ombrix-SSO", std::nullopt, store, fileStore);
  sd.bundleIdentifier = "com.ombrix.app";
  sd.network = plain.get();
  sd.bffBasePath = "desktop/v1";
  sd.center = &world.center;
  sd.mainQueue = &world.mainQueue;
  sd.worker = &worker;
  auto auth = SSOAuthService::create("ombrix-desktop", "ombrix://auth", "https://api.ombrix.test", server.baseUrl(),
                                     server.baseUrl(), sd);
  auto d = serviceDeps;
  d.authenticatedNetwork = network::OBNetwork::withAuthentication(auth, deps);
  UserService wired(std::move(d));
  ConfigUsers configUsers(home.path() / "config");
  UserServiceSignInAccess::Dependencies access;
  access.users = &wired;
  access.session = session.get();
  access.database = &db;
  access.paths = &paths;
  access.configUsers = &configUsers;
  access.security = &security();
  wireSignIn(*auth, access);
  auth->startObservingCallbacks();
  SSOCallbackHandler router("ombrix", &world.center);
  auth->setWebAuthPresenter(std::make_shared<RedirectingBrowser>(router));

  auth->startSSOLogin();
  world.mainQueue.drain();
  worker.drain();
  world.mainQueue.drain();
  ASSERT_EQ(auth->authenticationState.value(), AuthenticationState(AuthenticationState::Case::authenticated))
      << auth->authenticationState.value().debugName();
  EXPECT_EQ(session->getCurrentUserId(), alice->userId);
  EXPECT_EQ(wired.currentUserInfo.value()->id, alice->userId);
  EXPECT_TRUE(security().getUserSeed(alice->userId));
  EXPECT_TRUE(db.getUser(alice->userId));
  EXPECT_EQ(db.getAllWorkspaces().size(), 2u);
}
