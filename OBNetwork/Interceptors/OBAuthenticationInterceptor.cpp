#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"

#include <curl/curl.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Logging/AppLogger.h"

namespace ob::network {

namespace {

std::string describe(OBAuthenticationError::Code code) {
  switch (code) {
    case OBAuthenticationError::Code::tokenRetrievalFailed: return "Failed to retrieve access token";
    case OBAuthenticationError::Code::accessTokenUnavailable: return "Access token is unavailable";
    case OBAuthenticationError::Code::refreshFailed: return "Failed to refresh access token";
    case OBAuthenticationError::Code::noAuthService: return "Authentication service not available";
  }
  return {};
}

std::string urlPath(const std::string& url) {
  CURLU* u = curl_url();
  std::string path;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK && p) path = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  return path;
}

}  // namespace

OBAuthenticationError::OBAuthenticationError(Code code) : OBAuthenticationError(code, describe(code)) {}
OBAuthenticationError::OBAuthenticationError(Code code, std::string text) : LocalizedError(std::move(text)), code_(code) {}

OBAuthenticationError OBAuthenticationError::tokenRetrievalFailed(const std::exception_ptr& underlying) {
  return {Code::tokenRetrievalFailed, "Failed to retrieve access token: " + localizedDescriptionOf(underlying)};
}

bool isTokenEndpoint(const std::string& url) {
  static const char* paths[] = {"/v1/oauth/token", "/v1/oauth/revoke", "/.well-known/openid_configuration",
                                "/.well-known/jwks.json"};
  std::string path = urlPath(url);
  for (const char* p : paths)
    if (path.find(p) != std::string::npos) return true;
  return false;
}

std::shared_ptr<OBAuthenticationInterceptor> OBAuthenticationInterceptor::make(
    std::shared_ptr<AuthenticationServiceProtocol> authService, int maxRetryAttempts, Dependencies deps) {
  return std::shared_ptr<OBAuthenticationInterceptor>(
      new OBAuthenticationInterceptor(std::move(authService), maxRetryAttempts, deps));
}

OBAuthenticationInterceptor::OBAuthenticationInterceptor(std::shared_ptr<AuthenticationServiceProtocol> authService,
                                                         int maxRetryAttempts, Dependencies deps)
    : authService_(std::move(authService)), maxRetryAttempts_(maxRetryAttempts), deps_(deps) {
  if (!deps_.worker) deps_.worker = &TaskPool::shared();
  if (!deps_.mainQueue) deps_.mainQueue = &MainQueue::shared();
  if (!deps_.center) deps_.center = &NotificationCenter::defaultCenter();
}

void OBAuthenticationInterceptor::adapt(HTTPRequest request, AdaptCompletion completion) {
  if (isTokenEndpoint(request.url)) {
    completion(std::move(request));
    return;
  }
  auto self = shared_from_this();
  deps_.worker->post([self, request = std::move(request), completion = std::move(completion)]() mutable {
    self->addAuthenticationHeader(std::move(request), completion);
  });
}

void OBAuthenticationInterceptor::addAuthenticationHeader(HTTPRequest request, const AdaptCompletion& completion) {
  std::optional<std::string> token;
  try {
    token = authService_->getAccessTokenForRequest(true);
  } catch (...) {
    auto e = std::current_exception();
    OB_LOG_INFO(AppLogCategory::network,
                "⚠️ Dropping authenticated request because access token retrieval failed locally: " +
                    localizedDescriptionOf(e));
    completion(std::make_exception_ptr(OBAuthenticationError::tokenRetrievalFailed(e)));
    return;
  }
  if (!token) {
    OB_LOG_INFO(AppLogCategory::network, "⚠️ Dropping authenticated request because no access token is available");
    completion(std::make_exception_ptr(OBAuthenticationError(OBAuthenticationError::Code::accessTokenUnavailable)));
    return;
  }
  request.headers.update("Authorization", "Bearer " + *token);
  completion(std::move(request));
}

void OBAuthenticationInterceptor::retry(const RequestAttempt& attempt, const HTTPClientError&, RetryCompletion completion) {
  if (!attempt.response || attempt.response->statusCode != 401) {
    completion(RetryDecision::doNotRetry());
    return;
  }
  if (attempt.request && isTokenEndpoint(attempt.request->url)) {
    completion(RetryDecision::doNotRetry());
    return;
  }
  if (attempt.retryCount < maxRetryAttempts_) {
    auto self = shared_from_this();
    deps_.worker->post([self, completion = std::move(completion)]() mutable {
      self->handleAuthenticationFailure(std::move(completion));
    });
    return;
  }
  OB_LOG_INFO(AppLogCategory::network, "⚠️ 401 error: Maximum retry attempts (" + std::to_string(maxRetryAttempts_) +
                                           ") exceeded - session expired");
  postSessionExpired();
  completion(RetryDecision::doNotRetry());
}

void OBAuthenticationInterceptor::handleAuthenticationFailure(RetryCompletion completion) {
  if (!refreshState_.addPendingRequest(std::move(completion))) return;
  RefreshTokenResult result = RefreshTokenResult::retryableFailure;
  try {
    result = authService_->refreshAccessToken();
  } catch (...) {
    result = RefreshTokenResult::retryableFailure;
  }
  switch (result) {
    case RefreshTokenResult::success: OB_LOG_INFO(AppLogCategory::network, "✅ Token refresh successful"); break;
    case RefreshTokenResult::terminalFailure:
      OB_LOG_INFO(AppLogCategory::network, "🚨 Token refresh failed - terminal failure, session expired");
      postSessionExpired();
      break;
    case RefreshTokenResult::retryableFailure:
      OB_LOG_INFO(AppLogCategory::network, "⚠️ Token refresh failed - transient error, will allow retry");
      break;
  }
  refreshState_.completePendingRequests(result == RefreshTokenResult::success ? RetryDecision::retryAfter(kRetryDelaySeconds)
                                                                               : RetryDecision::doNotRetry());
}

void OBAuthenticationInterceptor::postSessionExpired() {
  auto* center = deps_.center;
  deps_.mainQueue->post([center] { center->post(NotificationName::sessionExpired); });
}

std::size_t OBAuthenticationInterceptor::waitingForRefresh() {
  std::lock_guard g(refreshState_.lock);
  return refreshState_.pendingRequests.size();
}

bool OBAuthenticationInterceptor::RefreshState::addPendingRequest(RetryCompletion completion) {
  std::lock_guard g(lock);
  pendingRequests.push_back(std::move(completion));
  if (isRefreshing) return false;
  isRefreshing = true;
  return true;
}

void OBAuthenticationInterceptor::RefreshState::completePendingRequests(const RetryDecision& decision) {
  std::vector<RetryCompletion> waiting;
  {
    std::lock_guard g(lock);
    isRefreshing = false;
    waiting.swap(pendingRequests);
  }
  for (auto& c : waiting) c(decision);
}

}  // namespace ob::network
