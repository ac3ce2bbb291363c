#include "devserver/tests/TestClient.h"

#include <gtest/gtest.h>

namespace ob::devserver::test {
namespace {

using testing::DevServerProcess;

class DevServerCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new DevServerProcess({"--auto-sign-in", "--dev-admin"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static std::string url(const std::string& path) { return server->baseUrl() + path; }
  static DevServerProcess* server;
};
DevServerProcess* DevServerCore::server = nullptr;

TEST_F(DevServerCore, HealthAndStatusAnswerWithoutSignIn) {
  EXPECT_EQ(http("GET", url("/")).status, 200);
  EXPECT_EQ(http("GET", url("/desktop/v1/health")).status, 200);
  EXPECT_EQ(http("HEAD", url("/desktop/v1/health")).status, 200);
  // The client joins "/" and a base path that starts with "/": repeated slashes collapse.
  EXPECT_EQ(http("GET", url("//desktop/v1//health")).status, 200);
  auto status = http("GET", url("/desktop/v1/status")).js();
  EXPECT_EQ(status["status"], "ok");
  EXPECT_TRUE(status["timestamp"].is_string());
  EXPECT_TRUE(status["version"].is_string());
}

TEST_F(DevServerCore, ProfileListsWorkspacesWithTheBasicFeature) {
  Session alice(server->baseUrl());
  auto me = http("GET", url("/desktop/v1/me"), "", alice.headers(false)).js();
  ASSERT_EQ(me["status"], "OK");
  const auto& user = me["data"][0];
  EXPECT_EQ(user["email"], "alice@example.test");
  ASSERT_EQ(user["workspaces"].size(), 2u);
  EXPECT_EQ(user["workspaces"][0]["organization_id"], user["workspaces"][1]["organization_id"]);
  for (const auto& ws : user["workspaces"]) {
    EXPECT_EQ(ws["features"][0], "feature:app:ombrix:om_basic");
    for (const char* key : {"workspace_id", "workspace_code", "organization_id", "status", "name"}) {
      EXPECT_TRUE(ws[key].is_string()) << key;
    }
  }
}

TEST_F(DevServerCore, BadRequestsGetErrorBodiesAndTheServiceKeepsAnswering) {
  Session alice(server->baseUrl());
  Session bob(server->baseUrl(), "bob@example.test", "device-b");
  auto base = alice.headers(false);
  auto with = [&](std::vector<std::string> h, std::vector<std::string> more) {
    h.insert(h.end(), more.begin(), more.end());
    return h;
  };
  const std::string big(2 << 20, 'x');
  struct Case {
    const char* name;
    std::string method, path, body;
    std::vector<std::string> headers;
    long status;
    std::string code;
  } cases[] = {
      {"no token", "GET", "/desktop/v1/me", "", {"X-Device-Info: {\"di\":\"d\",\"ii\":\"i\"}"}, 401, "UNAUTHORIZED"},
      {"forged token", "GET", "/desktop/v1/me", "",
       {"Authorization: Bearer a.b.c", "X-Device-Info: {\"di\":\"d\",\"ii\":\"i\"}"}, 401, "UNAUTHORIZED"},
      {"no device info", "GET", "/desktop/v1/me", "", {"Authorization: Bearer " + alice.tokens.access}, 403,
       "INVALID_SOURCE"},
      {"device info without ii", "GET", "/desktop/v1/me", "",
       {"Authorization: Bearer " + alice.tokens.access, "X-Device-Info: {\"di\":\"d\"}"}, 403, "INVALID_SOURCE"},
      {"foreign workspace", "QUERY", "/desktop/v1/my-setting", "{}", with(base, {"X-Workspace-ID: ffffffffffffffffffffffff"}),
       403, "INVALID_WORKSPACE"},
      {"foreign organisation", "QUERY", "/desktop/v1/my-setting", "{}",
       with(base, {"X-Workspace-ID: " + alice.workspace, "X-Organization-ID: ffffffffffffffffffffffff"}), 403,
       "INVALID_ORGANIZATION"},
      {"malformed JSON", "POST", "/desktop/v1/auth/token", "{\"client_id\":", {"Content-Type: application/json"}, 400,
       "INVALID_INPUT"},
      {"missing field", "POST", "/desktop/v1/auth/token", "{\"client_id\":\"ombrix-desktop\"}", {}, 400,
       "FIELD_REQUIRED"},
      {"integer sent as text", "QUERY", "/desktop/v1/user-keys",
       R"({"filter":{"user_id":"x","status":"ACTIVE"},"offset":"0","limit":10,"options":{},"sort":{}})", base, 400,
       "INVALID_INPUT"},
      {"deeply nested JSON", "POST", "/desktop/v1/auth/token", std::string(200000, '['), {}, 400, "INVALID_INPUT"},
      {"oversize body", "POST", "/desktop/v1/auth/token", big, {}, 413, "PAYLOAD_TOO_LARGE"},
      {"unknown route", "GET", "/desktop/v1/no-such-thing", "", base, 404, "NOT_FOUND"},
      {"wrong method", "DELETE", "/desktop/v1/me", "", base, 405, "METHOD_NOT_ALLOWED"},
  };
  for (const auto& c : cases) {
    auto r = http(c.method, url(c.path), c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    auto j = r.js();
    EXPECT_EQ(j["status"], "ERROR") << c.name;
    EXPECT_EQ(j["error_code"], c.code) << c.name;
    EXPECT_TRUE(j["message"].is_string()) << c.name;
  }
  // Bob's workspace list differs from Alice's second workspace: using it is refused.
  auto foreign = http("QUERY", url("/desktop/v1/my-setting"), "{}", with(bob.headers(false), {"X-Workspace-ID: " + alice.workspaces[1]}));
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(http("GET", url("/desktop/v1/health")).status, 200);
  EXPECT_EQ(http("GET", url("/desktop/v1/me"), "", alice.headers(false)).status, 200);
}

TEST_F(DevServerCore, AuthorizeRefusesUnknownClientsAndRedirectsWithoutRedirecting) {
  const std::string common = "&response_type=code&scope=openid&state=s&code_challenge=" + std::string(kRfcChallenge) +
                             "&code_challenge_method=S256";
  auto badRedirect = http("GET", url("/v1/oauth/authorize?client_id=ombrix-desktop&redirect_uri=https%3A%2F%2Fevil.example" + common));
  EXPECT_EQ(badRedirect.status, 400);
  EXPECT_EQ(badRedirect.headers.count("location"), 0u);
  auto badClient = http("GET", url("/v1/oauth/authorize?client_id=other&redirect_uri=ombrix%3A%2F%2Fauth" + common));
  EXPECT_EQ(badClient.status, 400);
  EXPECT_EQ(badClient.headers.count("location"), 0u);
  // A plain challenge method goes back to the (allowed) redirect as an OAuth error.
  auto plain = http("GET", url("/v1/oauth/authorize?client_id=ombrix-desktop&redirect_uri=ombrix%3A%2F%2Fauth&response_type=code"
                               "&state=s&code_challenge=abc&code_challenge_method=plain"));
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(queryValue(plain.headers["location"], "error"), "invalid_request");
  EXPECT_EQ(queryValue(plain.headers["location"], "state"), "s");
}

TEST_F(DevServerCore, PkceExchangeChecksVerifierAndCodeUse) {
  Session alice(server->baseUrl());
  auto exchange = [&](const std::string& code, const std::string& verifier,
                      const std::string& redirect = "ombrix://auth") {
    return http("POST", url("/desktop/v1/auth/token"),
                json{{"client_id", "ombrix-desktop"}, {"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirect}}.dump());
  };
  // RFC 7636 appendix B: the challenge of this verifier is accepted.
  std::string code = alice.authorize("alice@example.test");
  auto ok = exchange(code, kRfcVerifier);
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto tokens = ok.js();
  EXPECT_EQ(tokens["status"], "OK");
  EXPECT_EQ(tokens["data"][0]["token_type"], "Bearer");
  EXPECT_TRUE(tokens["data"][0]["expires_in"].is_number_integer());
  EXPECT_TRUE(tokens["message"].is_string());
  // The token carries the ten claims.
  std::string access = tokens["data"][0]["access_token"], payload;
  auto d1 = access.find('.'), d2 = access.rfind('.');
  ASSERT_TRUE(base64UrlDecode(access.substr(d1 + 1, d2 - d1 - 1), payload));
  auto claims = json::parse(payload);
  for (const char* key : {"iss", "sub", "jti", "client_id", "scope", "sid"}) EXPECT_TRUE(claims[key].is_string()) << key;
  EXPECT_TRUE(claims["aud"].is_array());
  EXPECT_EQ(claims["type"], "token");
  EXPECT_GT(claims["exp"].get<int64_t>(), claims["iat"].get<int64_t>());

  // Single use: the same code again fails, and the session it started ends.
  auto again = exchange(code, kRfcVerifier);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.js()["error"], "invalid_grant");
  EXPECT_EQ(http("GET", url("/desktop/v1/me"), "",
                 {"Authorization: Bearer " + access, "X-Device-Info: {\"di\":\"d\",\"ii\":\"i\"}"}).status, 401);

  EXPECT_EQ(exchange(alice.authorize("alice@example.test"), std::string(kRfcVerifier) + "x").js()["error"], "invalid_grant");
  EXPECT_EQ(exchange(alice.authorize("alice@example.test"), kRfcVerifier, "ombrix://other").js()["error"], "invalid_grant");
  EXPECT_EQ(exchange("no-such-code", kRfcVerifier).status, 400);
}

TEST_F(DevServerCore, RefreshRotatesAndReuseRevokesTheFamily) {
  Session alice(server->baseUrl());
  auto refresh = [&](const std::string& token) {
    return http("POST", url("/desktop/v1/auth/refresh-token"),
                json{{"client_id", "ombrix-desktop"}, {"refresh_token", token}}.dump());
  };
  auto first = refresh(alice.tokens.refresh);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string rotated = first.js()["data"][0]["refresh_token"];
  const std::string access = first.js()["data"][0]["access_token"];
  EXPECT_NE(rotated, alice.tokens.refresh);
  auto meWith = [&](const std::string& token) {
    return http("GET", url("/desktop/v1/me"), "", {"Authorization: Bearer " + token, "X-Device-Info: {\"di\":\"d\",\"ii\":\"i\"}"});
  };
  EXPECT_EQ(meWith(access).status, 200);

  auto reuse = refresh(alice.tokens.refresh);
  EXPECT_EQ(reuse.status, 401);
  EXPECT_EQ(reuse.js()["error_code"], "INVALID_REFRESH_TOKEN");
  // The whole family is gone: the newest refresh token and its access token too.
  EXPECT_EQ(refresh(rotated).js()["error_code"], "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(meWith(access).status, 401);
}

TEST_F(DevServerCore, RevokeEndsTheSession) {
  Session alice(server->baseUrl());
  auto missing = http("POST", url("/desktop/v1/auth/revoke-token"), "", {"Authorization: Bearer " + alice.tokens.access});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(http("POST", url("/desktop/v1/auth/revoke-token"), "", {"X-Refresh-Token: " + alice.tokens.refresh}).status, 401);
  auto revoked = http("POST", url("/desktop/v1/auth/revoke-token"), "",
                      {"Authorization: Bearer " + alice.tokens.access, "X-Refresh-Token: " + alice.tokens.refresh});
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(revoked.js()["status"], "OK");
  EXPECT_TRUE(revoked.js()["message"].is_string());
  EXPECT_EQ(http("GET", url("/desktop/v1/me"), "", alice.headers(false)).status, 401);
  EXPECT_EQ(http("POST", url("/desktop/v1/auth/refresh-token"),
                 json{{"client_id", "ombrix-desktop"}, {"refresh_token", alice.tokens.refresh}}.dump()).status, 401);
}

TEST_F(DevServerCore, EachFaultKindApplies) {
  const std::string health = url("/desktop/v1/health");
  auto add = [&](const json& rule) {
    return http("POST", url("/_dev/faults"), rule.dump(), {"Content-Type: application/json"});
  };
  ASSERT_EQ(add({{"method", "GET"}, {"path", "/desktop/v1/heal*"}, {"count", 1}, {"status", 409},
                 {"body", {{"status", "ERROR"}, {"error_code", "ROTATION_IS_RUNNING"}, {"message", "busy"}}}}).status, 200);
  auto injected = http("GET", health);
  EXPECT_EQ(injected.status, 409);
  EXPECT_EQ(injected.js()["error_code"], "ROTATION_IS_RUNNING");
  EXPECT_EQ(http("GET", health).status, 200) << "a counted rule is used up";

  ASSERT_EQ(add({{"path", "/desktop/v1/health"}, {"count", 1}, {"drop", true}}).status, 200);
  auto dropped = http("GET", health);
  EXPECT_NE(dropped.curl, CURLE_OK);
  EXPECT_EQ(http("GET", health).status, 200);

  ASSERT_EQ(add({{"path", "/desktop/v1/health"}, {"count", 1}, {"delay_ms", 20}}).status, 200);
  EXPECT_EQ(http("GET", health).status, 200) << "a delayed request is still answered";

  ASSERT_EQ(add({{"path", "/desktop/v1/health"}, {"status", 503}}).status, 200);
  EXPECT_EQ(http("GET", health).status, 503);
  EXPECT_EQ(http("GET", health).status, 503) << "a rule without count stays";
  EXPECT_EQ(http("DELETE", url("/_dev/faults")).status, 200);
  EXPECT_EQ(http("GET", health).status, 200);

  EXPECT_EQ(add({{"path", "/x"}}).status, 400) << "a rule that does nothing is refused";
}

TEST_F(DevServerCore, SpoilingRulesLetTheHandlerAnswerAndChangeWhatGoesOut) {
  const std::string status = url("/desktop/v1/status");
  auto add = [&](const json& rule) {
    return http("POST", url("/_dev/faults"), rule.dump(), {"Content-Type: application/json"});
  };
  const auto whole = http("GET", status);
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), 10u);

  // A cut answer announces the whole length and ends after the given bytes.
  ASSERT_EQ(add({{"method", "GET"}, {"path", "/desktop/v1/status"}, {"count", 1}, {"cut_after_bytes", 10}}).status, 200);
  auto cut = http("GET", status);
  EXPECT_EQ(cut.curl, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, whole.body.substr(0, 10));
  EXPECT_EQ(cut.headers["content-length"], std::to_string(whole.body.size()));

  // Cut at nothing: headers only, then the connection ends.
  ASSERT_EQ(add({{"path", "/desktop/v1/status"}, {"count", 1}, {"cut_after_bytes", 0}}).status, 200);
  const auto empty = http("GET", status);
  EXPECT_NE(empty.curl, CURLE_OK);
  EXPECT_TRUE(empty.body.empty());

  // A cut past the end is no cut.
  ASSERT_EQ(add({{"path", "/desktop/v1/status"}, {"count", 1}, {"cut_after_bytes", 1 << 20}}).status, 200);
  EXPECT_EQ(http("GET", status).curl, CURLE_OK);

  // A corrupted answer keeps its status and length; its last byte differs.
  ASSERT_EQ(add({{"path", "/desktop/v1/status"}, {"count", 1}, {"corrupt", true}}).status, 200);
  const auto corrupt = http("GET", status);
  EXPECT_EQ(corrupt.curl, CURLE_OK);
  EXPECT_EQ(corrupt.status, 200);
  ASSERT_EQ(corrupt.body.size(), whole.body.size());
  EXPECT_EQ(corrupt.body.back(), static_cast<char>(~'}'));
  EXPECT_TRUE(corrupt.js().is_discarded());

  // With a status, the rule's own answer is the one spoiled.
  ASSERT_EQ(add({{"path", "/desktop/v1/status"}, {"count", 1}, {"status", 503}, {"cut_after_bytes", 5}}).status, 200);
  const auto cutError = http("GET", status);
  EXPECT_EQ(cutError.status, 503);
  EXPECT_EQ(cutError.body.size(), 5u);

  EXPECT_EQ(http("GET", status).body.size(), whole.body.size()) << "counted rules are used up";
  EXPECT_EQ(add({{"path", "/x"}, {"cut_after_bytes", -1}}).status, 400);
  EXPECT_EQ(add({{"path", "/x"}, {"corrupt", "yes"}}).status, 400);
  EXPECT_EQ(add({{"path", "/x"}, {"corrupt", false}}).status, 400) << "a rule that does nothing is refused";
}

TEST(DevServerProgram, RefusesANonLoopbackAddress) {
  EXPECT_THROW(DevServerProcess({"--listen", "0.0.0.0"}), std::runtime_error);
}

TEST(DevServerProgram, FaultsFileRulesApplyFromTheStart) {
  char pattern[] = "/tmp/ombrix-faults-XXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::string rules = R"([{"method": "GET", "path": "/desktop/v1/status", "count": 1, "status": 503}])";
  ASSERT_EQ(::write(fd, rules.data(), rules.size()), static_cast<ssize_t>(rules.size()));
  ::close(fd);
  DevServerProcess server({"--faults", pattern});
  EXPECT_EQ(http("GET", server.baseUrl() + "/desktop/v1/status").status, 503);
  EXPECT_EQ(http("GET", server.baseUrl() + "/desktop/v1/status").status, 200);
  ::unlink(pattern);
}

TEST(DevServerProgram, AdminRoutesNeedTheOption) {
  DevServerProcess server;
  EXPECT_EQ(http("POST", server.baseUrl() + "/_dev/clock", "{\"advance_seconds\":1}").status, 404);
}

TEST(DevServerProgram, IdentityPageEscapesEchoedParameters) {
  DevServerProcess server;
  auto page = http("GET", server.baseUrl() +
                              "/v1/oauth/authorize?client_id=ombrix-desktop&response_type=code&redirect_uri=ombrix%3A%2F%2Fauth"
                              "&state=%22%3E%3Cscript%3Ex%3C%2Fscript%3E&code_challenge=" + kRfcChallenge +
                              "&code_challenge_method=S256");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("alice@example.test"), std::string::npos);
  // Its form signs in a new user by e-mail.
  auto posted = http("POST", server.baseUrl() + "/v1/oauth/authorize",
                     "client_id=ombrix-desktop&response_type=code&redirect_uri=ombrix%3A%2F%2Fauth&state=s"
                     "&code_challenge=" + std::string(kRfcChallenge) + "&code_challenge_method=S256&email=carol%40example.test",
                     {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(posted.status, 302);
  EXPECT_FALSE(queryValue(posted.headers["location"], "code").empty());
}

class DevServerClock : public ::testing::Test {
 protected:
  DevServerProcess server{{"--auto-sign-in", "--dev-admin", "--access-token-seconds", "600"}};
};

TEST_F(DevServerClock, CodesAndAccessTokensExpireWithTheServiceClock) {
  Session alice(server.baseUrl());
  std::string code = alice.authorize("alice@example.test");
  ASSERT_EQ(advanceClock(server.baseUrl(), 61).status, 200);
  auto late = http("POST", server.baseUrl() + "/desktop/v1/auth/token",
                   json{{"client_id", "ombrix-desktop"}, {"code", code}, {"code_verifier", kRfcVerifier},
                        {"redirect_uri", "ombrix://auth"}}.dump());
  EXPECT_EQ(late.js()["error"], "invalid_grant");
  EXPECT_EQ(http("GET", server.baseUrl() + "/desktop/v1/me", "", alice.headers(false)).status, 200);
  ASSERT_EQ(advanceClock(server.baseUrl(), 600).status, 200);
  auto expired = http("GET", server.baseUrl() + "/desktop/v1/me", "", alice.headers(false));
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.js()["error_code"], "UNAUTHORIZED");
  // The refresh token still works and gives a fresh access token.
  auto fresh = http("POST", server.baseUrl() + "/desktop/v1/auth/refresh-token",
                    json{{"client_id", "ombrix-desktop"}, {"refresh_token", alice.tokens.refresh}}.dump());
  EXPECT_EQ(fresh.status, 200);
}

}  // namespace
}  // namespace ob::devserver::test

namespace ob::devserver::test {
namespace {

// Every JSON route answers wrong shapes with a 4xx error body, never 500, and keeps running.
TEST(DevServerRobustness, WrongShapesAreClientErrorsOnEveryRoute) {
  testing::DevServerProcess server({"--auto-sign-in"});
  Session alice(server.baseUrl());
  const std::vector<std::pair<std::string, std::string>> routes{
      {"POST", "/auth/token"}, {"POST", "/auth/refresh-token"}, {"QUERY", "/user-keys"}, {"POST", "/user-key"},
      {"QUERY", "/user-keys/search"}, {"QUERY", "/my-setting"}, {"PUT", "/my-setting"}, {"POST", "/user-key/self-reset"},
      {"POST", "/my-vault/gen-id"}, {"POST", "/my-vault/panic-all"}, {"PUT", "/my-vault/delete"}, {"POST", "/my-vault"},
      {"PUT", "/my-vault"}, {"PUT", "/my-vault/rename"}, {"QUERY", "/my-vault/by-user-key"}, {"QUERY", "/my-vault/by-hash"},
      {"POST", "/vault/delete"}, {"QUERY", "/my-vault/rotations"}, {"POST", "/my-vault/rotation"}, {"PUT", "/my-vault/rotation"},
      {"POST", "/manifest/draft"}, {"POST", "/upload/generate-url"}, {"PUT", "/manifest/submit"}, {"PUT", "/manifest/abort"},
      {"POST", "/manifest/by-parent"}, {"QUERY", "/manifest/by-version-change"}, {"QUERY", "/chunk/by-manifest"},
      {"QUERY", "/upload/content-hashes"}, {"QUERY", "/sync-status/by-vault"}, {"POST", "/key-exchange"}, {"PUT", "/key-exchange"},
      {"QUERY", "/key-exchange/list"}, {"POST", "/data-exchange"}, {"PUT", "/data-exchange"}, {"QUERY", "/data-exchange/list"}};
  const std::vector<std::string> bodies{
      "", "null", "[]", "7", "\"text\"", "{}", "{\"filter\": []}", "{\"filter\": {\"vault_id\": 5}}",
      R"({"filter": {"vault_id": "v", "manifest_id": "m", "reason": "", "last_updated_time_gt": "x", "user_key_version": "k", "key_exchange_id": "k", "status": 3}, "offset": -1, "limit": 1e3, "signing": "s"})",
      R"({"vault": [], "vault_setting": 1, "user_setting": {"panic_mode_actions": [1]}, "signing": {"message": 1}, "status": "NEW", "id": {}})",
      "{\"client_id\": \"\\ud800\"}"};
  for (const auto& [method, path] : routes) {
    for (const auto& body : bodies) {
      auto r = http(method, server.baseUrl() + "/desktop/v1" + path, body, alice.headers());
      // Two listings have only optional filters: an object without them lists everything.
      const bool optionalFilters = path == "/my-vault/rotations" || path == "/key-exchange/list";
      if (optionalFilters && r.status == 200) continue;
      EXPECT_GE(r.status, 400) << method << " " << path << " " << body;
      EXPECT_LT(r.status, 500) << method << " " << path << " " << body << ": " << r.body;
      EXPECT_EQ(r.js()["status"], "ERROR") << method << " " << path << " " << body;
    }
  }
  EXPECT_TRUE(server.running());
  EXPECT_EQ(http("GET", server.baseUrl() + "/desktop/v1/health").status, 200);
}

}  // namespace
}  // namespace ob::devserver::test
