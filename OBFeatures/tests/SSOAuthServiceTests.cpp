#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "OBFeatures/Auth/URLComponents.h"
#include "OBFeatures/tests/SSOTestSupport.h"

namespace ob::features {
namespace {

using network::RefreshTokenResult;
using namespace ob::features::test;
using ob::test::FakeResponse;
using Case = AuthenticationState::Case;

// RFC 7636, Appendix B.
TEST(SSOPKCETest, ChallengeMatchesRFC7636AppendixB) {
  EXPECT_EQ(SSOAuthService::generateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SSOPKCETest, VerifierAndStateHaveTheirAlphabets) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::set<char> seen;
  for (int i = 0; i < 40; ++i) {
    const std::string v = SSOAuthService::generateCodeVerifier();
    ASSERT_EQ(v.size(), 128u);
    for (char c : v) {
      ASSERT_NE(alphabet.find(c), std::string::npos);
      seen.insert(c);
    }
    const std::string challenge = SSOAuthService::generateCodeChallenge(v);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_of("+/="), std::string::npos);
    const std::string state = SSOAuthService::generateState();
    ASSERT_EQ(state.size(), 32u);
    EXPECT_EQ(state.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  // 5,120 draws reach every one of the 66 characters, the last ones included.
  EXPECT_EQ(seen.size(), 66u);
}

TEST(SSOLoginTest, AuthorizeURLHasItsItemsInOrderAndOpensTheBrowser) {
  SSOWorld w;
  auto s = w.make();
  s->startSSOLogin();
  ASSERT_EQ(w.browser.urls.size(), 1u);
  auto c = URLComponents::parse(w.browser.urls[0]);
  ASSERT_TRUE(c && c->queryItems);
  std::vector<std::string> names;
  for (auto& i : *c->queryItems) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope", "state",
                                             "code_challenge", "code_challenge_method", "resource"}));
  EXPECT_EQ(c->firstValue("response_type"), "code");
  EXPECT_EQ(c->firstValue("code_challenge_method"), "S256");
  EXPECT_EQ(c->firstValue("scope"), "openid profile email offline_access");
  EXPECT_TRUE(c->rest.ends_with("/v1/oauth/authorize"));
  const auto [verifier, state] = s->getStoredPKCEParameters();
  ASSERT_TRUE(verifier && state);
  EXPECT_EQ(c->firstValue("state"), *state);
  EXPECT_EQ(c->firstValue("code_challenge"), SSOAuthService::generateCodeChallenge(*verifier));
  EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::authenticating));

  s->startSSOLogin("openid", std::string("login"), std::string("de"));
  auto c2 = URLComponents::parse(w.browser.urls[1]);
  EXPECT_EQ(c2->queryItems->at(8).name, "prompt");
  EXPECT_EQ(c2->queryItems->at(9).name, "ui_locales");
}

TEST(SSOLoginTest, BrowserThatCannotStartFailsTheStart) {
  SSOWorld w;
  w.browser.succeed = false;
  auto s = w.make();
  s->startSSOLogin();
  EXPECT_EQ(s->authenticationState.value().value(), Case::failed);
  EXPECT_EQ(s->error.value()->rfind("Failed to start SSO login: ", 0), 0u);
  EXPECT_FALSE(s->isLoading.value());
}

struct CallbackCase {
  const char* name;
  std::vector<URLQueryItem> items;  // "STATE" is replaced by the stored state
  std::string expectedError;
};

