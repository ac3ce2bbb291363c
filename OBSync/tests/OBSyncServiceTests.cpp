#include <gtest/gtest.h>

#include <thread>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBSync/Registry/OBSyncService.h"
#include "OBSync/tests/RegistryTestSupport.h"

using namespace ob;
using namespace ob::sync;
using nlohmann::json;
using ob::sync::testing::RecordedLog;
using ob::sync::testing::ScriptedPipeline;

namespace {

struct Fixture {
  std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
  ManualMainQueue main;
  NotificationCenter center;
  OBSyncService service{"http://h/api/", pipeline, OBSyncServiceDependencies{&main, &center}};
  network::RequestOptions options{"ws"};
};

VaultCreationRequest withVault(std::string name, std::string key, std::string salt) {
  return VaultCreationRequest::flat(name, key, "kv", "a", "", "", "slot", salt, "g", std::nullopt, "", "", "x",
                                    std::nullopt);
}

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace

TEST(OBSyncServiceTest, ValidationCountsUserPerceivedCharacters) {
  Fixture f;
  const std::string e = "e\u0301";  // one character, two code points, three bytes
  struct Row {
    std::string name, key, salt;
    std::vector<std::string> errors;
  };
  const std::vector<Row> rows{
      {repeat("a", 255), repeat("k", 8192), repeat("s", 256), {}},
      {repeat("\u00E9", 255), repeat(e, 8192), repeat("\U0001F600", 256), {}},
      {repeat(e, 256), "k", "s", {"Vault name cannot exceed 255 characters"}},
      {"n", repeat("k", 8193), "s", {"Public key cannot exceed 8192 characters"}},
      {"n", "k", repeat("\u00E9", 257), {"Salt cannot exceed 256 characters"}},
      {"", "", "", {"Vault name cannot be empty", "Public key cannot be empty", "Salt cannot be empty"}},
  };
  for (const auto& row : rows) {
    auto r = f.service.validateRequest(withVault(row.name, row.key, row.salt));
    EXPECT_EQ(r.errors, row.errors);
    EXPECT_EQ(r.isValid, row.errors.empty());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.severity, row.errors.empty() ? ValidationSeverity::none : ValidationSeverity::critical);
  }
  auto none = f.service.validateRequest(VaultCreationRequest{});
  EXPECT_EQ(none.errors.size(), 3u);
  EXPECT_EQ(none.severity, ValidationSeverity::critical);
  EXPECT_TRUE(f.pipeline->sent.empty());
}

TEST(OBSyncServiceTest, BuildersReadersAndSentences) {
  auto flat = OBSyncService::createVaultRequest("n", "pk", "salt", "alg", "d", "c", "kv", "slot", "g", std::nullopt,
                                                "vs", "gs", "sync_vault_settings", std::nullopt, "prev");
  EXPECT_EQ(flat.actionType, "SYNC_VAULT_SETTINGS");
  EXPECT_EQ(flat.vault->vaultPublicKeyVersion, "kv");
  EXPECT_EQ(flat.vault->prevEncapSeedEncrypted, std::optional<std::string>("prev"));
  EXPECT_EQ(OBSyncService::createVaultRequest(std::nullopt, std::nullopt, "sync_vault_settings").actionType,
            "sync_vault_settings");
  auto rename = OBSyncService::createRenameVaultRequest("v", "enc", "gs", std::nullopt, "d", "c", "h");
  EXPECT_EQ(rename.name, "enc");

  VaultCreationResponse r{"ok", "", std::nullopt, std::vector<VaultResponseModel>{}};
  EXPECT_FALSE(OBSyncService::isSuccessResponse(r));
  r.status = "OK";
  EXPECT_TRUE(OBSyncService::isSuccessResponse(r));
  EXPECT_FALSE(OBSyncService::extractVault(r));
  r.data->push_back(VaultResponseModel{});
  EXPECT_FALSE(OBSyncService::extractVault(r));
  EXPECT_TRUE(OBSyncService::extractVaultResponse(r));

  EXPECT_EQ(OBSyncService::getUserFriendlyError("RATE_LIMITED"),
            "Too many requests. Please wait a moment before trying again.");
  EXPECT_EQ(OBSyncService::getUserFriendlyError("VAULT_NAME_EXISTS"),
            "A vault with this name already exists. Please choose a different name.");
  for (const char* code : {"", "invalid_session", "OUT_OF_QUOTA"})
    EXPECT_EQ(OBSyncService::getUserFriendlyError(code), "An unexpected error occurred. Please try again.");
}

