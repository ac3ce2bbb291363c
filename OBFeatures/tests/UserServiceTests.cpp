// The user service against the scripted loopback service: profile loading, storing the user,
// key reads, panic resolution and the last panic time.
#include <gtest/gtest.h>

#include <thread>

#include "OBFeatures/UserService/UserService.h"
#include "OBFeatures/tests/UserDatabaseTestSupport.h"
#include "OBNetwork/tests/NetworkTestSupport.h"
#include "tests/support/FakeService.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;
using ob::test::FakeResponse;
using ob::test::FakeService;

namespace {

nlohmann::json profile(const std::string& id, const std::string& name) {
  return {{"user_id", id},
          {"name", name},
          {"workspaces",
           {{{"workspace_id", "w-1"},
             {"workspace_code", "c"},
             {"organization_id", "o-1"},
             {"status", "ACTIVE"},
             {"name", "Main"},
             {"features", {"feature:app:ombrix:om_basic"}}}}}};
}

nlohmann::json key(const std::string& publicKey, std::optional<std::string> created) {
  nlohmann::json j = {{"device_id", "d"}, {"public_key", publicKey}, {"status", "ACTIVE"}};
  if (created) j["created_time"] = *created;
  return j;
}

class UserServiceTest : public UserDatabaseTest {
 protected:
  void SetUp() override {
    UserDatabaseTest::SetUp();
    service.start();
    session = std::make_shared<FakeSession>();
    UserSessionProviding::install(session);
  }
  UserService makeService() {
    UserService::Dependencies d;
    d.authenticatedNetwork = net;
    d.plainNetwork = net;
    d.bffBaseURL = service.baseURL();
    d.bffBasePath = "api/v1";
    d.database = &db;
    d.paths = &paths;
    d.security = &security();
    d.deviceId = [] { return std::optional<std::string>("DEVICE-1"); };
    return UserService(std::move(d));
  }
  void signIn(UserService& users, const std::string& id) {
    service.respond("/api/v1/me", FakeResponse::json(200, {{"status", "OK"}, {"message", ""}, {"data", {profile(id, "Ada")}}}));
    ASSERT_TRUE(users.fetchAndSetCurrentUser().success);
  }

  FakeService service;
  network::test::NetworkWorld world;
  std::shared_ptr<network::OBNetwork> net = std::make_shared<network::OBNetwork>(
      std::shared_ptr<network::RequestInterceptor>(), std::nullopt, world.deps());
  std::shared_ptr<FakeSession> session;
};

}  // namespace

TEST_F(UserServiceTest, ProfileLoadingOutcomes) {
  auto users = makeService();
  service.respond("/api/v1/me", FakeResponse::json(200, {{"status", "OK"},
                                                         {"message", ""},
                                                         {"data", {profile("u-1", "Ada"), profile("u-2", "Bob")}}}));
  auto ok = users.fetchAndSetCurrentUser();
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(users.currentUserInfo.value()->id, "u-1");
  EXPECT_EQ(users.currentUserInfo.value()->workspaces.size(), 1u);
  EXPECT_EQ(session->userId, "u-1");
  EXPECT_FALSE(users.isLoading.value());

  struct Case {
    FakeResponse answer;
    std::string code;
    std::string error;
  } cases[] = {
      {FakeResponse::json(200, {{"status", "ok"}, {"message", "refused"}, {"error_code", "X"}}), "X", "refused"},
      {FakeResponse::json(200, {{"status", "OK"}, {"message", "none"}, {"data", nlohmann::json::array()}}), "API_ERROR",
       "none"},
      {FakeResponse::json(401, {{"error_code", "INVALID_SESSION"}}), "401 : INVALID_SESSION", "INVALID_SESSION"},
      {FakeResponse::json(403, {{"message", "no"}}), "403 : Failed to fetch user info", "Failed to fetch user info"},
  };
  for (auto& c : cases) {
    service.respond("/api/v1/me", c.answer);
    auto r = users.fetchAndSetCurrentUser();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errorCode, c.code);
    EXPECT_EQ(users.error.value(), c.error);
    EXPECT_EQ(users.currentUserInfo.value()->id, "u-1");  // a failure keeps the earlier user
  }

  service.respond("/api/v1/me", FakeResponse::text(500, "<html>oops</html>", "text/html"));
  auto html = users.fetchAndSetCurrentUser();
  EXPECT_EQ(html.errorCode->rfind("500 : ", 0), 0u);

  service.stopListening();
  auto refused = users.fetchAndSetCurrentUser();
  EXPECT_EQ(refused.errorCode->rfind("Unkown : ", 0), 0u);
  EXPECT_FALSE(users.isLoading.value());
}