TEST(SSOLoginTest, CallbacksThatDoNotFitFailWithoutCallingTheTokenEndpoint) {
  const std::vector<CallbackCase> cases{
      {"oauth error with code", {{"code", "c"}, {"state", "STATE"}, {"error", "access_denied"}}, "OAuth error: access_denied"},
      {"oauth error with description",
       {{"error", "access_denied"}, {"error_description", "User said no"}},
       "OAuth error: access_denied - User said no"},
      {"wrong state", {{"code", "c"}, {"state", "OTHER"}}, "Invalid state parameter - possible CSRF attack"},
      {"no state", {{"code", "c"}}, "Invalid state parameter - possible CSRF attack"},
      {"no code", {{"state", "STATE"}}, "No authorization code received"},
      {"empty list", {}, "No authorization code received"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SSOWorld w;
    auto s = w.make();
    s->startSSOLogin();
    const auto state = *s->getStoredPKCEParameters().second;
    auto items = tc.items;
    for (auto& i : items) {
      if (i.value == "STATE") i.value = state;
    }
    s->handleAuthorizationCallback("ombrix://auth", items);
    w.worker.drain();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState::failed(tc.expectedError));
    EXPECT_EQ(w.fake.requestCount("/api/v1/auth/token"), 0u);
    EXPECT_TRUE(s->getStoredPKCEParameters().first.has_value());  // a failed login keeps its items
  }
}

TEST(SSOLoginTest, CallbackWithoutLoginInFlightIsIgnored) {
  SSOWorld w;
  auto s = w.make();
  s->handleAuthorizationCallback("ombrix://auth", {{"code", "c"}, {"state", "x"}});
  EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::unauthenticated));
  EXPECT_FALSE(s->error.value().has_value());
}

// A whole sign-in through the router's notification: exchange, tokens in the store, PKCE
// items gone, and a fresh account (no seed, no keys) ends authenticated.
TEST(SSOLoginTest, CallbackAfterRestartExchangesTheCodeAndSignsIn) {
  SSOWorld w;
  const std::string access = makeJwt(validClaims(4e9));
  w.fake.respond("/api/v1/auth/token", FakeResponse::json(200, tokenBody(access, "refresh-1")));
  std::string state;
  {
    auto first = w.make();
    first->startSSOLogin();
    state = *first->getStoredPKCEParameters().second;
  }
  auto s = w.make();  // a restarted application: only the keychain remembers the login
  s->startObservingCallbacks();
  SSOCallbackHandler router("ombrix", &w.center);
  router.handleSSOCallback("ombrix://auth?code=the-code&state=" + state);
  w.mainQueue.drain();
  w.worker.drain();
  EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::authenticated));
  EXPECT_EQ(w.item(SSOItem::accessToken), access);
  EXPECT_EQ(w.item(SSOItem::refreshToken), "refresh-1");
  EXPECT_FALSE(w.item(SSOItem::codeVerifier).has_value());
  EXPECT_FALSE(w.item(SSOItem::oauthState).has_value());
  ASSERT_EQ(w.fake.requestCount("/api/v1/auth/token"), 1u);
  auto body = nlohmann::json::parse(w.fake.requests("/api/v1/auth/token")[0].body);
  EXPECT_EQ(body["code"], "the-code");
  EXPECT_EQ(body["redirect_uri"], "ombrix://auth");
  EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 128u);
  EXPECT_TRUE(s->isAuthenticated());
  EXPECT_EQ(s->tokens.value()->refreshToken, "refresh-1");
}

TEST(SSOLoginTest, ExchangeFailureTakesItsReasonFromTheBody) {
  struct Row {
    nlohmann::json body;
    std::string text;
  };
  const std::vector<Row> rows{
      {{{"status", "BAD_REQUEST"}, {"message", "nope"}}, "Token exchange failed (400): BAD_REQUEST"},
      {{{"status", "BAD_REQUEST"}, {"message", "nope"}, {"error_code", "INVALID_GRANT"}},
       "Token exchange failed (400): INVALID_GRANT"},
  };
  for (const auto& row : rows) {
    SSOWorld w;
    w.fake.respond("/api/v1/auth/token", FakeResponse::json(400, row.body));
    auto s = w.make();
    s->startSSOLogin();
    s->handleAuthorizationCallback("ombrix://auth", {{"code", "c"}, {"state", *s->getStoredPKCEParameters().second}});
    w.worker.drain();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState::failed(row.text));
  }
}

