// The registration manager against the scripted loopback service through the real pipeline,
// with the seeds in the Secret Service and a recording environment for the stored data.
#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Utilities/Base64.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSync/Registry/OBSyncManager.h"
#include "OBSync/tests/RegistryTestSupport.h"
#include "tests/support/FakeService.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

using namespace ob;
using namespace ob::sync;
using nlohmann::json;
using ob::test::FakeResponse;
using ob::test::FakeService;

namespace {

using FixedToken = ob::test::FixedTokenAuth;

struct RecordingEnvironment final : OBSyncManagerEnvironment {
  std::optional<std::string> user = "user-1";
  std::optional<features::VaultConfig> config;
  std::optional<features::WorkspaceSetting> workspace;
  std::vector<std::string> usedIds;
  std::vector<std::pair<std::string, features::VaultConfigProperties>> updates;
  bool failUpdates = false;

  std::optional<std::string> currentUserId() override { return user; }
  features::VaultConfig getVaultConfigById(const std::string& id) override {
    if (!config || config->id != id) throw std::runtime_error("no vault configuration " + id);
    return *config;
  }
  std::optional<features::WorkspaceSetting> loadWorkspaceSetting(const std::string&) override { return workspace; }
  void updateVaultConfigWithProps(const std::string& id, const features::VaultConfigProperties& p) override {
    if (failUpdates) throw std::runtime_error("database is locked");
    updates.emplace_back(id, p);
  }
  void setUsedID(const std::string& id) override { usedIds.push_back(id); }
};

features::VaultConfig vaultConfig(features::VaultConfigType type = features::VaultConfigType::vault,
                                  std::int64_t saveRecoveryKey = -1, std::optional<std::string> encryptedName = {}) {
  const auto now = std::chrono::system_clock::now();
  return features::VaultConfig("cfg-1", "Plain", "/p", "ws-1", now, now, now, std::nullopt, false, false,
                               VaultSyncState::ok, false, "", std::nullopt, {}, type, saveRecoveryKey, "cfg-dek",
                               "cfg-ct", std::move(encryptedName));
}

json vaultAnswer() {
  return json{{"status", "OK"},
              {"message", ""},
              {"data",
               {{{"vault",
                  {{"id", "r1"}, {"vault_id", "server-v1"}, {"name", "n"}, {"organization_id", "o"}, {"user_id", "u"},
                   {"vault_public_key", "pk"}, {"vault_key_version", "kv"}, {"vault_signing_public_key", "s"},
                   {"workspace_id", "ws-1"}, {"created_time", "t"}, {"group_key_version", "server-group"}}},
                 {"vault_setting",
                  {{"id", "s1"}, {"auto_lock_timeout", 10}, {"auto_sync", true}, {"cipher_point", "default"},
                   {"unlock_method", "password"}, {"vault_id", "server-v1"}, {"action_after_unlock", "nothing"}}}}}}};
}

struct Fixture {
  FakeService fake;
  RecordingEnvironment env;
  ManualMainQueue main;
  NotificationCenter center;
  std::unique_ptr<OBSyncService> service;
  std::unique_ptr<OBSyncManager> manager;
  const std::string vaultName = "Vault-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());

  Fixture() {
    fake.start();
    service = std::make_unique<OBSyncService>(fake.url("/api/"), network::OBNetwork::withAuthentication(std::make_shared<FixedToken>("token-1")),
                                              OBSyncServiceDependencies{&main, &center});
    manager = std::make_unique<OBSyncManager>(env, service.get());
    env.config = vaultConfig();
  }

  OBSyncManager::Registration registration() const {
    OBSyncManager::Registration r{"cfg-1", "pool-7", vaultName, Bytes{1, 2, 3}, "slot", Bytes{4, 5},
                                  SlotConfig::create("slot-1", "slot", "password", "nothing", 60, VaultSyncState::syncing),
                                  std::nullopt, std::nullopt, "kv", "cHVibGlj", "c2lnbg==", "create_vault"};
    r.vaultRecoveryKeyEncrypted = "recovery";
    return r;
  }