TEST_F(UserServiceTest, StoringTheUserPreparesTheDatabase) {
  auto users = makeService();
  const auto fresh = uniqueId("u-");  // no seed yet: one is made
  auto user = User(fresh, "Ada", std::nullopt, std::nullopt, std::nullopt, {workspace("w-1", true), workspace("w-2")},
                   Timestamp{}, Timestamp{});
  users.updateUserIntoDatabase(user);
  EXPECT_TRUE(security().getUserSeed(fresh));
  EXPECT_EQ(db.getAllWorkspaces().size(), 2u);

  users.setLastPanicTime(Timestamp(std::chrono::milliseconds(1700000000123)), fresh);
  user.workspaces = {};
  users.updateUserIntoDatabase(user);
  EXPECT_TRUE(db.getAllWorkspaces().empty());
  EXPECT_EQ(db.getUser(fresh)->lastPanicTime, "2023-11-14T22:13:20.123Z");
  session->userId = fresh;
  EXPECT_EQ(users.getLastPanicDate(), Timestamp(std::chrono::milliseconds(1700000000123)));
  users.clearLastPanicTime();
  EXPECT_FALSE(users.getLastPanicDate());
  db.closeConnection();

  // A database the seed does not open: logged, then thrown, so sign-in stops there.
  security().removeUserSeed(fresh);
  ASSERT_TRUE(security().generateUserSeedAndStore(fresh));
  CapturedLog log;
  EXPECT_ANY_THROW(users.updateUserIntoDatabase(user));
  EXPECT_TRUE(log.contains("❌ updateUserIntoDatabase failed: "));
  EXPECT_TRUE(log.contains("Cannot decrypt existing database"));
  security().removeUserSeed(fresh);
}

TEST_F(UserServiceTest, KeyReadsAndTheNewestKey) {
  auto users = makeService();
  EXPECT_EQ(users.getUserPublicKeys({}, 0, 10).errorMessage, "Current user not found");
  signIn(users, "u-1");

  service.respond("/api/v1/user-keys", FakeResponse::json(404, {{"message", "none"}}));
  auto none = users.getUserPublicKeys({}, 0, 10);
  EXPECT_TRUE(none.userKeys && none.userKeys->empty());
  EXPECT_FALSE(users.checkCurrentUserKeyValidity());
  const auto sent = nlohmann::json::parse(service.requests("/api/v1/user-keys").back().body);
  EXPECT_EQ(sent["filter"], (nlohmann::json{{"user_id", "u-1"}, {"status", "ACTIVE"}}));
  EXPECT_EQ(service.requests("/api/v1/user-keys").back().method, "QUERY");

  struct Case {
    FakeResponse answer;
    std::optional<size_t> count;
    std::optional<std::string> message;
  } cases[] = {
      {FakeResponse::json(200, {{"status", "active"}, {"message", ""}, {"data", {key("k", std::nullopt)}}}), 1, {}},
      {FakeResponse::json(200, {{"status", "NOT_FOUND"}, {"message", "x"}}), 0, {}},
      {FakeResponse::json(200, {{"status", "not_found"}, {"message", "gone"}}), {}, "gone"},
      {FakeResponse::json(200, {{"status", "BAD"}, {"message", ""}}), {}, "Failed to retrieve user keys"},
      {FakeResponse::json(200, {{"unexpected", true}}), {}, "Unknown : Failed to fetch user info"},
  };
  for (auto& c : cases) {
    service.respond("/api/v1/user-keys", c.answer);
    auto r = users.getUserPublicKeys(UserKeyFilter{std::string("other"), std::string("REVOKED")}, 0, 10);
    EXPECT_EQ(r.userKeys.has_value(), c.count.has_value());
    if (c.count) EXPECT_EQ(r.userKeys->size(), *c.count);
    EXPECT_EQ(r.errorMessage, c.message);
  }

  // Valid only when the seed's key is the newest ACTIVE key.
  users.updateUserIntoDatabase(*users.currentUserInfo.value());
  const auto mine = *security().getUserPublicKey("u-1");
  service.respond("/api/v1/user-keys",
                  FakeResponse::json(200, {{"status", "OK"},
                                           {"message", ""},
                                           {"data", {key("old", "2024-01-01T00:00:00.000Z"),
                                                     key(mine, "2024-02-01T00:00:00.000Z")}}}));
  EXPECT_TRUE(users.checkCurrentUserKeyValidity());
  security().removeUserSeed("u-1");
}