// Mended: a token store that cannot be written stops the flow before the user steps.
TEST(SSOLoginTest, FailedTokenStoreStopsTheFlow) {
  SSOWorld w;
  w.fake.respond("/api/v1/auth/token", FakeResponse::json(200, tokenBody(makeJwt(validClaims(4e9)), "r")));
  auto s = w.make();
  s->startSSOLogin();
  const auto state = *s->getStoredPKCEParameters().second;
  w.store->failWrites(-25300);
  s->handleAuthorizationCallback("ombrix://auth", {{"code", "c"}, {"state", state}});
  w.worker.drain();
  EXPECT_EQ(s->authenticationState.value(), AuthenticationState::failed("Failed to store authentication tokens"));
  EXPECT_EQ(w.users->saved, 0);
}

struct ContinuationWorld : SSOWorld {
  std::shared_ptr<SSOAuthService> signedIn() {
    storeTokens(makeJwt(validClaims(4e9)), "r");
    return make();
  }
};

// Mended: stale local data and the seed go only after an explicit yes.
TEST(SSOContinuationTest, LocalDataIsDeletedOnlyAfterAnExplicitYes) {
  {
    ContinuationWorld w;  // stored seed, no keys on the server: fresh account with stale data
    w.users->seed = "pk";
    w.users->folderExists = true;
    auto s = w.signedIn();
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState::failed(SSOAuthService::localDataNeedsConfirmation));
    EXPECT_EQ(w.users->seedsRemoved, 0);
    EXPECT_EQ(w.users->foldersDeleted, 0);
  }
  {
    ContinuationWorld w;
    w.users->seed = "pk";
    w.users->folderExists = true;
    auto s = w.signedIn();
    s->setOnConfirmDeleteLocalData([](const std::string&) { return false; });
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::unauthenticated));  // logged out
    EXPECT_EQ(w.users->seedsRemoved, 0);
    EXPECT_FALSE(w.item(SSOItem::accessToken).has_value());
  }
  {
    ContinuationWorld w;
    w.users->seed = "pk";
    w.users->folderExists = true;
    auto s = w.signedIn();
    s->setOnConfirmDeleteLocalData([](const std::string&) { return true; });
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::authenticated));
    EXPECT_EQ(w.users->seedsRemoved, 1);
    EXPECT_EQ(w.users->foldersDeleted, 1);
    ASSERT_EQ(w.users->removedConfigs.size(), 1u);
    EXPECT_EQ(w.users->removedConfigs[0].size(), 64u);
  }
}

TEST(SSOContinuationTest, OutcomesOfTheKeyAndPinChecks) {
  {
    ContinuationWorld w;  // newest key matches the seed, PIN usable
    w.users->seed = "pk";
    w.users->keys.keys = std::vector<UserKeyData>{keyWith("pk")};
    auto s = w.signedIn();
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::confirmUserPin));
    EXPECT_EQ(w.users->saved, 1);
  }
  {
    ContinuationWorld w;  // key does not match: import, after the user agreed to clear
    w.users->seed = "pk";
    w.users->keys.keys = std::vector<UserKeyData>{keyWith("other")};
    auto s = w.signedIn();
    s->setOnConfirmDeleteLocalData([](const std::string&) { return true; });
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::importUserRecoveryKey));
    EXPECT_EQ(w.users->seedsRemoved, 1);
  }
  {
    // Mended: a PIN policy that cannot read is an error: nothing is deleted.
    ContinuationWorld w;
    w.users->seed = "pk";
    w.users->folderExists = true;
    w.users->keys.keys = std::vector<UserKeyData>{keyWith("pk")};
    w.policy->throws = true;
    auto s = w.signedIn();
    s->setOnConfirmDeleteLocalData([](const std::string&) { return true; });
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value().value(), Case::failed);
    EXPECT_EQ(w.users->seedsRemoved, 0);
    EXPECT_EQ(w.users->foldersDeleted, 0);
  }
  {
    ContinuationWorld w;  // readable "no PIN": unusable, cleared after a yes, import
    w.users->seed = "pk";
    w.users->keys.keys = std::vector<UserKeyData>{keyWith("pk")};
    w.policy->usable = false;
    auto s = w.signedIn();
    s->setOnConfirmDeleteLocalData([](const std::string&) { return true; });
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::importUserRecoveryKey));
    EXPECT_EQ(w.users->seedsRemoved, 1);
  }
  for (bool fresh : {true, false}) {
    // Mended: a user that could not be saved ends the flow; it never signs in over a missing
    // or half-written user database.
    ContinuationWorld w;
    w.users->saveThrows = true;
    if (!fresh) {
      w.users->seed = "pk";
      w.users->keys.keys = std::vector<UserKeyData>{keyWith("pk")};
    }
    auto s = w.signedIn();
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState::failed(SSOAuthService::savingUserFailed))
        << (fresh ? "fresh account" : "returning user");
  }
  {
    ContinuationWorld w;
    w.users->fetch = {false, std::string("IDP_USERINFO_FAILED")};
    auto s = w.signedIn();
    s->resumeAfterUserKeyReset();
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState::failed("IDP_USERINFO_FAILED"));
  }
}

