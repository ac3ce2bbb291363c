#include "devserver/tests/TestClient.h"

#include <gtest/gtest.h>

namespace ob::devserver::test {
namespace {

using testing::DevServerProcess;

class DevServerUser : public ::testing::Test {
 protected:
  DevServerProcess server{{"--auto-sign-in", "--dev-admin", "--self-reset-cooldown-seconds", "3600"}};
};

json keyBody(const std::string& publicKey, const std::string& version) {
  return json{{"device_id", "device-1"}, {"public_key", publicKey}, {"encap_algorithm", "ml-kem-768"},
              {"key_version", version}, {"signing_public_key", "c2lnbg=="}, {"status", "ACTIVE"}};
}

json keyQuery(const std::string& userId) {
  return json{{"filter", {{"user_id", userId}, {"status", "ACTIVE"}}}, {"offset", 0}, {"limit", 10},
              {"options", json::object()}, {"sort", {{"created_time", -1}}}};
}

TEST_F(DevServerUser, UserKeysAreStoredWhenTheirVersionIsTheDigestOfTheKey) {
  Session alice(server.baseUrl());
  auto none = alice.call("QUERY", "/user-keys", keyQuery(alice.userId));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.js()["error_code"], "NOT_FOUND");

  const std::string key = "cHVibGljLWtleQ==";
  auto wrong = alice.call("POST", "/user-key", keyBody(key, sha256Hex("other")));
  EXPECT_EQ(wrong.status, 400);
  auto submitted = alice.call("POST", "/user-key", keyBody(key, sha256Hex(key)));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  // Submitting the same key again is harmless and keeps one entry.
  ASSERT_EQ(alice.call("POST", "/user-key", keyBody(key, sha256Hex(key))).status, 200);

  auto keys = alice.call("QUERY", "/user-keys", keyQuery(alice.userId)).js();
  ASSERT_EQ(keys["data"].size(), 1u);
  const auto& k = keys["data"][0];
  EXPECT_EQ(k["public_key"], key);
  EXPECT_EQ(k["key_version"], sha256Hex(key));
  EXPECT_EQ(k["status"], "ACTIVE");
  EXPECT_EQ(k["user_id"], alice.userId);
  for (const char* field : {"id", "device_id", "created_time", "organization_id", "workspace_id"}) {
    EXPECT_TRUE(k[field].is_string()) << field;
  }
  EXPECT_EQ(alice.call("QUERY", "/user-keys", keyQuery("someone-else")).status, 403);

  Session bob(server.baseUrl(), "bob@example.test", "device-b");
  auto found = bob.call("QUERY", "/user-keys/search", json{{"filter", {{"email", "alice@example.test"}, {"status", "ACTIVE"}}}});
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.js()["data"][0]["email"], "alice@example.test");
  EXPECT_EQ(found.js()["data"][0]["key_version"], sha256Hex(key));
  EXPECT_EQ(bob.call("QUERY", "/user-keys/search", json{{"filter", {{"email", "nobody@example.test"}}}}).status, 404);
}

TEST_F(DevServerUser, SettingsCarryQuotaAndKeepPanicActionsAndGuides) {
  Session alice(server.baseUrl());
  json query{{"filter", json::object()}, {"options", {{"quota_info", true}}},
             {"signing", {{"message", "m"}, {"signature", "s"}, {"user_key_version", "v"}}}};
  auto unsigned_ = alice.call("QUERY", "/my-setting", json{{"filter", json::object()}});
  EXPECT_EQ(unsigned_.status, 400);
  auto settings = alice.call("QUERY", "/my-setting", query);
  ASSERT_EQ(settings.status, 200) << settings.body;
  auto data = settings.js()["data"][0];
  EXPECT_TRUE(data["quota_info"]["quota_size"].is_number_integer());
  EXPECT_EQ(data["quota_info"]["used_size"], 0);
  EXPECT_EQ(data["user_setting"]["workspace_id"], alice.workspace);
  EXPECT_TRUE(data["workspace_setting"]["auto_lock_timeout"].is_number_integer());

  auto update = alice.call("PUT", "/my-setting", json{{"user_setting", {{"panic_mode_actions", {"LOCK_VAULTS", "LOGOUT"}}}},
                                                      {"signing", query["signing"]}});
  ASSERT_EQ(update.status, 200) << update.body;
  EXPECT_EQ(update.js()["data"][0]["user_setting"]["panic_mode_actions"], json({"LOCK_VAULTS", "LOGOUT"}));
  auto after = alice.call("QUERY", "/my-setting", query).js()["data"][0];
  EXPECT_EQ(after["user_setting"]["panic_mode_actions"], json({"LOCK_VAULTS", "LOGOUT"}));
  EXPECT_EQ(alice.call("PUT", "/my-setting", json{{"user_setting", {{"panic_mode_actions", "LOGOUT"}}}, {"signing", query["signing"]}}).status, 400);
  EXPECT_EQ(alice.call("PUT", "/my-setting", json{{"user_setting", {{"panic_mode_actions", {"SELF_DESTRUCT"}}}}, {"signing", query["signing"]}}).status, 400);

  auto guide = http("POST", server.baseUrl() + "/bff-client/v1/my-setting/guideline/complete",
                    json{{"guideline_type", "Quickstart"}}.dump(), alice.headers());
  ASSERT_EQ(guide.status, 200) << guide.body;
  EXPECT_EQ(guide.js()["data"][0]["completed_guidelines"], json({"Quickstart"}));
  auto queried = http("POST", server.baseUrl() + "/bff-client/v1/my-setting/guideline/complete",
                      json{{"guideline_type", "QUERY"}}.dump(), alice.headers());
  EXPECT_EQ(queried.js()["data"][0]["completed_guidelines"], json({"Quickstart"}));
}