TEST(UserServiceKeys, NewestEntryByCreationDate) {
  auto k = [](std::string name, std::optional<std::string> created) {
    UserKeyData d;
    d.publicKey = std::move(name);
    d.createdTime = std::move(created);
    return d;
  };
  struct Case {
    std::vector<UserKeyData> keys;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{k("a", "2024-01-01T00:00:00Z"), k("b", "2024-02-01T00:00:00Z")}, "a"},  // no fraction: distant past
      {{k("a", std::nullopt), k("b", "2024-02-01T00:00:00.000Z"), k("c", "2024-01-01T00:00:00.500Z")}, "b"},
      {{k("a", "2024-02-01T00:00:00.000Z"), k("b", "2024-02-01T00:00:00.000Z")}, "a"},  // tie keeps the first
  };
  for (auto& c : cases) {
    auto latest = UserService::getLatestPublicKey(c.keys);
    EXPECT_EQ(latest ? std::optional<std::string>(latest->publicKey) : std::nullopt, c.expected);
  }
}

TEST(UserServiceKeys, SeedVerification) {
  const Bytes seed(64, 7);
  const auto pair = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768");
  EXPECT_TRUE(UserService::verifyUserSeedMatchesPublicKey(seed, base64Encode(pair.publicKey)).success);
  EXPECT_EQ(UserService::verifyUserSeedMatchesPublicKey(seed, "other").errorMessage,
            "Recovered user seed does not match the public key on server");
  EXPECT_EQ(UserService::verifyUserSeedMatchesPublicKey(Bytes(10, 1), "x").errorMessage->rfind(
                "Failed to validate user seed: ", 0),
            0u);
}

TEST(UserServicePanic, ResolutionTable) {
  using L = std::optional<std::vector<std::string>>;
  auto map = [](std::map<std::string, bool> m) { return std::optional<EditablePanicActions>(EditablePanicActions{m}); };
  struct Case {
    std::optional<EditablePanicActions> editable;
    L user, workspace;
    PanicActionType expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, PanicActionType::hideMyVaultLocal},
      {std::nullopt, L{{"DELETE_MY_VAULT_LOCAL_REMOTE", "HIDE_MY_VAULT_LOCAL"}}, std::nullopt,
       PanicActionType::deleteMyVaultLocalRemote},
      {map({{"DELETE_MY_VAULT_LOCAL", true}}), L{{"LOGOUT", "DELETE_MY_VAULT_LOCAL_REMOTE"}}, std::nullopt,
       PanicActionType::deleteMyVaultLocal},
      {map({{"HIDE_MY_VAULT_LOCAL", false}, {"DELETE_MY_VAULT_LOCAL", false}, {"DELETE_MY_VAULT_LOCAL_REMOTE", false}}),
       L{{"DELETE_MY_VAULT_LOCAL"}}, std::nullopt, PanicActionType::hideMyVaultLocal},
      {map({}), L{{"DELETE_MY_VAULT_LOCAL"}}, std::nullopt, PanicActionType::hideMyVaultLocal},
      {std::nullopt, L{{"delete_my_vault_local"}}, L{{"DELETE_MY_VAULT_LOCAL_REMOTE"}},
       PanicActionType::deleteMyVaultLocalRemote},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(UserService::resolvePanicAction(cases[i].editable, cases[i].user, cases[i].workspace),
              cases[i].expected)
        << i;
}

TEST_F(UserServiceTest, PanicSettingsFromStoredRows) {
  auto users = makeService();
  EXPECT_EQ(users.getPanicSetting("w1").panicActionType, PanicActionType::hideMyVaultLocal);  // closed database
  EXPECT_TRUE(users.getAllPanicSettings().empty());
  db.initializeDatabase(userId);
  UserSetting u1, u2, orphan;
  u1.workspaceId = "w1";
  u1.panicModeActions = std::vector<std::string>{"DELETE_MY_VAULT_LOCAL"};
  u2.workspaceId = "w2";
  orphan.settingId = "s";
  WorkspaceSetting w1;
  w1.workspaceId = "w1";
  w1.editablePanicActions = EditablePanicActions{{{"DELETE_MY_VAULT_LOCAL", true}}};
  for (auto& s : {u1, u2, orphan}) users.saveUserSettingToDatabase(s);
  users.saveWorkspaceSettingToDatabase(w1);

  const auto one = users.getPanicSetting("w1");
  EXPECT_EQ(one.panicActionType, PanicActionType::deleteMyVaultLocal);
  EXPECT_TRUE(one.userSetting && one.workspaceSetting);
  const auto all = users.getAllPanicSettings();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[1].workspaceSetting);

  CapturedLog log;
  users.setLastPanicTime(Timestamp{}, "");
  users.setLastPanicTime(Timestamp{}, "nobody");
  EXPECT_TRUE(log.contains("no local user row for nobody"));
}