// MARK: - Tokens

TEST(SSOTokenTest, RefreshClassificationFollowsItsRows) {
  using K = network::OBNetworkError::Kind;
  struct Row {
    const char* name;
    std::optional<network::OBNetworkError> error;
    std::int64_t status;
    std::optional<std::string> body;
    RefreshTokenResult expected;
  };
  auto client = [](std::int64_t c) { return network::OBNetworkError::clientError(c); };
  const std::vector<Row> rows{
      {"401 beats a harmless error_code", client(401), 401, R"({"error_code":"SOMETHING"})", RefreshTokenResult::terminalFailure},
      {"error_code INVALID_SESSION", client(400), 400, R"({"error_code":"X_INVALID_SESSION"})", RefreshTokenResult::terminalFailure},
      {"error_code UNAUTHORIZED", client(400), 400, R"({"error_code":"UNAUTHORIZED"})", RefreshTokenResult::terminalFailure},
      {"error_code INVALID_REFRESH_TOKEN", client(400), 400, R"({"error_code":"INVALID_REFRESH_TOKEN"})", RefreshTokenResult::terminalFailure},
      {"lower-case error_code is not terminal", client(400), 400, R"({"error_code":"invalid_session"})", RefreshTokenResult::retryableFailure},
      {"error Invalid_Grant in mixed case", client(400), 400, R"({"error":"Invalid_Grant"})", RefreshTokenResult::terminalFailure},
      {"error invalid_token", client(400), 400, R"({"error":"invalid_token"})", RefreshTokenResult::terminalFailure},
      {"non-JSON body falls through", client(400), 400, "not json", RefreshTokenResult::retryableFailure},
      {"server error kind", network::OBNetworkError::serverError(502), 502, std::nullopt, RefreshTokenResult::retryableFailure},
      {"timeout without status", network::OBNetworkError(K::timeout), 0, std::nullopt, RefreshTokenResult::retryableFailure},
      {"no connection", network::OBNetworkError(K::noInternetConnection), 0, std::nullopt, RefreshTokenResult::retryableFailure},
      {"unauthorized kind with 403", network::OBNetworkError(K::unauthorized), 403, std::nullopt, RefreshTokenResult::terminalFailure},
      {"decoding error with 503", network::OBNetworkError::decodingError("x"), 503, std::nullopt, RefreshTokenResult::retryableFailure},
      {"forbidden 403", network::OBNetworkError(K::forbidden), 403, std::nullopt, RefreshTokenResult::retryableFailure},
      {"unknown status", network::OBNetworkError::unknown("x"), 302, std::nullopt, RefreshTokenResult::retryableFailure},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<Bytes> data;
    if (r.body) data = Bytes(r.body->begin(), r.body->end());
    network::OBErrorDetail detail(*r.error, r.status ? std::optional<std::int64_t>(r.status) : std::nullopt, data);
    EXPECT_EQ(SSOAuthService::classifyRefreshFailure(detail, r.status), r.expected);
  }
}

