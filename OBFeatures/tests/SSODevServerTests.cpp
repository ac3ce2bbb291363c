#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "OBFeatures/Auth/SSOCallbackListener.h"
#include "OBFeatures/Session/PanicSettingService.h"
#include "OBFeatures/Session/UserInfoParser.h"
#include "OBFeatures/tests/SSOTestSupport.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/SecurityTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "tests/support/ChildProcess.h"

namespace ob::features {
namespace {

using namespace ob::features::test;
using Case = AuthenticationState::Case;
using nlohmann::json;

const std::string kIdentifier = "com.ombrix.sign-in-test";

// Plays the browser: asks the identity page for the authorize URL (the development service
// signs in at once with --auto-sign-in) and opens the redirect as the desktop would, with
// `ombrix open-url`, which hands it over the instance channel to the listener of this process.
class RedirectFollowingPresenter final : public SSOWebAuthPresenting {
 public:
  explicit RedirectFollowingPresenter(std::map<std::string, std::optional<std::string>> env) : env_(std::move(env)) {}
  void presentAuthorizationURL(const std::string& url) override {
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    const CURLcode rc = curl_easy_perform(curl);
    char* location = nullptr;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    std::string target = location ? location : "";
    curl_easy_cleanup(curl);
    ASSERT_EQ(rc, CURLE_OK);
    ASSERT_EQ(status / 100, 3) << "no redirect from the identity page";
    redirected = target;
    handOver = ob::test::runProgram(OB_OMBRIX_PROGRAM, {"open-url", target}, env_);
  }
  std::string redirected;
  ob::test::ProgramResult handOver;

 private:
  std::map<std::string, std::optional<std::string>> env_;
};

// A development service, a private runtime folder with this process listening on the
// instance channel, and a sign-in service whose callbacks arrive through it.
class DevServerSignIn {
 public:
  explicit DevServerSignIn(std::shared_ptr<security::OBKeychain> keychain,
                           std::shared_ptr<security::OBKeychain> legacyKeychain) {
    char pattern[] = "/tmp/ob-sign-in-XXXXXX";
    runtime_ = ::mkdtemp(pattern);
    network = std::make_shared<network::OBNetwork>(std::shared_ptr<network::RequestInterceptor>{}, std::nullopt,
                                                   world.deps());
    SSOAuthDependencies d;
    d.keychain = std::move(keychain);
    d.legacyKeychain = std::move(legacyKeychain);
    d.bundleIdentifier = "com.ombrix.test";
    d.network = network.get();
    d.bffBasePath = "desktop/v1";
    d.center = &world.center;
    d.mainQueue = &world.mainQueue;
    d.worker = &worker;
    service = SSOAuthService::create("ombrix-desktop", "ombrix://auth", "https://api.ombrix.test", server.baseUrl(),
                                     server.baseUrl(), d);
    service->setUserAccess(users);  // a fresh account: no seed, no keys
    service->startObservingCallbacks();
    listener = std::make_unique<SSOCallbackListener>(router, "ombrix", runtime_ + "/" + kIdentifier, &world.mainQueue);
    presenter = std::make_shared<RedirectFollowingPresenter>(std::map<std::string, std::optional<std::string>>{
        {"XDG_RUNTIME_DIR", runtime_}, {"CFBundleIdentifier", kIdentifier}, {"URL_SCHEME", "ombrix"}});
    service->setWebAuthPresenter(presenter);
  }
  ~DevServerSignIn() {
    listener.reset();
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
  }

  /// Starts the sign-in and runs both queues until it ends.
  AuthenticationState signIn() {
    service->startSSOLogin();
    world.drainUntil([&] {
      worker.drain();
      const auto c = service->authenticationState.value().value();
      return c == Case::authenticated || c == Case::failed;
    });
    return service->authenticationState.value();
  }

  devserver::testing::DevServerProcess server{{"--auto-sign-in=dev@example.test"}};
  network::test::NetworkWorld world;
  std::shared_ptr<network::OBNetwork> network;
  ManualMainQueue worker;
  std::shared_ptr<FakeUserAccess> users = std::make_shared<FakeUserAccess>();
  SSOCallbackHandler router{"ombrix", &world.center};
  std::shared_ptr<SSOAuthService> service;
  std::unique_ptr<SSOCallbackListener> listener;
  std::shared_ptr<RedirectFollowingPresenter> presenter;