TEST_F(UserServiceTest, PanicAllCarriesItsWorkspaceWithoutTouchingTheContext) {
  auto users = makeService();
  world.context.setContext(std::string("ctx-ws"), std::string("ctx-org"));
  auto slow = FakeResponse::json(200, {{"status", "OK"}});
  slow.delay = std::chrono::milliseconds(300);
  service.respond("/api/v1/my-vault/panic-all", slow);
  service.respond("/api/v1/other", FakeResponse::json(200, {{"status", "OK"}}));

  std::thread panic([&] {
    auto r = users.panicAll("w-panic", "o-panic", network::UserSigningObject{"m", "s", "v1"});
    EXPECT_TRUE(r.success);
  });
  ASSERT_TRUE(service.waitForRequests("/api/v1/my-vault/panic-all", 1));
  net->get<nlohmann::json>(service.url("/api/v1/other"));  // a second request while panic is in flight
  panic.join();

  const auto p = service.requests("/api/v1/my-vault/panic-all").at(0);
  EXPECT_EQ(p.header("X-Workspace-ID"), "w-panic");
  EXPECT_EQ(p.header("X-Organization-ID"), "o-panic");
  EXPECT_EQ(nlohmann::json::parse(p.body)["signing"]["user_key_version"], "v1");
  const auto o = service.requests("/api/v1/other").at(0);
  EXPECT_EQ(o.header("X-Workspace-ID"), "ctx-ws");
  EXPECT_EQ(o.header("X-Organization-ID"), "ctx-org");
  EXPECT_EQ(world.context.workspaceId(), "ctx-ws");

  service.respond("/api/v1/my-vault/panic-all", FakeResponse::json(500, {{"message", "x"}}));
  EXPECT_FALSE(users.panicAll("w", "o", {}).success);
  EXPECT_EQ(world.context.organizationId(), "ctx-org");
}

TEST_F(UserServiceTest, RecoveryResetAndVaultDeletion) {
  auto users = makeService();
  service.respond("/api/v1/user-key/forgot-recovery-key", FakeResponse::text(200, "", "application/json"));
  EXPECT_FALSE(users.submitRecoveryKeyRequest().success);  // nothing decodable
  service.respond("/api/v1/user-key/forgot-recovery-key",
                  FakeResponse::json(200, {{"status", "OK"}, {"message", "sent"}}));
  EXPECT_TRUE(users.submitRecoveryKeyRequest().success);
  service.respond("/api/v1/user-key/forgot-recovery-key/cancel", FakeResponse::json(200, {{"unexpected", 1}}));
  EXPECT_TRUE(users.cancelRecoveryKeyRequest().success);
  EXPECT_EQ(service.requests("/api/v1/user-key/forgot-recovery-key/cancel").at(0).method, "PUT");

  // Self reset: the step-up token is the only bearer, sent to the configured base alone.
  CapturedLog log;
  struct Case {
    FakeResponse answer;
    SelfResetUserKeyResult expected;
  } cases[] = {
      {FakeResponse::json(200, {{"status", "OK"}, {"message", ""}}), SelfResetUserKeyResult::succeeded()},
      {FakeResponse::json(200, {{"status", "ok"}, {"message", ""}}), SelfResetUserKeyResult::failure(std::nullopt)},
      {FakeResponse::json(200, {{"status", "NO"}, {"message", ""}, {"error_code", "C1"}}),
       SelfResetUserKeyResult::failure("C1")},
      {FakeResponse::json(403, {{"error_code", "STEP_UP_EXPIRED"}}), SelfResetUserKeyResult::failure("STEP_UP_EXPIRED")},
      {FakeResponse::text(502, "bad gateway"), SelfResetUserKeyResult::failure(std::nullopt)},
  };
  for (auto& c : cases) {
    service.respond("/api/v1/user-key/self-reset", c.answer);
    EXPECT_EQ(users.selfResetUserKey("step-up-secret", "lost"), c.expected);
  }
  const auto sent = service.requests("/api/v1/user-key/self-reset").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer step-up-secret");
  EXPECT_EQ(sent.headerCount("Authorization"), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent.body), (nlohmann::json{{"reason", "lost"}}));
  users.selfResetUserKey("step-up-secret", "");
  EXPECT_EQ(nlohmann::json::parse(service.requests("/api/v1/user-key/self-reset").back().body), nlohmann::json::object());
  EXPECT_FALSE(log.contains("step-up-secret"));

  // Vault deletion: an already deleted vault counts as done.
  const network::SigningObject signing{"m", "s", "vault-1", "g1"};
  service.respond("/api/v1/my-vault/delete", FakeResponse::json(404, {{"error_code", "DELETE_VAULT_NOT_FOUND"}}));
  EXPECT_TRUE(users.deleteVault(VaultConfig::dummyVaultConfig(), signing).success);
  service.respond("/api/v1/my-vault/delete", FakeResponse::json(404, {{"error_code", "OTHER"}}));
  EXPECT_FALSE(users.deleteVault(VaultConfig::dummyVaultConfig(), signing).success);
  EXPECT_EQ(nlohmann::json::parse(service.requests("/api/v1/my-vault/delete").at(0).body)["signing"]["vault_id"],
            "vault-1");
}