TEST(OBSyncServiceTest, RequestsGoToTheRawlyJoinedPaths) {
  Fixture f;
  const network::SigningObject signing{"m", "s", "v", "g"};
  auto request = withVault("n", "pk", "salt");
  request.signing = signing;
  (void)f.service.callCreateVault(std::nullopt, request, f.options);
  (void)f.service.updateVault("v1", request, std::nullopt, f.options);
  (void)f.service.renameVault(OBSyncService::createRenameVaultRequest("v1", "e", "gs", std::nullopt, std::nullopt,
                                                                      std::nullopt, std::nullopt),
                              f.options);
  f.pipeline->body = R"({"status":"OK","message":""})";
  (void)f.service.pullListVaultsRequest("uk", 0, 50, std::nullopt, f.options);
  (void)f.service.getVaultBySlotHash({"g", "sh", "rsh", std::nullopt, "v"}, VaultQueryOptions{false}, f.options);
  (void)f.service.deleteVault("v1", f.options);
  (void)f.service.listVaults(f.options);
  (void)f.service.checkHealth();

  const auto& s = f.pipeline->sent;
  ASSERT_EQ(s.size(), 8u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"POST", "http://h/api/my-vault"},          {"PUT", "http://h/api/my-vault"},
      {"PUT", "http://h/api/my-vault/rename"},    {"QUERY", "http://h/api/my-vault/by-user-key"},
      {"QUERY", "http://h/api/my-vault/by-hash"}, {"POST", "http://h/api/vault/delete"},
      {"GET", "http://h/api/vault/list"},         {"GET", "http://h/api/status"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s[i].method, expected[i].first);
    EXPECT_EQ(s[i].url, expected[i].second);
  }
  EXPECT_FALSE(s[0].parameters->contains("vault_id"));
  EXPECT_TRUE(s[0].parameters->contains("signing"));
  EXPECT_EQ(s[1].parameters->at("vault_id"), "v1");
  EXPECT_FALSE(s[1].parameters->contains("signing")) << "an absent signing argument replaces the request's";
  EXPECT_EQ(*s[5].parameters, (json{{"vaultId", "v1"}}));
  EXPECT_FALSE(s[6].parameters);
  EXPECT_EQ(s[6].headers->value("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(s[0].options->workspaceId, "ws");
  EXPECT_FALSE(s[7].headers);
  EXPECT_FALSE(s[7].options);

  OBSyncService noSlash("http://h/api", f.pipeline);
  (void)noSlash.deleteVault("v", f.options);
  EXPECT_EQ(f.pipeline->sent.back().url, "http://h/apivault/delete");
}

TEST(OBSyncServiceTest, BodiesKeepTheirNulls) {
  Fixture f;
  const auto& net = f.service.networkService();
  EXPECT_EQ(net.buildVaultParameters(VaultCreationRequest(std::nullopt, std::nullopt, "a", std::nullopt), std::nullopt),
            (json{{"action_type", "a"}}));

  auto request = withVault("n", "pk", "salt");
  request.vault->nameHashed = "";
  request.vaultSetting = VaultSettings(true, 5, "e", "s", "h", "k", "f", "u", false, "", "c", "a", std::nullopt);
  auto body = net.buildVaultParameters(request, "v");
  EXPECT_FALSE(body["vault"].contains("name_hashed"));
  EXPECT_TRUE(body["vault"]["prev_encap_seed_encrypted"].is_null());
  EXPECT_TRUE(body["vault"]["vault_recovery_key_encrypted"].is_null());
  EXPECT_EQ(body["vault"]["encap_dek_by_vault"], "");
  EXPECT_TRUE(body["vault_setting"]["vault_key_version"].is_null());
  EXPECT_EQ(body["vault_setting"]["auto_lock_timeout"], 5);

  RenameVaultRequest rename{"v", "enc", "gs", std::nullopt, "own-dek", std::nullopt, ""};
  auto rb = net.buildRenameParameters(rename, std::string("arg-dek"), std::nullopt);
  EXPECT_EQ(rb["vault"]["encap_meta_dek_by_user"], "arg-dek");
  EXPECT_FALSE(rb["vault"].contains("encap_meta_cipher_text_by_user"));
  EXPECT_FALSE(rb["vault"].contains("name_hashed"));
  EXPECT_EQ(rb["signing"], json::object());
  EXPECT_EQ(rb["vault_id"], "v");

  auto both = OBSyncNetworkService::buildSlotHashParameters({"g", "sh", "rsh", std::nullopt, "v"}, std::nullopt);
  EXPECT_EQ(both["filter"], (json{{"relative_slot_hash", "rsh"}, {"group_key_version", "g"}}));
  EXPECT_EQ(both["limit"], 1);
  EXPECT_FALSE(both.contains("options"));
  auto slot = OBSyncNetworkService::buildSlotHashParameters({"g", "sh", std::nullopt, std::nullopt, "v"},
                                                            VaultQueryOptions{false});
  EXPECT_EQ(slot["filter"], (json{{"slot_hash", "sh"}, {"group_key_version", "g"}}));
  EXPECT_EQ(slot["options"], (json{{"get_prev_encap_seed_encrypteds", false}}));
  auto byId = OBSyncNetworkService::buildSlotHashParameters({"g", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                                            std::nullopt);
  EXPECT_TRUE(byId["filter"]["vault_id"].is_null());

  auto list = OBSyncNetworkService::buildUserKeyListParameters("uk", 0, 20, std::nullopt);
  EXPECT_EQ(list, (json{{"filter", {{"user_key_version", "uk"}}}, {"offset", 0}, {"limit", 20}}));
  auto signedList = OBSyncNetworkService::buildUserKeyListParameters("uk", 0, 20, network::UserSigningObject{"m", "s", "k"});
  EXPECT_EQ(signedList["signing"], (json{{"message", "m"}, {"signature", "s"}, {"user_key_version", "k"}}));
}

TEST(OBSyncServiceTest, LoggingNamesTheOperationOnly) {
  RecordedLog log;
  Fixture f;
  (void)f.service.networkService().buildVaultParameters(VaultCreationRequest(std::nullopt, std::nullopt, "CREATE_VAULT",
                                                                             std::nullopt),
                                                        std::nullopt);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"\u2705 OBSync Vault: CREATE_VAULT - "});
}