TEST(SSOTokenTest, RefreshStoresTheRotatedPairAndKeepsTokensOnBadAnswers) {
  {
    SSOWorld w;
    w.storeTokens("old-access", "old-refresh");
    w.fake.respond("/api/v1/auth/refresh-token", FakeResponse::json(200, tokenBody("new-access", "new-refresh")));
    auto s = w.make();
    EXPECT_EQ(s->refreshAccessToken(), RefreshTokenResult::success);
    EXPECT_EQ(w.item(SSOItem::accessToken), "new-access");
    EXPECT_EQ(w.item(SSOItem::refreshToken), "new-refresh");
    auto body = nlohmann::json::parse(w.fake.requests("/api/v1/auth/refresh-token")[0].body);
    EXPECT_EQ(body, (nlohmann::json{{"client_id", "ombrix-desktop"}, {"refresh_token", "old-refresh"}}));
  }
  {
    // Mended: 200 with an empty "data" list keeps the old tokens and may be retried.
    SSOWorld w;
    w.storeTokens("old-access", "old-refresh");
    w.fake.respond("/api/v1/auth/refresh-token",
                   FakeResponse::json(200, {{"status", "OK"}, {"data", nlohmann::json::array()}, {"message", ""}}));
    auto s = w.make();
    EXPECT_EQ(s->refreshAccessToken(), RefreshTokenResult::retryableFailure);
    EXPECT_EQ(w.item(SSOItem::accessToken), "old-access");
    EXPECT_EQ(w.item(SSOItem::refreshToken), "old-refresh");
  }
  {
    // Mended: tokens that cannot be stored are a retryable failure, not a success.
    SSOWorld w;
    w.storeTokens("old-access", "old-refresh");
    w.fake.respond("/api/v1/auth/refresh-token", FakeResponse::json(200, tokenBody("new-access", "new-refresh")));
    auto s = w.make();
    w.store->failWrites(-25300);
    EXPECT_EQ(s->refreshAccessToken(), RefreshTokenResult::retryableFailure);
    w.store->failWrites(0);
    EXPECT_EQ(w.item(SSOItem::accessToken), "old-access");
  }
  {
    SSOWorld w;  // no refresh token: terminal without a call
    auto s = w.make();
    EXPECT_EQ(s->refreshAccessToken(), RefreshTokenResult::terminalFailure);
    EXPECT_EQ(w.fake.requestCount("/api/v1/auth/refresh-token"), 0u);
  }
  {
    SSOWorld w;  // refused connection
    w.storeTokens("a", "r");
    auto s = w.make();
    w.fake.stopListening();
    EXPECT_EQ(s->refreshAccessToken(), RefreshTokenResult::retryableFailure);
    EXPECT_EQ(w.item(SSOItem::refreshToken), "r");
  }
}

TEST(SSOTokenTest, ExpiryUsesTheClaimWithoutMargin) {
  SSOWorld w;
  const double now = std::chrono::duration<double>(w.clock.wallNow().time_since_epoch()).count();
  w.storeTokens(makeJwt(validClaims(now)), "r");
  auto s = w.make();
  EXPECT_FALSE(s->isAccessTokenExpired());
  w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(s->isAccessTokenExpired());
  EXPECT_EQ(s->getAccessTokenForRequest(false), makeJwt(validClaims(now)));  // no refresh asked
}

TEST(SSOTokenTest, AccessTokenWithNeitherTokenStoredMakesNoCall) {
  SSOWorld w;
  auto s = w.make();
  EXPECT_FALSE(s->getAccessTokenForRequest(true).has_value());
  EXPECT_EQ(w.fake.requestCount("/api/v1/auth/refresh-token"), 0u);
}

