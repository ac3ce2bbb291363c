#pragma once
// Sign-in through the identity provider (OAuth 2.0 authorization code with PKCE S256) and the
// token side of the session: the tokens live only in the Secret Service (service
// "com.ombrix.sso-shared", the application group as access group) and in the published
// `tokens`. A login in flight is marked by the PKCE items, so it survives a restart.
//
// Threads: the published properties are `Observable`s and may be read anywhere. Callbacks
// arrive through the callback router's notification and are re-dispatched to the main queue;
// the code exchange and the steps after it run on the worker executor, never blocking the
// main queue. Token operations (the request layer's `AuthenticationServiceProtocol`) may be
// called from any thread and block. One refresh runs at a time: concurrent callers from every
// client share its request and its result, so a rotating refresh token is spent once.
// Nothing here logs a token, code, verifier or any part of one.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBFeatures/Auth/SSONetworkService.h"
#include "OBFeatures/Auth/SSORecords.h"
#include "OBFeatures/Auth/URLComponents.h"
#include "OBFeatures/Session/SignInUserAccess.h"
#include "OBFeatures/Session/UserPinPolicy.h"
#include "OBFeatures/User/UserInfo.h"
#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"
#include "OBSecurity/Keychain/OBKeychain.h"

namespace ob::platform {
class BrowserLauncher;
}

