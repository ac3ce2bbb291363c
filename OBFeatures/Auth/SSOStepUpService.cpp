#include "OBFeatures/Auth/SSOStepUpService.h"

#include "OBCore/Concurrency/BootTimeClock.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOLogger.h"
#include "OBFeatures/Session/UserInfoParser.h"

namespace ob::features {

StepUpConfiguration StepUpConfiguration::fromAppConfiguration() {
  return {AppConfiguration::urlScheme(), AppConfiguration::ssoBaseURL(), AppConfiguration::ssoClientId(),
          AppConfiguration::ssoResource()};
}

SSOStepUpService::SSOStepUpService(StepUpConfiguration configuration, const SSONetworkService& network,
                                   SSOCallbackHandler& router, Clock& clock,
                                   std::function<std::optional<std::string>()> sessionAccessToken,
                                   std::function<bool(const std::string&)> openURL)
    : config_(std::move(configuration)),
      network_(network),
      router_(router),
      clock_(clock),
      sessionAccessToken_(std::move(sessionAccessToken)),
      openURL_(std::move(openURL)) {}

SSOStepUpService::SSOStepUpService(StepUpConfiguration configuration, const SSONetworkService& network,
                                   SSOCallbackHandler& router,
                                   std::function<std::optional<std::string>()> sessionAccessToken,
                                   std::function<bool(const std::string&)> openURL)
    : SSOStepUpService(std::move(configuration), network, router, BootTimeClock::shared(),
                       std::move(sessionAccessToken), std::move(openURL)) {}

SSOStepUpService::~SSOStepUpService() {
  cancel();
  std::lock_guard g(guard_->mutex);
  guard_->alive = false;
}

std::string SSOStepUpService::userKeySelfResetScope() const {
  std::string r = config_.ssoResource;
  const auto b = r.find_first_not_of('/');
  r = b == std::string::npos ? std::string() : r.substr(b, r.find_last_not_of('/') - b + 1);
  return r + "/" + userKeySelfResetScopeShortCode;
}

bool SSOStepUpService::isPending() const {
  std::lock_guard g(lock_);
  return pending_ != nullptr;
}

std::string SSOStepUpService::requestStepUpToken(const std::string& scope, Clock::Duration timeout) {
  const std::string verifier = SSOAuthService::generateCodeVerifier();
  const std::string state = "stepup_" + SSOAuthService::generateState();
  const std::string challenge = SSOAuthService::generateCodeChallenge(verifier);
  std::optional<std::string> url;
  if (!config_.urlScheme.empty()) {
    auto c = URLComponents::parse(config_.ssoBaseURL + "/v1/oauth/authorize");
    if (c && c->host && !c->host->empty()) {
      c->queryItems = std::vector<URLQueryItem>{{"client_id", config_.clientId},
                                                {"response_type", "code"},
                                                {"redirect_uri", config_.urlScheme + "://" + redirectHost},
                                                {"scope", "openid profile email " + scope},
                                                {"state", state},
                                                {"code_challenge", challenge},
                                                {"code_challenge_method", "S256"},
                                                {"resource", config_.ssoResource}};
      url = c->string();
    }
  }
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard g(lock_);
    if (pending_) throw StepUpError(StepUpError::Case::alreadyInProgress);
    if (!url) throw StepUpError(StepUpError::Case::invalidConfiguration);
    pending->state = state;
    pending->codeVerifier = verifier;
    pending_ = pending;
    pending->timer = clock_.scheduleAfter(timeout, [this, guard = guard_, state] {
      std::lock_guard held(guard->mutex);
      if (guard->alive) resolvePending(state, StepUpError(StepUpError::Case::timedOut));
    });
  }
  router_.registerInterceptor(state, [this, state](const std::vector<URLQueryItem>& items) {
    handleStepUpCallback(state, items);
  });
  SSOLogger::logAuth("🔐 Step-up authorize started");
  if (!openURL_ || !openURL_(*url)) {
    resolvePending(state, StepUpError(StepUpError::Case::serverError, "browser_unavailable"));
  }

  Result result;
  {
    std::unique_lock g(lock_);
    resolved_.wait(g, [&] { return pending->result.has_value(); });
    result = *pending->result;
  }
  if (auto* e = std::get_if<StepUpError>(&result)) throw *e;
  const std::string token = exchange(std::get<std::string>(result), verifier);

  const auto session = sessionAccessToken_ ? sessionAccessToken_() : std::nullopt;
  const auto newSub = UserInfoParser::shared().subject(token);
  const auto sessionSub = session ? UserInfoParser::shared().subject(*session) : std::nullopt;
  if (!newSub || !sessionSub) {
    SSOLogger::logAuth("❌ Step-up account check failed: missing sub", LogLevel::error);
    throw StepUpError(StepUpError::Case::serverError, "missing_sub");
  }
  if (*newSub != *sessionSub) {
    SSOLogger::logAuth("❌ Step-up token belongs to another account than the session", LogLevel::error);
    throw StepUpError(StepUpError::Case::accountMismatch);
  }
  return token;
}

std::string SSOStepUpService::exchange(const std::string& code, const std::string& verifier) {
  auto r = network_.exchangeCodeForTokens(code, config_.clientId, config_.urlScheme + "://" + redirectHost, verifier);
  if (r.isSuccess() && r.data && !r.data->data.empty() && !r.data->data.front().accessToken.empty()) {
    SSOLogger::logAuth("✅ Step-up token obtained");
    return r.data->data.front().accessToken;
  }
  const std::string status =
      r.error && r.error->statusCode ? std::to_string(*r.error->statusCode) : std::string("-");
  SSOLogger::logAuth("❌ Step-up token exchange failed (status " + status + ")", LogLevel::error);
  throw StepUpError(StepUpError::Case::exchangeFailed, status);
}

void SSOStepUpService::handleStepUpCallback(const std::string& state, const std::vector<URLQueryItem>& items) {
  {
    std::lock_guard g(lock_);
    if (!pending_ || pending_->state != state) return;
  }
  std::optional<std::string> code, error;
  bool codeSeen = false, errorSeen = false;
  for (const auto& i : items) {
    if (i.name == "code" && !codeSeen) {
      codeSeen = true;
      code = i.value;
    } else if (i.name == "error" && !errorSeen) {
      errorSeen = true;
      error = i.value;
    }
  }
  if (error) {
    SSOLogger::logAuth("⚠️ Step-up authorize returned error: " + *error, LogLevel::warning);
    if (*error == "access_denied") return resolvePending(state, StepUpError(StepUpError::Case::methodsNotSetup));
    if (*error == "invalid_scope") return resolvePending(state, StepUpError(StepUpError::Case::invalidScope));
    return resolvePending(state, StepUpError(StepUpError::Case::serverError, *error));
  }
  if (code && !code->empty()) return resolvePending(state, *code);
  resolvePending(state, StepUpError(StepUpError::Case::serverError, "missing_code"));
}

void SSOStepUpService::resolvePending(const std::string& state, Result result) {
  std::shared_ptr<Pending> ended;
  {
    std::lock_guard g(lock_);
    if (!pending_ || pending_->state != state) return;
    ended = std::move(pending_);
    pending_.reset();
  }
  clock_.cancel(ended->timer);
  router_.removeInterceptor(state);
  {
    std::lock_guard g(lock_);
    ended->result = std::move(result);
  }
  resolved_.notify_all();
}

void SSOStepUpService::cancel() {
  std::string state;
  {
    std::lock_guard g(lock_);
    if (!pending_) return;
    state = pending_->state;
  }
  resolvePending(state, StepUpError(StepUpError::Case::cancelled));
}

}  // namespace ob::features