TEST(OBSyncServiceTest, InactiveUserKeyPostsOnTheMainQueueWhateverTheStatus) {
  struct Row {
    long status;
    std::string body;
    int posts;
  };
  const std::vector<Row> rows{
      {404, R"({"error_code":"NOT_FOUND_USER_KEY_ACTIVE"})", 1},
      {500, R"({"error_code":"NOT_FOUND_USER_KEY_ACTIVE","status":"ERR"})", 1},
      {200, R"({"error_code":"NOT_FOUND_USER_KEY_ACTIVE"})", 1},  // undecodable: no "status"
      {404, "not json", 0},
      {404, R"(["NOT_FOUND_USER_KEY_ACTIVE"])", 0},
      {404, R"({"error_code":"not_found_user_key_active"})", 0},
      {200, R"({"status":"ERR","message":"","error_code":"NOT_FOUND_USER_KEY_ACTIVE"})", 0},  // decoded, no error
  };
  for (const auto& row : rows) {
    Fixture f;
    int posts = 0;
    auto observation = f.center.addObserver("userKeyExpired", [&](const Notification&) { ++posts; });
    f.pipeline->status = row.status;
    f.pipeline->body = row.body;
    auto r = f.service.pullListVaultsRequest("uk", 0, 10, std::nullopt, f.options);
    EXPECT_EQ(posts, 0) << "posted only from the main queue";
    f.main.drain();
    EXPECT_EQ(posts, row.posts) << row.status << " " << row.body;
    EXPECT_EQ(r.error.has_value(), row.posts == 1 || row.status != 200) << row.body;
  }
}

TEST(OBSyncServiceTest, AnswerRecordsOfTheNetworkService) {
  for (const char* s : {"ok", "OK", "Healthy", "hEaLtHy"}) EXPECT_TRUE((ServerStatusResponse{s, "t", {}}.isHealthy()));
  for (const char* s : {"", "okay", "unhealthy"}) EXPECT_FALSE((ServerStatusResponse{s, "t", {}}.isHealthy()));

  EXPECT_TRUE(json({{"status", "OK"}, {"message", ""}}).get<VaultListResponse>().vaultInfoList().empty());
  auto list = json{{"status", "OK"},
                   {"message", ""},
                   {"data", {{{"vault_setting", {{"id", "s"}, {"auto_lock_timeout", 1}, {"auto_sync", false},
                                                  {"cipher_point", "c"}, {"unlock_method", "u"}, {"vault_id", "v"},
                                                  {"action_after_unlock", "a"}}}}}}}
                  .get<VaultListResponse>();
  ASSERT_EQ(list.vaultInfoList().size(), 1u);
  EXPECT_EQ(list.vaultInfoList()[0], VaultResponseInfo{});
  EXPECT_NO_THROW((void)json({{"status", "OK"}, {"message", ""}}).get<VaultDeletionResponse>());
  EXPECT_ANY_THROW((void)json({{"status", "OK"}}).get<VaultDeletionResponse>());

  Fixture f;
  f.pipeline->body = R"({"status":"OK"})";
  auto r = f.service.deleteVault("v", f.options);
  EXPECT_FALSE(r.data);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), network::OBNetworkError::Kind::decodingError);
}

TEST(OBSyncServiceTest, SharedIsMadeOnceUnderConcurrentFirstUse) {
  std::vector<OBSyncService*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &OBSyncService::shared(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->baseURL(), OBSyncService::sharedBaseURL());
}