// Two authenticated clients get a 401 at once: the rotating refresh token is spent once.
TEST(SSOTokenTest, ConcurrentUnauthorizedAnswersShareOneRefresh) {
  SSOWorld w;
  w.storeTokens(makeJwt(validClaims(4e9)), "refresh-1");
  FakeResponse slowRefresh = FakeResponse::json(200, tokenBody(makeJwt(validClaims(4e9, "user-1")), "refresh-2"));
  slowRefresh.delay = std::chrono::milliseconds(400);
  w.fake.script("/api/v1/auth/refresh-token", {slowRefresh, FakeResponse::json(401, {{"error_code", "INVALID_REFRESH_TOKEN"}})});
  w.fake.script("/data", {FakeResponse::json(401, {{"status", "UNAUTHORIZED"}}), FakeResponse::json(401, {{"status", "UNAUTHORIZED"}}),
                          FakeResponse::json(200, {{"ok", true}}), FakeResponse::json(200, {{"ok", true}})});
  auto s = w.make();
  auto a = network::OBNetwork::withAuthentication(s, w.deps());
  auto b = network::OBNetwork::withAuthentication(s, w.deps());
  std::optional<network::OBNetworkResponse<nlohmann::json>> ra, rb;
  std::thread ta([&] { ra.emplace(a->get<nlohmann::json>(w.fake.url("/data"))); });
  std::thread tb([&] { rb.emplace(b->get<nlohmann::json>(w.fake.url("/data"))); });
  ta.join();
  tb.join();
  EXPECT_EQ(w.fake.requestCount("/api/v1/auth/refresh-token"), 1u);
  EXPECT_TRUE(ra->isSuccess());
  EXPECT_TRUE(rb->isSuccess());
  EXPECT_EQ(w.item(SSOItem::refreshToken), "refresh-2");
}

TEST(SSOTokenTest, LogoutRevokesThenDeletesEveryItem) {
  for (bool serverUp : {true, false}) {
    SSOWorld w;
    w.storeTokens("access-1", "refresh-1");
    w.keychain->writeString("v", SSOItem::codeVerifier, security::OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
    w.fake.respond("/api/v1/auth/revoke-token", FakeResponse::json(200, {{"status", "OK"}, {"message", "revoked"}}));
    auto s = w.make();
    if (!serverUp) w.fake.stopListening();
    s->logout();
    for (const char* k : {SSOItem::accessToken, SSOItem::refreshToken, SSOItem::idToken, SSOItem::codeVerifier,
                          SSOItem::oauthState}) {
      EXPECT_FALSE(w.item(k).has_value()) << k;
    }
    EXPECT_EQ(s->authenticationState.value(), AuthenticationState(Case::unauthenticated));
    EXPECT_EQ(w.users->sessionsCleared, 1);
    if (serverUp) {
      auto req = w.fake.requests("/api/v1/auth/revoke-token");
      ASSERT_EQ(req.size(), 1u);
      EXPECT_EQ(req[0].header("Authorization"), "Bearer access-1");
      EXPECT_EQ(req[0].header("X-Refresh-Token"), "refresh-1");
      EXPECT_TRUE(req[0].body.empty());
    }
  }
}

TEST(SSOTokenTest, MigrationMovesLegacyItemsOnlyWhenTheSharedOneIsEmpty) {
  SSOWorld w;
  using A = security::OBKeychainAccessibility;
  w.legacyKeychain->writeString("legacy-access", "com.ombrix.app_sso_access_token", A::whenUnlocked);
  w.legacyKeychain->writeString("legacy-refresh", "com.ombrix.app_sso_refresh_token", A::whenUnlocked);
  w.keychain->writeString("shared-refresh", SSOItem::refreshToken, A::whenUnlocked);
  auto s = w.make();
  EXPECT_EQ(w.item(SSOItem::accessToken), "legacy-access");
  EXPECT_FALSE(w.legacyKeychain->readString("com.ombrix.app_sso_access_token").has_value());
  EXPECT_EQ(w.item(SSOItem::refreshToken), "shared-refresh");
  EXPECT_EQ(w.legacyKeychain->readString("com.ombrix.app_sso_refresh_token"), "legacy-refresh");
  auto item = w.store->read({"com.ombrix.sso-shared", std::string(SSOItem::refreshToken), std::nullopt});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->attributes.accessibility, security::platformValue(A::afterFirstUnlockThisDeviceOnly));
}

