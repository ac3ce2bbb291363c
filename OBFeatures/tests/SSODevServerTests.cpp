#include <curl/curl.h>
#include <gtest/gtest.h>

#include "OBFeatures/tests/SSOTestSupport.h"
#include "devserver/testing/DevServerProcess.h"

namespace ob::features {
namespace {

using namespace ob::features::test;
using Case = AuthenticationState::Case;

// Plays the browser: asks the identity page for the authorize URL (the development service
// signs in at once with --auto-sign-in) and hands the redirect to the callback router, as
// `ombrix open-url` does for the running instance.
class RedirectFollowingPresenter final : public SSOWebAuthPresenting {
 public:
  explicit RedirectFollowingPresenter(SSOCallbackHandler& router) : router_(router) {}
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
    router_.handleSSOCallback(target);
  }
  std::string redirected;

 private:
  SSOCallbackHandler& router_;
};

// A whole sign-in against the development service, tokens on the real Secret Service
// (scripts/with-secret-service.sh), a refresh with rotation, then logout with revoke.
TEST(SSODevServerTest, SignInRefreshAndLogoutAgainstTheDevelopmentService) {
  devserver::testing::DevServerProcess server({"--auto-sign-in=dev@example.test"});
  network::test::NetworkWorld world;
  auto network = std::make_shared<network::OBNetwork>(std::shared_ptr<network::RequestInterceptor>{}, std::nullopt,
                                                      world.deps());
  ManualMainQueue worker;
  SSOAuthDependencies d;
  const std::string group = "group.session-test";
  d.keychain = std::make_shared<security::OBKeychain>("com.ombrix.sso-shared", group);
  d.legacyKeychain = std::make_shared<security::OBKeychain>("com.ombrix.test-Ombrix-SSO", std::nullopt);
  d.bundleIdentifier = "com.ombrix.test";
  d.network = network.get();
  d.bffBasePath = "desktop/v1";
  d.center = &world.center;
  d.mainQueue = &world.mainQueue;
  d.worker = &worker;
  auto s = SSOAuthService::create("ombrix-desktop", "ombrix://auth", "https://api.ombrix.test", server.baseUrl(),
                                  server.baseUrl(), d);
  auto users = std::make_shared<FakeUserAccess>();  // a fresh account: no seed, no keys
  s->setUserAccess(users);
  s->startObservingCallbacks();
  SSOCallbackHandler router("ombrix", &world.center);
  auto presenter = std::make_shared<RedirectFollowingPresenter>(router);
  s->setWebAuthPresenter(presenter);

  s->startSSOLogin();
  world.mainQueue.drain();
  worker.drain();
  ASSERT_EQ(s->authenticationState.value(), AuthenticationState(Case::authenticated))
      << s->authenticationState.value().debugName();
  EXPECT_EQ(presenter->redirected.rfind("ombrix://auth", 0), 0u) << presenter->redirected;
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

}  // namespace
}  // namespace ob::features