  struct Outcome {
    int calls = 0;
    bool showToast = false, isSuccess = false;
  };
  OBSyncManager::Completion record(Outcome& o) const {
    return [&o](bool toast, bool ok) {
      ++o.calls;
      o.showToast = toast;
      o.isSuccess = ok;
    };
  }
  json sentBody(const std::string& path) const { return json::parse(fake.requests(path).back().body); }
};

bool hasProperty(const features::VaultConfigProperties& p, const std::string& key, const features::VaultConfigPropertyValue& v) {
  for (const auto& [k, value] : p)
    if (k == key && value == v) return true;
  return false;
}

}  // namespace

TEST(OBSyncManagerTest, SettingsAndRecoveryKeyRules) {
  const auto slot = [](std::int64_t minutes, VaultSyncState state) {
    return SlotConfig::create("s", "s", "pin", "nothing", minutes, state);
  };
  features::WorkspaceSetting ten;
  ten.autoLockTimeout = 10;
  struct Row {
    std::int64_t timeToUnlock;
    std::optional<features::WorkspaceSetting> workspace;
    std::int64_t expected;
  };
  for (const auto& row : {Row{60, std::nullopt, 30}, Row{60, ten, 10}, Row{5, std::nullopt, 5}, Row{5, ten, 5},
                          Row{60, features::WorkspaceSetting{}, 30}})
    EXPECT_EQ(OBSyncManager::settingsFor(slot(row.timeToUnlock, VaultSyncState::ok), row.workspace).autoLockTimeout,
              row.expected);
  for (auto state : {VaultSyncState::ok, VaultSyncState::syncing, VaultSyncState::outOfQuota})
    EXPECT_TRUE(OBSyncManager::settingsFor(slot(5, state), std::nullopt).autoSync);
  EXPECT_FALSE(OBSyncManager::settingsFor(slot(5, VaultSyncState::offline), std::nullopt).autoSync);
  EXPECT_EQ(OBSyncManager::settingsFor(slot(5, VaultSyncState::ok), std::nullopt).unlockMethod, "pin");

  features::WorkspaceSetting saves, keeps;
  saves.saveVaultRecoveryKey = true;
  keeps.saveVaultRecoveryKey = false;
  const std::optional<std::string> key = "rk";
  EXPECT_EQ(OBSyncManager::recoveryKeyFor(vaultConfig(features::VaultConfigType::drive, 0), std::nullopt, key), key);
  EXPECT_EQ(OBSyncManager::recoveryKeyFor(vaultConfig(features::VaultConfigType::vault, 1), std::nullopt, key), key);
  EXPECT_EQ(OBSyncManager::recoveryKeyFor(vaultConfig(features::VaultConfigType::vault, -1), saves, key), key);
  EXPECT_FALSE(OBSyncManager::recoveryKeyFor(vaultConfig(features::VaultConfigType::vault, -1), std::nullopt, key));
  EXPECT_FALSE(OBSyncManager::recoveryKeyFor(vaultConfig(features::VaultConfigType::vault, -1), keeps, key));
  EXPECT_FALSE(OBSyncManager::recoveryKeyFor(vaultConfig(features::VaultConfigType::vault, 0), saves, key));
}

TEST(OBSyncManagerTest, RegistrationStoresTheGroupKeyVersion) {
  Fixture f;
  const auto seed = security::OBSecurity::shared().generateVaultSeedAndStore("user-1", "ws-1", f.vaultName);
  ASSERT_TRUE(seed);
  f.fake.respond("/api/my-vault", FakeResponse::json(200, vaultAnswer()));
  Fixture::Outcome o;
  const auto id = f.manager->callCreateVaultToServer(f.registration(), network::RequestOptions("ws-1"), f.record(o));
  EXPECT_EQ(id, std::optional<std::string>("server-v1"));
  EXPECT_EQ(o.calls, 1);
  EXPECT_FALSE(o.showToast);
  EXPECT_TRUE(o.isSuccess);
  EXPECT_EQ(f.env.usedIds, std::vector<std::string>{"pool-7"});
  ASSERT_EQ(f.env.updates.size(), 1u);
  EXPECT_TRUE(hasProperty(f.env.updates[0].second, "group_key_version", std::string("server-group")));

  const auto body = f.sentBody("/api/my-vault");
  EXPECT_EQ(body["vault_id"], "pool-7");
  EXPECT_EQ(body["action_type"], "CREATE_VAULT");
  EXPECT_EQ(body["vault"]["name"], "Plain") << "no encrypted name given or stored";
  EXPECT_EQ(body["vault"]["slot"], "BAU=");
  EXPECT_EQ(body["vault"]["salt"], "AQID");
  EXPECT_EQ(body["vault"]["encap_meta_dek_by_user"], "cfg-dek");
  EXPECT_TRUE(body["vault"]["vault_recovery_key_encrypted"].is_null()) << "-1 without workspace setting sends none";
  EXPECT_FALSE(body["vault"]["group_signing_public_key"].get<std::string>().empty());
  const std::string groupVersion = security::OBSecurity::shared().getHashedVaultEncapPublic("user-1", "ws-1", f.vaultName);
  EXPECT_FALSE(groupVersion.empty());
  EXPECT_EQ(body["vault"]["group_key_version"].get<std::string>(), groupVersion);
  const auto nameHashed = security::OBSecurity::shared().getVaultNameHashed("user-1", "ws-1", f.vaultName);
  // The hashed name needs the user's key material, which this user has not: then it is left out.
  EXPECT_EQ(body["vault"].contains("name_hashed"), nameHashed.has_value());
  EXPECT_EQ(body["vault_setting"]["auto_lock_timeout"], 30);
  EXPECT_EQ(body["vault_setting"]["auto_sync"], true);
  EXPECT_EQ(f.fake.requests("/api/my-vault").back().header("Authorization"), std::optional<std::string>("Bearer token-1"));
  security::OBSecurity::shared().removeVaultSeed("user-1", "ws-1", f.vaultName);
}