TEST(SSORecordsTest, TokenResponseDecodingIsStrictAndEmptyDataGivesBearer) {
  auto r = nlohmann::json::parse(R"({"status":"OK","data":[],"message":""})").get<TokenResponse>();
  auto t = AuthTokens::from(r);
  EXPECT_EQ(t.accessToken, "");
  EXPECT_EQ(t.tokenType, "Bearer");
  EXPECT_FALSE(t.refreshToken.has_value());
  EXPECT_THROW(nlohmann::json::parse(R"({"status":"OK","data":[{"access_token":"a"}],"message":""})").get<TokenResponse>(),
               std::exception);
  EXPECT_THROW(nlohmann::json::parse(R"({"status":"OK","message":""})").get<TokenResponse>(), std::exception);
}

// MARK: - Callback routing

TEST(SSOCallbackHandlerTest, RoutesToInterceptorsOnceAndBroadcastsSignIn) {
  NotificationCenter center;
  SSOCallbackHandler router("ombrix", &center);
  std::vector<SSOCallbackPayload> posted;
  auto obs = center.addObserver(SSONotification::ssoCallbackReceived, [&](const Notification& n) {
    posted.push_back(*n.payloadAs<SSOCallbackPayload>());
  });
  int intercepted = 0;
  router.registerInterceptor("S1", [&](const std::vector<URLQueryItem>& items) {
    ++intercepted;
    EXPECT_EQ(items.size(), 2u);
  });
  router.handleSSOCallback("ombrix://auth?code=c&state=S1");  // goes to the step-up flow
  EXPECT_EQ(intercepted, 1);
  EXPECT_TRUE(posted.empty());
  router.handleSSOCallback("ombrix://step-up?code=c&state=S1");  // flow gone: dropped
  EXPECT_TRUE(posted.empty());
  router.handleSSOCallback("ombrix://auth?code=c&state=S1");  // now broadcast
  ASSERT_EQ(posted.size(), 1u);
  router.handleSSOCallback("ombrix://auth?");  // empty list: broadcast
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[1].queryItems.empty());
  for (const char* bad : {"ombrix://auth", "other://auth?code=c", "ombrix://evil?code=c", "OMBRIX://auth?code=c",
                          "ombrix://auth@evil?code=c"}) {
    router.handleSSOCallback(bad);
  }
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_EQ(intercepted, 1);
}

TEST(URLComponentsTest, QueryItemsRoundTripAndMalformedEscapesAreRefused) {
  auto c = URLComponents::parse("https://h.test/p?a=1%26b&b&c=%E2%9C%93+x");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->queryItems->size(), 3u);
  EXPECT_EQ(c->queryItems->at(0), (URLQueryItem{"a", "1&b"}));
  EXPECT_EQ(c->queryItems->at(1), (URLQueryItem{"b", std::nullopt}));
  EXPECT_EQ(c->queryItems->at(2).value, "✓ x");
  EXPECT_EQ(URLComponents::parse(c->string())->queryItems, c->queryItems);
  EXPECT_FALSE(URLComponents::parse("https://h.test/?a=%G1"));
  EXPECT_FALSE(URLComponents::parse("https://h.test/?a=%4"));
  EXPECT_FALSE(URLComponents::parse("no scheme here"));
}

}  // namespace
}  // namespace ob::features