TEST_F(UserServiceTest, SessionAndWorkspaceDataAreCleared) {
  auto users = makeService();
  signIn(users, "u-1");
  users.isLoading.set(true);
  users.clearSession();
  EXPECT_FALSE(users.currentUserInfo.value());
  EXPECT_TRUE(users.isLoading.value());
  EXPECT_EQ(session->calls.back(), "clearSession");

  paths.createWorkspaceFolderIfNeeded(userId, "w-1");
  users.clearWorkspaceData(userId, "w-1");
  EXPECT_FALSE(std::filesystem::exists(paths.getWorkspaceFolderPath(userId, "w-1")));
  EXPECT_NO_THROW(users.clearWorkspaceData(userId, "w-1"));
  EXPECT_TRUE(users.getAllVaultConfigs(true).empty());  // closed database
}

TEST_F(UserServiceTest, SettingsOfEachWorkspaceAreFetchedWithTheirOwnHeaders) {
  auto users = makeService();
  int signed_ = 0;
  auto item = [](const std::string& ws, std::int64_t quota) {
    return nlohmann::json{{"user_setting", {{"user_id", "u-1"}, {"workspace_id", ws}, {"panic_mode_actions", {"LOGOUT"}}}},
                          {"workspace_setting", {{"workspace_id", ws}, {"auto_lock_timeout", 5}}},
                          {"quota_info", {{"quota_size", quota}}}};
  };
  EXPECT_EQ(users.fetchMySettings().errorMessage, "No workspaces available");
  EXPECT_EQ(service.requestCount("/api/v1/my-setting"), 0u);

  db.initializeDatabase(userId);
  session->workspaces = {workspace("w-1", true), workspace("w-2")};
  world.context.setContext(std::string("ctx-ws"), std::string("ctx-org"));
  service.script("/api/v1/my-setting",
                 {FakeResponse::json(200, {{"status", "OK"}, {"message", ""}, {"data", {item("w-1", 10)}}}),
                  FakeResponse::json(200, {{"status", "ok"}, {"message", ""}, {"data", {item("w-2", 20)}}})});
  // Signing comes from an injected factory so the test needs no signing key.
  UserService::Dependencies deps;
  deps.authenticatedNetwork = net;
  deps.bffBaseURL = service.baseURL();
  deps.bffBasePath = "api/v1";
  deps.database = &db;
  deps.paths = &paths;
  deps.security = &security();
  deps.userSigningObjectFactory = [&](const std::string&) {
    ++signed_;
    return network::UserSigningObject{"m", "s", "v1"};
  };
  UserService signing(std::move(deps));
  auto all = signing.fetchMySettings();
  EXPECT_EQ(signed_, 2);
  EXPECT_EQ(all.userSettings.size(), 1u);  // the lower-case "ok" answer counts as failed
  EXPECT_FALSE(all.errorMessage);
  EXPECT_EQ(all.quotaInfoByWorkspaceId.at("w-1").quotaSize, 10);
  EXPECT_EQ(db.getUserSetting("w-1")->panicModeActions, std::vector<std::string>{"LOGOUT"});
  EXPECT_EQ(db.getWorkspaceSetting("w-1")->autoLockTimeout, 5);

  const auto sent = service.requests("/api/v1/my-setting");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "QUERY");
  EXPECT_EQ(sent[0].header("X-Workspace-ID"), "w-1");
  EXPECT_EQ(sent[0].header("X-Organization-ID"), "org-w-1");
  EXPECT_EQ(sent[1].header("X-Workspace-ID"), "w-2");
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["signing"]["user_key_version"], "v1");
  EXPECT_EQ(world.context.workspaceId(), "ctx-ws");  // never switched

  EXPECT_EQ(signing.fetchMySettings("w-9").errorMessage, "Workspace not found");
  service.respond("/api/v1/my-setting", FakeResponse::json(200, {{"status", "OK"}, {"message", ""}, {"data", {item("w-2", 7)}}}));
  EXPECT_EQ(signing.fetchQuotaRefresh("w-2").quotaInfo->quotaSize, 7);
  service.respond("/api/v1/my-setting", FakeResponse::json(200, {{"status", "NO"}, {"message", ""}}));
  EXPECT_EQ(signing.fetchQuotaRefresh("w-2").errorMessage, "Failed to fetch quota refresh for workspace: w-2");
  EXPECT_EQ(world.context.organizationId(), "ctx-org");

  // A save that fails keeps the fetched parts and reports the database's error.
  service.respond("/api/v1/my-setting", FakeResponse::json(200, {{"status", "OK"}, {"message", ""}, {"data", {item("w-2", 3)}}}));
  db.closeConnection();
  auto one = signing.fetchMySettings("w-2");
  EXPECT_EQ(one.errorMessage, "Database repository not initialized");
  EXPECT_TRUE(one.userSetting && one.workspaceSetting && one.quotaInfo);
}