TEST(OBSyncManagerTest, RegistrationOutcomesMarkThePoolIdOnlyAfterAnAnswer) {
  struct Row {
    std::optional<FakeResponse> answer;  // none: the request is invalid and never sent
    int toast, success;
    std::size_t usedIds;
    bool hasError;
  };
  const std::vector<Row> rows{
      {FakeResponse::json(409, {{"status", "ERR"}, {"message", "exists"}, {"error_code", "VAULT_ALREADY_EXISTS"}}), 1, 1, 1, true},
      {FakeResponse::json(500, {{"status", "ERR"}, {"message", "boom"}}), 0, 0, 1, false},
      {FakeResponse::text(502, "<html>bad gateway</html>", "text/html"), 0, 0, 1, false},
      {FakeResponse::json(200, {{"status", "OK"}, {"message", ""}, {"data", json::array()}}), 0, 1, 1, false},
      {std::nullopt, 0, 0, 0, false},
  };
  for (const auto& row : rows) {
    Fixture f;
    auto registration = f.registration();
    if (row.answer) {
      f.fake.respond("/api/my-vault", *row.answer);
    } else {
      registration.salt.clear();
    }
    Fixture::Outcome o;
    EXPECT_FALSE(f.manager->callCreateVaultToServer(registration, network::RequestOptions("ws-1"), f.record(o)));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.showToast, row.toast == 1);
    EXPECT_EQ(o.isSuccess, row.success == 1);
    EXPECT_EQ(f.env.usedIds.size(), row.usedIds);
    EXPECT_EQ(f.fake.requestCount("/api/my-vault"), row.answer ? 1u : 0u);
    const bool marked = !f.env.updates.empty() && hasProperty(f.env.updates[0].second, "has_error", std::int64_t(1));
    EXPECT_EQ(marked, row.hasError);
    if (!row.hasError) {
      EXPECT_TRUE(f.env.updates.empty()) << "no group key version without a vault in the answer";
    }
  }
}

TEST(OBSyncManagerTest, MissingConfigurationAndFailedStoreEndAsExceptions) {
  Fixture f;
  f.env.config.reset();
  Fixture::Outcome o;
  EXPECT_FALSE(f.manager->callCreateVaultToServer(f.registration(), network::RequestOptions("ws-1"), f.record(o)));
  EXPECT_EQ(o.calls, 1);
  EXPECT_FALSE(o.isSuccess);
  EXPECT_TRUE(f.env.usedIds.empty());

  Fixture g;
  g.fake.respond("/api/my-vault", FakeResponse::json(200, vaultAnswer()));
  g.env.failUpdates = true;
  Fixture::Outcome p;
  EXPECT_FALSE(g.manager->callCreateVaultToServer(g.registration(), network::RequestOptions("ws-1"), g.record(p)));
  EXPECT_EQ(p.calls, 1);
  EXPECT_FALSE(p.isSuccess);
  EXPECT_EQ(g.env.usedIds.size(), 1u);
}