namespace ob::features {

/// Receives the authorize URL in place of the system browser.
class SSOWebAuthPresenting {
 public:
  virtual ~SSOWebAuthPresenting() = default;
  virtual void presentAuthorizationURL(const std::string& url) = 0;
};

/// Where an `SSOAuthService` finds its collaborators; each absent one is the shared default.
struct SSOAuthDependencies {
  std::shared_ptr<security::OBKeychain> keychain;        // "com.ombrix.sso-shared", group APP_GROUP_ID
  std::shared_ptr<security::OBKeychain> legacyKeychain;  // "<bundle id>-Ombrix-SSO", no group
  std::optional<std::string> bundleIdentifier;           // the legacy accounts' prefix
  network::OBNetwork* network = nullptr;
  std::optional<std::string> bffBasePath;
  NotificationCenter* center = nullptr;
  Executor* mainQueue = nullptr;
  Executor* worker = nullptr;
  platform::BrowserLauncher* browser = nullptr;
  Clock* clock = nullptr;
};

namespace SSOItem {
inline constexpr const char* accessToken = "sso_shared_access_token";
inline constexpr const char* refreshToken = "sso_shared_refresh_token";
inline constexpr const char* idToken = "sso_shared_id_token";
inline constexpr const char* codeVerifier = "sso_shared_code_verifier";
inline constexpr const char* oauthState = "sso_shared_oauth_state";
}  // namespace SSOItem

class SSOAuthService final : public network::AuthenticationServiceProtocol,
                             public std::enable_shared_from_this<SSOAuthService> {
 public:
  struct OAuthParameters {
    static constexpr const char* defaultScope = "openid profile email offline_access";
    static constexpr const char* defaultUserPublicKeySersion = "key_version_1";
  };
  static constexpr const char* keychainService = "com.ombrix.sso-shared";
  static constexpr const char* localDataNeedsConfirmation = "Local data needs confirmation before it can be cleared";
  static constexpr const char* savingUserFailed = "Failed to save user to database";

  /// Answers whether the user's stale local data may be deleted (true = delete).
  using ConfirmDeleteLocalData = std::function<bool(const std::string& userId)>;

  static std::shared_ptr<SSOAuthService> shared();
  /// Builds the service and runs the keychain migration; call `startObservingCallbacks`
  /// to receive callbacks (it needs the shared pointer).
  static std::shared_ptr<SSOAuthService> create(std::string clientId, std::string redirectUri, std::string ssoResource,
                                                std::string baseURL, std::string bffBaseURL,
                                                SSOAuthDependencies deps = {});
  ~SSOAuthService() override;

  // Published state.
  Observable<bool> isLoading{false};
  Observable<std::optional<std::string>> error{std::nullopt};
  Observable<AuthenticationState> authenticationState{AuthenticationState::Case::unauthenticated};
  Observable<std::optional<AuthTokens>> tokens{std::nullopt};

  void setWebAuthPresenter(std::shared_ptr<SSOWebAuthPresenting> presenter);
  void setOnConfirmDeleteLocalData(ConfirmDeleteLocalData callback);
  void setUserPinPolicy(std::shared_ptr<UserPinPolicy> policy);
  std::shared_ptr<UserPinPolicy> userPinPolicy() const;
  void setUserAccess(std::shared_ptr<SignInUserAccess> access);
  void startObservingCallbacks();

  // PKCE.
  static std::string generateCodeVerifier();
  static std::string generateCodeChallenge(const std::string& verifier);
  static std::string generateState();
  /// The authorize URL for these values, query items in their fixed order.
  std::string authorizationURL(const std::string& scope, const std::string& state, const std::string& challenge,
                               const std::optional<std::string>& prompt,
                               const std::optional<std::string>& uiLocales) const;

  // Login.
  void startSSOLogin(const std::string& scope = OAuthParameters::defaultScope,
                     const std::optional<std::string>& prompt = std::nullopt,
                     const std::optional<std::string>& uiLocales = std::nullopt);
  /// Returns before the exchange completes (it runs on the worker).
  void handleAuthorizationCallback(const std::string& url, const std::vector<URLQueryItem>& queryItems);
  void completeCodeExchange(const std::string& code);
  void continueAfterTokenExchange();
  void finalizeAuthentication();
  void resumeAfterUserKeyReset();
  std::pair<std::optional<std::string>, std::optional<std::string>> getStoredPKCEParameters() const;
  void cleanupStoredParameters();
  void cancelPendingSSOLogin();
  std::optional<UserInfoJWTDTO> parseUserInfoFromToken() const;
  bool testNetworkConnectivity();
  bool isAuthenticated() const;
  bool isAuthenticatedLegacy() const;

  // Items.
  void saveKeychainItem(const std::string& value, const std::string& key) const;
  std::optional<std::string> loadKeychainItem(const std::string& key) const;
  std::optional<std::string> getAccessTokenFromStore() const { return loadKeychainItem(SSOItem::accessToken); }
  std::optional<std::string> getRefreshToken() const { return loadKeychainItem(SSOItem::refreshToken); }
  std::optional<std::string> getIdToken() const { return loadKeychainItem(SSOItem::idToken); }
  void deleteKeychainItem(const std::string& key) const;
  /// True when the tokens were stored; a failure is published and answered false.
  bool storeTokens(const std::vector<TokenData>& data);

  // Tokens (AuthenticationServiceProtocol).
  std::optional<std::string> getAccessToken(bool refreshIfExpired) override;
  std::optional<std::string> getAccessTokenForRequest(bool refreshIfExpired) override;
  network::RefreshTokenResult refreshAccessToken() override;
  void clearLocalAuthenticationState(const std::string& reason) override;
  bool isAccessTokenExpired() const;
  std::optional<UserInfoJWTDTO> decodeAccessTokenClaims() const;
  bool revokeAccessToken();
  void logout();
  void resetAuthenticationAttempt();
  void migrateSSOKeychainIfNeeded();

  /// The classification of a failed refresh (exposed for its table of cases).
  static network::RefreshTokenResult classifyRefreshFailure(const network::OBErrorDetail& detail,
                                                            std::int64_t statusCode);

  const std::string& clientId() const { return clientId_; }
  const SSONetworkService& networkService() const { return networkService_; }
  security::OBKeychain& keychain() const { return *keychain_; }

 private:
  SSOAuthService(std::string clientId, std::string redirectUri, std::string ssoResource, std::string baseURL,
                 std::string bffBaseURL, SSOAuthDependencies deps);
  void fail(const std::string& text);
  void setCleared();
  network::RefreshTokenResult performRefresh();
  bool storeRefreshedTokens(const std::vector<TokenData>& data);
  bool clearStaleLocalData(const std::string& userId, bool& endFlow);
  bool clearCorruptedLocalData(const std::string& userId);
  void deleteAllItems();
  Clock& clock() const;

  std::string clientId_, redirectUri_, ssoResource_, baseURL_, bffBaseURL_;
  SSOAuthDependencies deps_;
  std::shared_ptr<security::OBKeychain> keychain_;
  std::shared_ptr<security::OBKeychain> legacyKeychain_;
  std::string bundleIdentifier_;
  SSONetworkService networkService_;

  mutable std::mutex lock_;
  std::optional<std::string> codeVerifier_, state_;
  std::shared_ptr<SSOWebAuthPresenting> presenter_;
  ConfirmDeleteLocalData confirmDelete_;
  std::shared_ptr<UserPinPolicy> pinPolicy_;
  std::shared_ptr<SignInUserAccess> userAccess_;
  Observation callbackObservation_;

  std::mutex refreshLock_;
  bool refreshInFlight_ = false;
  std::shared_future<network::RefreshTokenResult> refreshResult_;
};

}  // namespace ob::features