 private:
  std::string runtime_;
};

// A whole sign-in against the development service, the callback handed over by `ombrix
// open-url` through the instance socket, tokens on the real Secret Service
// (scripts/with-secret-service.sh), a refresh with rotation, then logout with revoke.
TEST(SSODevServerTest, SignInThroughTheSocketHandOverRefreshAndLogout) {
  const std::string group = "group.session-test";
  DevServerSignIn f(std::make_shared<security::OBKeychain>("com.ombrix.sso-shared", group),
                    std::make_shared<security::OBKeychain>("com.ombrix.test-Ombrix-SSO", std::nullopt));
  auto& s = f.service;
  ASSERT_EQ(f.signIn(), AuthenticationState(Case::authenticated)) << s->authenticationState.value().debugName();
  EXPECT_EQ(f.presenter->redirected.rfind("ombrix://auth", 0), 0u) << f.presenter->redirected;
  EXPECT_EQ(f.presenter->handOver.exitCode, 0) << f.presenter->handOver.err;
  EXPECT_EQ(f.presenter->handOver.out + f.presenter->handOver.err, "");  // no code on any output
  const auto access = s->getAccessTokenFromStore();
  const auto refresh = s->getRefreshToken();
  ASSERT_TRUE(access && refresh);
  EXPECT_TRUE(s->parseUserInfoFromToken().has_value());
  EXPECT_FALSE(s->getStoredPKCEParameters().first.has_value());

  ASSERT_EQ(s->refreshAccessToken(), network::RefreshTokenResult::success);
  const auto rotated = s->getRefreshToken();
  ASSERT_TRUE(rotated);
  EXPECT_NE(*rotated, *refresh);

  s->logout();
  EXPECT_FALSE(s->getAccessTokenFromStore().has_value());
  EXPECT_FALSE(s->getRefreshToken().has_value());
  // The revoked refresh token no longer refreshes.
  auto after = s->networkService().refreshAccessToken(*rotated, "ombrix-desktop");
  EXPECT_FALSE(after.isSuccess());
}

// Records the body of each request as it goes on the wire.
class BodyRecorder final : public network::RequestInterceptor {
 public:
  void adapt(network::HTTPRequest request, network::AdaptCompletion completion) override {
    {
      std::lock_guard g(lock);
      if (request.body) bodies.emplace_back(request.body->begin(), request.body->end());
    }
    completion(std::move(request));
  }
  std::mutex lock;
  std::vector<std::string> bodies;
};

class PanicSettingDevServerTest : public security::test::SecurityEnvironmentTest {};

// The panic PUT of a signed-in user: the service stores the list, and the signature on the
// wire verifies under the user's signing key with the user's key version.
TEST_F(PanicSettingDevServerTest, SavesTheActionsWithAUserSignatureThatVerifies) {
  DevServerSignIn f(std::make_shared<security::OBKeychain>("com.ombrix.sso-shared", std::string("group.test"), store, legacy),
                    std::make_shared<security::OBKeychain>("com.ombrix.test-Ombrix-SSO", std::nullopt, store, legacy));
  ASSERT_EQ(f.signIn(), AuthenticationState(Case::authenticated));
  const auto userId = UserInfoParser::shared().subject(*f.service->getAccessTokenFromStore());
  ASSERT_TRUE(userId);
  ASSERT_TRUE(security::OBSecurity::shared().generateUserSeedAndStore(*userId));
  const auto identity = network::LocalUserSigningIdentity::current(*userId);
  ASSERT_TRUE(identity);

  // The settings act for a workspace: the session's request context names the user's first.
  auto recorder = std::make_shared<BodyRecorder>();
  auto authenticated = network::OBNetwork::withAuthentication(f.service, {recorder}, f.world.deps());
  const auto me = authenticated->request<json>(f.server.baseUrl() + "/desktop/v1/me", network::HTTPMethod::get);
  ASSERT_TRUE(me.isSuccess() && me.data);
  const json& workspace = (*me.data)["data"][0]["workspaces"][0];
  f.world.context.setContext(workspace["workspace_id"].get<std::string>(), workspace["organization_id"].get<std::string>());

  PanicSettingService panic({[&] { return authenticated; }, f.server.baseUrl(), "/desktop/v1",
                             [&] { return userId; }, {}});
  const std::vector<std::string> actions{"LOCK_VAULTS", "LOGOUT", "CLEAR_CACHE"};
  const auto r = panic.updatePanicSettings(actions);
  ASSERT_TRUE(r.isSuccess()) << (r.error ? r.error->debugDescription() : "");
  ASSERT_TRUE(r.data && r.data->isSuccess());
  ASSERT_TRUE(r.data->userSetting());
  EXPECT_EQ(r.data->userSetting()->panicModeActions, actions);
  EXPECT_EQ(r.data->userSetting()->userId, userId);

  std::lock_guard g(recorder->lock);
  ASSERT_EQ(recorder->bodies.size(), 1u);  // the profile read carries none
  const auto sent = json::parse(recorder->bodies.back()).get<PanicSettingRequest>();
  EXPECT_EQ(sent.userSetting.panicModeActions, actions);
  EXPECT_EQ(sent.signing.userKeyVersion, identity->keyVersion);
  EXPECT_TRUE(json::parse(sent.signing.message).contains("time")) << sent.signing.message;
  EXPECT_TRUE(network::UserSignatureVerifier::isValid(sent.signing, identity->signingPublicKey));
  auto forged = sent.signing;
  forged.message = json{{"time", "2001-01-01T00:00:00Z"}}.dump();
  EXPECT_FALSE(network::UserSignatureVerifier::isValid(forged, identity->signingPublicKey));
}

}  // namespace
}  // namespace ob::features