// An answer with neither an error nor an HTTP success used to end without calling the
// completion, so a caller waiting for it hung.
TEST(OBSyncManagerTest, NeitherErrorNorSuccessStillCompletes) {
  auto pipeline = std::make_shared<ob::sync::testing::ScriptedPipeline>();
  pipeline->status = 304;
  pipeline->validates = false;
  pipeline->body = vaultAnswer().dump();
  OBSyncService service("http://h/api/", pipeline);
  RecordingEnvironment env;
  env.config = vaultConfig();
  OBSyncManager manager(env, &service);
  Fixture::Outcome create, rename;
  OBSyncManager::Registration r{"cfg-1", "pool-7", "V", Bytes{1}, "slot", Bytes{2},
                                SlotConfig::create("s", "s", "pin", "nothing", 5, VaultSyncState::ok), std::nullopt,
                                std::nullopt, "kv", "cGs=", "c2s=", "create_vault"};
  EXPECT_FALSE(manager.callCreateVaultToServer(r, network::RequestOptions("ws-1"), [&](bool t, bool s) {
    ++create.calls;
    create.showToast = t;
    create.isSuccess = s;
  }));
  EXPECT_EQ(create.calls, 1);
  EXPECT_FALSE(create.showToast);
  EXPECT_FALSE(create.isSuccess);
  manager.renameVault("cfg-1", "V", "enc", "v1", "V", std::nullopt, network::RequestOptions("ws-1"), std::nullopt,
                      std::nullopt, [&](bool t, bool s) {
                        ++rename.calls;
                        rename.showToast = t;
                        rename.isSuccess = s;
                      });
  EXPECT_EQ(rename.calls, 1);
  EXPECT_FALSE(rename.isSuccess);
}

// A rename answered 409 did not happen, yet the seed under the old name used to be deleted:
// the vault's only key source was lost. The old seed goes only when its copy is in place.
TEST(OBSyncManagerTest, RenameKeepsTheOldSeedUnlessTheNewOneHoldsTheSameBytes) {
  auto& security = security::OBSecurity::shared();
  struct Row {
    int status;
    bool copyUnderNewName;
    bool oldKept;
  };
  for (const auto& row : {Row{409, false, true}, Row{409, true, false}, Row{200, false, true}, Row{200, true, false}}) {
    Fixture f;
    const std::string oldName = f.vaultName + "-old", newName = f.vaultName + "-new";
    const auto seed = security.generateVaultSeedAndStore("user-1", "ws-1", oldName);
    ASSERT_TRUE(seed);
    if (row.copyUnderNewName) ASSERT_TRUE(security.generateVaultSeedAndStoreData("user-1", "ws-1", newName, *seed));
    f.fake.respond("/api/my-vault/rename",
                   row.status == 200
                       ? FakeResponse::json(200, {{"status", "OK"}, {"message", ""}})
                       : FakeResponse::json(409, {{"status", "ERR"}, {"message", ""}, {"error_code", "VAULT_NAME_EXISTS"}}));
    Fixture::Outcome o;
    f.manager->renameVault("cfg-1", oldName, "enc-new", "server-v1", newName, std::nullopt, network::RequestOptions("ws-1"),
                           "arg-dek", std::nullopt, f.record(o));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.showToast, row.status == 409);
    EXPECT_TRUE(o.isSuccess);
    EXPECT_EQ(security.getVaultSeed("user-1", "ws-1", oldName).has_value(), row.oldKept)
        << row.status << " " << row.copyUnderNewName;
    ASSERT_EQ(f.env.updates.size(), 1u);
    EXPECT_TRUE(hasProperty(f.env.updates[0].second, "has_error", std::int64_t(row.status == 409 ? 1 : 0)));
    const auto body = f.sentBody("/api/my-vault/rename");
    EXPECT_EQ(body["vault"]["name"], "enc-new");
    EXPECT_EQ(body["vault"]["encap_meta_dek_by_user"], "arg-dek");
    EXPECT_EQ(body["signing"], json::object());
    security.removeVaultSeed("user-1", "ws-1", oldName);
    security.removeVaultSeed("user-1", "ws-1", newName);
  }

  Fixture same;
  const auto seed = security.generateVaultSeedAndStore("user-1", "ws-1", same.vaultName);
  same.fake.respond("/api/my-vault/rename", FakeResponse::json(200, {{"status", "OK"}, {"message", ""}}));
  Fixture::Outcome o;
  same.manager->renameVault("cfg-1", same.vaultName, "enc", "v", same.vaultName, std::nullopt,
                            network::RequestOptions("ws-1"), std::nullopt, std::nullopt, same.record(o));
  EXPECT_TRUE(security.getVaultSeed("user-1", "ws-1", same.vaultName)) << "only the encrypted name changed";
  security.removeVaultSeed("user-1", "ws-1", same.vaultName);

  Fixture missing;
  missing.env.config.reset();
  Fixture::Outcome m;
  EXPECT_ANY_THROW(missing.manager->renameVault("cfg-1", "a", "b", "v", "b", std::nullopt, network::RequestOptions("ws-1"),
                                                std::nullopt, std::nullopt, missing.record(m)));
  EXPECT_EQ(m.calls, 1);
  EXPECT_FALSE(m.isSuccess);
}

