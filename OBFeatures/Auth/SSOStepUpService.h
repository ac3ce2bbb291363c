#pragma once
// A fresh proof of presence for one server operation (the user-key self reset): a second
// browser round trip (PKCE, redirect host "step-up", an extra scope), the code exchanged at
// the token endpoint, and the new token's subject checked against the session's. The session's
// own tokens are never touched. At most one flow waits for its callback at a time; each ends
// in exactly one token or one `StepUpError`.
//
// `requestStepUpToken` blocks its caller until the callback, `cancel()` or the time-out, then
// through the exchange: call it from a worker, never the main queue. The time-out runs on the
// injected clock; by default `BootTimeClock`, so time the machine spends suspended counts
// towards it (a laptop closed for an hour does not come back to a flow still waiting).
// Thread-safe.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "OBCore/Concurrency/Clock.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBFeatures/Auth/SSOCallbackHandler.h"
#include "OBFeatures/Auth/SSONetworkService.h"

namespace ob::features {

class StepUpError : public std::exception {
 public:
  enum class Case {
    serverError,
    exchangeFailed,
    alreadyInProgress,
    cancelled,
    timedOut,
    methodsNotSetup,
    invalidScope,
    invalidConfiguration,
    accountMismatch
  };
  StepUpError(Case c, std::string text = {}) : case_(c), text_(std::move(text)) {}  // NOLINT
  Case value() const { return case_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return "step-up authorisation failed"; }
  bool operator==(const StepUpError& o) const { return case_ == o.case_ && text_ == o.text_; }

 private:
  Case case_;
  std::string text_;
};

struct StepUpConfiguration {
  std::string urlScheme;
  std::string ssoBaseURL;
  std::string clientId;
  std::string ssoResource;
  static StepUpConfiguration fromAppConfiguration();
};

class SSOStepUpService {
 public:
  static constexpr const char* redirectHost = "step-up";
  static constexpr const char* userKeySelfResetScopeShortCode = "user_key.self_reset";

  /// The browser goes through the sign-in service's presenter when it has one.
  SSOStepUpService(StepUpConfiguration configuration, const SSONetworkService& network, SSOCallbackHandler& router,
                   Clock& clock, std::function<std::optional<std::string>()> sessionAccessToken,
                   std::function<bool(const std::string& url)> openURL);
  /// As above, on `BootTimeClock::shared()`.
  SSOStepUpService(StepUpConfiguration configuration, const SSONetworkService& network, SSOCallbackHandler& router,
                   std::function<std::optional<std::string>()> sessionAccessToken,
                   std::function<bool(const std::string& url)> openURL);
  ~SSOStepUpService();

  Clock& clock() const { return clock_; }

  std::string userKeySelfResetScope() const;
  /// Blocks until a token or a `StepUpError` (thrown).
  std::string requestStepUpToken(const std::string& scope, Clock::Duration timeout);
  void cancel();
  bool isPending() const;

  void handleStepUpCallback(const std::string& state, const std::vector<URLQueryItem>& queryItems);

 private:
  using Result = std::variant<std::string, StepUpError>;
  struct Pending {
    std::string state;
    std::string codeVerifier;
    std::optional<Result> result;  // set once by resolvePending
    Clock::TimerId timer = 0;
  };
  void resolvePending(const std::string& state, Result result);
  std::string exchange(const std::string& code, const std::string& verifier);

  StepUpConfiguration config_;
  const SSONetworkService& network_;
  SSOCallbackHandler& router_;
  Clock& clock_;
  std::function<std::optional<std::string>()> sessionAccessToken_;
  std::function<bool(const std::string&)> openURL_;

  mutable std::mutex lock_;
  std::condition_variable resolved_;
  std::shared_ptr<Pending> pending_;
  // A time-out callback runs on the clock's thread; it resolves only while holding this guard
  // and seeing `alive`, and the destructor clears `alive` under the same mutex, so it waits for
  // a callback already past its check instead of freeing the service under it.
  struct CallbackGuard {
    std::mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<CallbackGuard> guard_ = std::make_shared<CallbackGuard>();
};

}  // namespace ob::features