TEST_F(UserServiceTest, GuidelineCompletionAndReadBack) {
  auto users = makeService();
  const std::string path = "/bff-client/v1/my-setting/guideline/complete";
  service.respond(path, FakeResponse::json(200, {{"status", "OK"}}));
  auto done = users.completeMyGuideline("Quickstart");
  EXPECT_FALSE(done.first);
  EXPECT_FALSE(done.second);
  EXPECT_EQ(nlohmann::json::parse(service.requests(path).at(0).body), (nlohmann::json{{"guideline_type", "Quickstart"}}));

  service.respond(path, FakeResponse::json(200, {{"status", "NO"}, {"message", "later"}}));
  EXPECT_EQ(users.completeMyGuideline("Quickstart").second, "later");
  service.respond(path, FakeResponse::json(200, {{"status", "NO"}}));
  EXPECT_EQ(users.completeMyGuideline("Quickstart").second, "Failed to complete guideline: Quickstart");
  auto read = users.fetchMyGuidelines();  // the data's own status is not examined here
  EXPECT_TRUE(read.first);
  EXPECT_FALSE(read.second);
}

TEST_F(UserServiceTest, KeySubmissionStoresANewKeyOnceAccepted) {
  auto users = makeService();
  EXPECT_EQ(users.submitUserPublicKey().errorMessage, "No current user available for public key submission");
  signIn(users, userId);
  users.updateUserIntoDatabase(*users.currentUserInfo.value());

  service.respond("/api/v1/user-key", FakeResponse::json(500, {{"message", "down"}}));
  EXPECT_FALSE(users.submitUserPublicKey().success);
  EXPECT_TRUE(users.getAllPublicKeysFromDatabase().empty());  // nothing stored for a refused key

  service.respond("/api/v1/user-key", FakeResponse::json(200, {{"status", "OK"}, {"message", ""}}));
  CapturedLog log;
  EXPECT_TRUE(users.submitUserPublicKey().success);
  const auto stored = users.getAllPublicKeysFromDatabase();
  ASSERT_EQ(stored.size(), 1u);
  const auto mine = *security().getUserPublicKey(userId);
  EXPECT_EQ(stored[0].publicKey, mine);
  EXPECT_EQ(stored[0].version, *security().getHashed(mine));
  EXPECT_FALSE(log.contains(mine));  // the key text itself is never logged

  const auto body = nlohmann::json::parse(service.requests("/api/v1/user-key").back().body);
  EXPECT_EQ(body["public_key"], mine);
  EXPECT_EQ(body["status"], "ACTIVE");
  EXPECT_TRUE(users.submitUserPublicKey().success);  // resubmits the stored key, stores nothing more
  EXPECT_EQ(users.getAllPublicKeysFromDatabase().size(), 1u);
}