TEST(OBSyncManagerTest, ListReadUsesTheDigestOfThePublicKeyText) {
  Fixture f;
  f.fake.respond("/api/my-vault/by-user-key",
                 FakeResponse::json(200, {{"status", "OK"}, {"message", ""}, {"data", {{{"vault", {{"vault_id", "v"}}}}}}}));
  std::vector<VaultItemDTO> items;
  f.manager->pullListVaultsOfUser(0, 20, std::nullopt, network::RequestOptions("ws-1"),
                                  [&](std::vector<VaultItemDTO> v) { items = std::move(v); });
  ASSERT_EQ(items.size(), 1u);
  const auto body = f.sentBody("/api/my-vault/by-user-key");
  const auto publicKey = security::OBSecurity::shared().getUserPublicKey("user-1").value_or("");
  EXPECT_EQ(body["filter"]["user_key_version"], *security::OBSecurity::shared().getHashed(publicKey));
  EXPECT_EQ(body["filter"]["user_key_version"].get<std::string>().size(), 64u);

  f.fake.respond("/api/my-vault/by-user-key", FakeResponse::json(200, {{"status", "OK"}, {"message", ""}}));
  bool called = false;
  f.manager->pullListVaultsOfUser(0, 20, std::nullopt, network::RequestOptions("ws-1"), [&](std::vector<VaultItemDTO> v) {
    called = true;
    EXPECT_TRUE(v.empty());
  });
  EXPECT_TRUE(called);

  f.env.user.reset();
  EXPECT_THROW(f.manager->pullListVaultsOfUser(0, 20, std::nullopt, network::RequestOptions("ws-1"),
                                               [](std::vector<VaultItemDTO>) { ADD_FAILURE(); }),
               OBSyncManagerError);
}

// What the development service does not produce, from the scripted loopback service.
TEST(OBSyncServiceLoopbackTest, FailedListingsAndTheInactiveUserKey) {
  struct Row {
    FakeResponse answer;
    int posts;
    std::optional<std::int64_t> status;
  };
  const std::vector<Row> rows{
      {FakeResponse::json(500, {{"status", "ERR"}, {"message", "boom"}}), 0, 500},
      {FakeResponse::json(404, {{"status", "ERR"}, {"message", ""}, {"error_code", "NOT_FOUND_USER_KEY_ACTIVE"}}), 1, 404},
      {FakeResponse::json(200, {{"error_code", "NOT_FOUND_USER_KEY_ACTIVE"}}), 1, 200},
      {FakeResponse::text(404, "NOT_FOUND_USER_KEY_ACTIVE"), 0, 404},
      {FakeResponse::text(500, "<html>oops</html>", "text/html"), 0, 500},
  };
  for (const auto& row : rows) {
    Fixture f;
    int posts = 0;
    auto watch = f.center.addObserver("userKeyExpired", [&](const Notification&) { ++posts; });
    f.fake.respond("/api/my-vault/by-user-key", row.answer);
    ob::sync::testing::RecordedLog log;
    auto r = f.service->pullListVaultsRequest("uk", 0, 10, std::nullopt, network::RequestOptions("ws-1"));
    f.main.drain();
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(r.error->statusCode, row.status);
    EXPECT_EQ(posts, row.posts) << row.answer.body;
    EXPECT_EQ(log.all().find("token-1"), std::string::npos);
  }
}