TEST_F(DevServerUser, RecoveryRequestsCanBeCancelledOnce) {
  Session alice(server.baseUrl());
  EXPECT_EQ(alice.call("POST", "/user-key/forgot-recovery-key", json::object()).js()["status"], "OK");
  EXPECT_EQ(alice.call("PUT", "/user-key/forgot-recovery-key/cancel", json::object()).status, 200);
  EXPECT_EQ(alice.call("PUT", "/user-key/forgot-recovery-key/cancel", json::object()).status, 404);
}

// Signs in again through the step-up redirect with the self-reset scope.
std::string stepUpToken(const std::string& base) {
  auto r = http("GET", base + "/v1/oauth/authorize?client_id=ombrix-desktop&response_type=code"
                              "&redirect_uri=ombrix%3A%2F%2Fstep-up&scope=openid%20profile%20email%20https%3A%2F%2Fapi.ombrix.example%2Fuser_key.self_reset"
                              "&state=stepup_1&code_challenge=" + std::string(kRfcChallenge) +
                              "&code_challenge_method=S256&login_hint=alice@example.test");
  EXPECT_EQ(r.status, 302);
  auto t = http("POST", base + "/desktop/v1/auth/token",
                json{{"client_id", "ombrix-desktop"}, {"code", queryValue(r.headers["location"], "code")},
                     {"code_verifier", kRfcVerifier}, {"redirect_uri", "ombrix://step-up"}}.dump());
  EXPECT_EQ(t.status, 200) << t.body;
  return t.js()["data"][0]["access_token"];
}

TEST_F(DevServerUser, SelfResetNeedsAFreshSingleUseStepUpToken) {
  Session alice(server.baseUrl());
  const std::string key = "a2V5";
  ASSERT_EQ(alice.call("POST", "/user-key", keyBody(key, sha256Hex(key))).status, 200);
  auto reset = [&](const std::string& token) {
    return http("POST", server.baseUrl() + "/desktop/v1/user-key/self-reset", "{}",
                {"Authorization: Bearer " + token, "X-Device-Info: {\"di\":\"device-1\",\"ii\":\"i\"}"});
  };
  EXPECT_EQ(reset(alice.tokens.access).js()["error_code"], "STEP_UP_REQUIRED") << "a session token is no step-up proof";

  std::string stale = stepUpToken(server.baseUrl());
  ASSERT_EQ(advanceClock(server.baseUrl(), 301).status, 200);
  EXPECT_EQ(reset(stale).js()["error_code"], "STEP_UP_TOKEN_STALE");

  std::string token = stepUpToken(server.baseUrl());
  auto ok = reset(token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.js()["status"], "OK");
  EXPECT_EQ(alice.call("QUERY", "/user-keys", keyQuery(alice.userId)).status, 404) << "the old key is no longer active";
  EXPECT_EQ(reset(token).js()["error_code"], "STEP_UP_TOKEN_USED");
  EXPECT_EQ(reset(stepUpToken(server.baseUrl())).js()["error_code"], "SELF_RESET_COOLDOWN");
}

}  // namespace
}  // namespace ob::devserver::test
