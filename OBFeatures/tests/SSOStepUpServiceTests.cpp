#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "OBCore/Concurrency/BootTimeClock.h"
#include "OBFeatures/Auth/SSOStepUpService.h"
#include "OBFeatures/tests/SSOTestSupport.h"

namespace ob::features {
namespace {

using namespace ob::features::test;
using ob::test::FakeResponse;
using E = StepUpError::Case;

struct StepUpWorld : SSOWorld {
  StepUpWorld() {
    service = make();
    stepUp = std::make_unique<SSOStepUpService>(
        StepUpConfiguration{"ombrix", fake.baseURL(), "ombrix-desktop", "/vault-api/"}, service->networkService(),
        router, clock, [this] { return sessionToken; },
        [this](const std::string& url) {
          {
            std::lock_guard g(urlLock);
            urls.push_back(url);
          }
          urlOpened.notify_all();
          return true;
        });
  }
  // Starts a flow on its own thread and waits until it waits for its callback.
  std::future<std::string> start(Clock::Duration timeout = std::chrono::seconds(600)) {
    auto f = std::async(std::launch::async, [this, timeout] {
      return stepUp->requestStepUpToken(stepUp->userKeySelfResetScope(), timeout);
    });
    // The URL is opened after the flow is registered with the router: once it is there, a
    // callback reaches the flow. Waits on a condition, not by polling the lock.
    std::unique_lock g(urlLock);
    const bool opened = urlOpened.wait_for(g, std::chrono::seconds(30), [&] { return !urls.empty() && urls.size() > seen; });
    seen = urls.size();
    EXPECT_TRUE(opened) << "the flow did not open the browser";
    return f;
  }
  std::size_t urlCount() {
    std::lock_guard g(urlLock);
    return urls.size();
  }
  std::string pendingState() {
    std::lock_guard g(urlLock);
    return *URLComponents::parse(urls.back())->firstValue("state");
  }
  static StepUpError errorOf(std::future<std::string>& f) {
    try {
      f.get();
    } catch (const StepUpError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return StepUpError(E::serverError, "none");
  }

  SSOCallbackHandler router{"ombrix", &center};
  std::shared_ptr<SSOAuthService> service;
  std::unique_ptr<SSOStepUpService> stepUp;
  std::optional<std::string> sessionToken = makeJwt(validClaims(4e9, "user-1"));
  std::mutex urlLock;
  std::condition_variable urlOpened;
  std::size_t seen = 0;
  std::vector<std::string> urls;
};

TEST(SSOStepUpTest, CallbackWithCodeGivesTheTokenOfTheSameAccount) {
  StepUpWorld w;
  const std::string token = makeJwt(validClaims(4e9, "user-1"));
  w.fake.respond("/api/v1/auth/token", FakeResponse::json(200, tokenBody(token, "r")));
  auto f = w.start();
  auto url = URLComponents::parse(w.urls.back());
  EXPECT_EQ(url->firstValue("scope"), "openid profile email vault-api/user_key.self_reset");
  EXPECT_EQ(url->firstValue("resource"), "/vault-api/");
  EXPECT_EQ(url->firstValue("redirect_uri"), "ombrix://step-up");
  const std::string state = w.pendingState();
  EXPECT_EQ(state.size(), 39u);
  w.router.handleSSOCallback("ombrix://step-up?state=OTHER&code=x");  // another state: ignored
  EXPECT_TRUE(w.stepUp->isPending());
  w.router.handleSSOCallback("ombrix://step-up?code=the-code&state=" + state);
  EXPECT_EQ(f.get(), token);
  auto body = nlohmann::json::parse(w.fake.requests("/api/v1/auth/token")[0].body);
  EXPECT_EQ(body["redirect_uri"], "ombrix://step-up");
  // The session's own tokens are untouched.
  EXPECT_FALSE(w.item(SSOItem::accessToken).has_value());
}

TEST(SSOStepUpTest, TimeOutCancelAndSecondFlow) {
  StepUpWorld w;
  {
    auto f = w.start(std::chrono::seconds(600));
    EXPECT_THROW(w.stepUp->requestStepUpToken("x", std::chrono::seconds(1)), StepUpError);  // alreadyInProgress
    EXPECT_TRUE(w.stepUp->isPending());
    const std::string state = w.pendingState();
    w.clock.advance(std::chrono::seconds(599));
    EXPECT_TRUE(w.stepUp->isPending());
    w.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(StepUpWorld::errorOf(f), StepUpError(E::timedOut));
    w.router.handleSSOCallback("ombrix://step-up?code=late&state=" + state);  // dropped
    EXPECT_EQ(w.fake.requestCount("/api/v1/auth/token"), 0u);
  }
  {
    auto f = w.start();
    w.stepUp->cancel();
    EXPECT_EQ(StepUpWorld::errorOf(f), StepUpError(E::cancelled));
    w.clock.advance(std::chrono::seconds(601));  // the cancelled time-out does nothing
    EXPECT_FALSE(w.stepUp->isPending());
  }
  w.stepUp->cancel();  // nothing pending: nothing happens
}

TEST(SSOStepUpTest, CallbackErrorsAndFailedExchanges) {
  struct Row {
    const char* name;
    std::string query;  // after the state
    std::optional<FakeResponse> exchange;
    std::optional<std::string> session;
    StepUpError expected;
  };
  const std::string sameUser = makeJwt(validClaims(4e9, "user-1"));
  const std::vector<Row> rows{
      {"access_denied beats a code", "&code=c&error=access_denied", std::nullopt, sameUser, StepUpError(E::methodsNotSetup)},
      {"invalid_scope", "&error=invalid_scope", std::nullopt, sameUser, StepUpError(E::invalidScope)},
      {"other error", "&error=server_error", std::nullopt, sameUser, StepUpError(E::serverError, "server_error")},
      {"empty code", "&code=", std::nullopt, sameUser, StepUpError(E::serverError, "missing_code")},
      {"no code", "", std::nullopt, sameUser, StepUpError(E::serverError, "missing_code")},
      {"exchange 400", "&code=c", FakeResponse::json(400, {{"status", "BAD"}}), sameUser, StepUpError(E::exchangeFailed, "400")},
      {"empty token list", "&code=c",
       FakeResponse::json(200, {{"status", "OK"}, {"data", nlohmann::json::array()}, {"message", ""}}), sameUser,
       StepUpError(E::exchangeFailed, "-")},
      {"other account", "&code=c", FakeResponse::json(200, tokenBody(makeJwt(validClaims(4e9, "user-2")), "r")),
       sameUser, StepUpError(E::accountMismatch)},
      {"no session token", "&code=c", FakeResponse::json(200, tokenBody(sameUser, "r")), std::nullopt,
       StepUpError(E::serverError, "missing_sub")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    StepUpWorld w;
    w.sessionToken = r.session;
    if (r.exchange) w.fake.respond("/api/v1/auth/token", *r.exchange);
    auto f = w.start();
    w.router.handleSSOCallback("ombrix://step-up?state=" + w.pendingState() + r.query);
    EXPECT_EQ(StepUpWorld::errorOf(f), r.expected);
  }
}

TEST(SSOStepUpTest, EmptySchemeIsAnInvalidConfiguration) {
  SSOWorld world;
  auto service = world.make();
  SSOCallbackHandler router("ombrix", &world.center);
  bool opened = false;
  SSOStepUpService s({"", world.fake.baseURL(), "c", "r"}, service->networkService(), router, world.clock,
                     [] { return std::nullopt; }, [&](const std::string&) { return opened = true; });
  try {
    s.requestStepUpToken("x", std::chrono::seconds(5));
    ADD_FAILURE();
  } catch (const StepUpError& e) {
    EXPECT_EQ(e, StepUpError(E::invalidConfiguration));
  }
  EXPECT_FALSE(opened);
  EXPECT_FALSE(s.isPending());
}

// Without an injected clock the time-out runs on boot time, which keeps counting while the
// machine is suspended; a flow left waiting ends by it.
TEST(SSOStepUpTest, DefaultClockCountsSuspendedTimeAndEndsTheFlow) {
  SSOWorld world;
  auto service = world.make();
  SSOCallbackHandler router("ombrix", &world.center);
  SSOStepUpService s({"ombrix", world.fake.baseURL(), "c", "r"}, service->networkService(), router,
                     [] { return std::nullopt; }, [](const std::string&) { return true; });
  EXPECT_EQ(&s.clock(), &BootTimeClock::shared());
  try {
    s.requestStepUpToken("x", std::chrono::milliseconds(1));
    ADD_FAILURE();
  } catch (const StepUpError& e) {
    EXPECT_EQ(e, StepUpError(E::timedOut));
  }
  EXPECT_FALSE(s.isPending());
}

}  // namespace
}  // namespace ob::features
