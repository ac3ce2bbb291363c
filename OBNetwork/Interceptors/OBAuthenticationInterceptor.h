#pragma once
// The interceptor of authenticated sessions. Before each attempt it puts the bearer token into
// the request (never for the OAuth token, revoke and well-known paths); after a 401 it asks
// the token service for one refresh, shared by every request of this client that waits on it,
// and retries them 0.1 s later. A terminal refresh failure, or a 401 after the allowed
// retries, posts "sessionExpired" (from the main queue). Token work runs on the given
// executor (blocking allowed there); `adapt` and `retry` return at once. Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Foundation/Errors.h"
#include "OBNetwork/Client/HTTPTypes.h"

namespace ob::network {

enum class RefreshTokenResult { success, terminalFailure, retryableFailure };

/// The token service as the request layer sees it. Operations may block.
class AuthenticationServiceProtocol {
 public:
  virtual ~AuthenticationServiceProtocol() = default;
  virtual std::optional<std::string> getAccessToken(bool refreshIfExpired) = 0;
  virtual std::optional<std::string> getAccessTokenForRequest(bool refreshIfExpired) {
    return getAccessToken(refreshIfExpired);
  }
  virtual RefreshTokenResult refreshAccessToken() = 0;
  virtual void clearLocalAuthenticationState(const std::string& reason) { (void)reason; }
};

class OBAuthenticationError : public LocalizedError {
 public:
  enum class Code { tokenRetrievalFailed, accessTokenUnavailable, refreshFailed, noAuthService };
  static OBAuthenticationError tokenRetrievalFailed(const std::exception_ptr& underlying);
  explicit OBAuthenticationError(Code code);
  Code code() const { return code_; }

 private:
  OBAuthenticationError(Code code, std::string text);
  Code code_;
};

namespace NotificationName {
inline constexpr const char* sessionExpired = "sessionExpired";
inline constexpr const char* userKeyExpired = "userKeyExpired";
}  // namespace NotificationName

/// Whether the URL's path contains one of the OAuth token, revoke or well-known paths.
bool isTokenEndpoint(const std::string& url);

struct AuthInterceptorDependencies {
  Executor* worker = nullptr;            // default: TaskPool::shared()
  Executor* mainQueue = nullptr;         // default: MainQueue::shared()
  NotificationCenter* center = nullptr;  // default: NotificationCenter::defaultCenter()
};

class OBAuthenticationInterceptor final : public RequestInterceptor,
                                          public std::enable_shared_from_this<OBAuthenticationInterceptor> {
 public:
  static constexpr int defaultMaxRetryAttempts = 3;
  static constexpr double kRetryDelaySeconds = 0.1;

  using Dependencies = AuthInterceptorDependencies;

  static std::shared_ptr<OBAuthenticationInterceptor> make(std::shared_ptr<AuthenticationServiceProtocol> authService,
                                                           int maxRetryAttempts = defaultMaxRetryAttempts,
                                                           Dependencies deps = {});

  void adapt(HTTPRequest request, AdaptCompletion completion) override;
  void retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) override;

  int maxRetryAttempts() const { return maxRetryAttempts_; }
  const std::shared_ptr<AuthenticationServiceProtocol>& authService() const { return authService_; }
  /// Requests waiting on the running refresh (zero when none runs).
  std::size_t waitingForRefresh();

 private:
  OBAuthenticationInterceptor(std::shared_ptr<AuthenticationServiceProtocol> authService, int maxRetryAttempts,
                              Dependencies deps);
  void addAuthenticationHeader(HTTPRequest request, const AdaptCompletion& completion);
  void handleAuthenticationFailure(RetryCompletion completion);
  void postSessionExpired();

  // One refresh at a time for all requests of this client.
  struct RefreshState {
    std::mutex lock;
    bool isRefreshing = false;
    std::vector<RetryCompletion> pendingRequests;
    /// True when no refresh was running: the caller must run it.
    bool addPendingRequest(RetryCompletion completion);
    void completePendingRequests(const RetryDecision& decision);
  };

  std::shared_ptr<AuthenticationServiceProtocol> authService_;
  int maxRetryAttempts_;
  Dependencies deps_;
  RefreshState refreshState_;
};

}  // namespace ob::network
