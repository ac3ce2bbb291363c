#include "OBFeatures/Auth/SSOAuthService.h"

#include <algorithm>
#include <cctype>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Utilities/Base64.h"
#include "OBFeatures/Auth/SSOCallbackHandler.h"
#include "OBFeatures/Auth/SSOLogger.h"
#include "OBFeatures/Session/UserInfoParser.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBSecurity/Crypto/SecurityPrimitives.h"
#include "OBSecurity/OBSecurity.h"
#include "Platform/Browser/BrowserLauncher.h"

namespace ob::features {

using network::RefreshTokenResult;
using security::OBKeychain;
using security::OBKeychainAccessibility;

namespace {

constexpr const char* kVerifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::size_t kVerifierLength = 128;

const std::vector<std::string>& sharedItemNames() {
  static const std::vector<std::string> names{SSOItem::accessToken, SSOItem::refreshToken, SSOItem::idToken,
                                              SSOItem::codeVerifier, SSOItem::oauthState};
  return names;
}

const std::vector<std::string>& legacySuffixes() {
  static const std::vector<std::string> s{"_sso_access_token", "_sso_refresh_token", "_sso_id_token",
                                          "_sso_code_verifier", "_sso_oauth_state"};
  return s;
}

OBKeychainAccessibility accessibilityFor(const std::string& key) {
  if (key == SSOItem::accessToken || key == SSOItem::refreshToken || key == SSOItem::idToken) {
    return OBKeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  }
  return OBKeychainAccessibility::whenUnlockedThisDeviceOnly;
}

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (c < 0x80) n = 0;
    else if ((c >> 5) == 6) n = 1;
    else if ((c >> 4) == 14) n = 2;
    else if ((c >> 3) == 30) n = 3;
    else return false;
    if (i + n >= s.size() && n > 0) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n + 1;
  }
  return true;
}

std::optional<std::string> textOf(const std::optional<SecureBytes>& bytes) {
  if (!bytes) return std::nullopt;
  std::string s(bytes->begin(), bytes->end());
  if (!validUtf8(s)) return std::nullopt;
  return s;
}

std::string errorText(const std::exception& e) {
  if (auto* k = dynamic_cast<const security::OBKeychainError*>(&e)) return k->localizedDescription();
  return localizedDescriptionOf(e);
}

std::optional<nlohmann::json> jsonObject(const std::optional<Bytes>& data) {
  if (!data) return std::nullopt;
  try {
    auto j = nlohmann::json::parse(data->begin(), data->end());
    if (j.is_object()) return j;
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::string> textEntry(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// MARK: - Construction

std::shared_ptr<SSOAuthService> SSOAuthService::shared() {
  static std::shared_ptr<SSOAuthService> instance = [] {
    auto s = create(AppConfiguration::ssoClientId(), AppConfiguration::ssoRedirectUri(),
                    AppConfiguration::ssoResource(), AppConfiguration::ssoBaseURL(), AppConfiguration::bffBaseURL());
    s->startObservingCallbacks();
    return s;
  }();
  return instance;
}

std::shared_ptr<SSOAuthService> SSOAuthService::create(std::string clientId, std::string redirectUri,
                                                       std::string ssoResource, std::string baseURL,
                                                       std::string bffBaseURL, SSOAuthDependencies deps) {
  return std::shared_ptr<SSOAuthService>(new SSOAuthService(std::move(clientId), std::move(redirectUri),
                                                            std::move(ssoResource), std::move(baseURL),
                                                            std::move(bffBaseURL), std::move(deps)));
}

SSOAuthService::SSOAuthService(std::string clientId, std::string redirectUri, std::string ssoResource,
                               std::string baseURL, std::string bffBaseURL, SSOAuthDependencies deps)
    : clientId_(std::move(clientId)),
      redirectUri_(std::move(redirectUri)),
      ssoResource_(std::move(ssoResource)),
      baseURL_(std::move(baseURL)),
      bffBaseURL_(std::move(bffBaseURL)),
      deps_(std::move(deps)),
      keychain_(deps_.keychain ? deps_.keychain
                               : std::make_shared<OBKeychain>(keychainService, AppConfiguration::appGroupIdentifier())),
      bundleIdentifier_(deps_.bundleIdentifier.value_or(AppConfiguration::bundleIdentifier())),
      networkService_(baseURL_, bffBaseURL_, deps_.network, deps_.bffBasePath) {
  legacyKeychain_ = deps_.legacyKeychain ? deps_.legacyKeychain
                                         : std::make_shared<OBKeychain>(bundleIdentifier_ + "-Ombrix-SSO", std::nullopt);
  migrateSSOKeychainIfNeeded();
}

SSOAuthService::~SSOAuthService() = default;

void SSOAuthService::startObservingCallbacks() {
  std::weak_ptr<SSOAuthService> weak = weak_from_this();
  NotificationCenter& center = deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
  Executor* main = deps_.mainQueue ? deps_.mainQueue : &MainQueue::shared();
  auto observation = center.addObserver(SSONotification::ssoCallbackReceived, [weak, main](const Notification& n) {
    const auto* payload = n.payloadAs<SSOCallbackPayload>();
    if (!payload) return;
    SSOCallbackPayload copy = *payload;
    main->post([weak, copy] {
      if (auto self = weak.lock()) self->handleAuthorizationCallback(copy.url, copy.queryItems);
    });
  });
  std::lock_guard g(lock_);
  callbackObservation_ = std::move(observation);
}

void SSOAuthService::setWebAuthPresenter(std::shared_ptr<SSOWebAuthPresenting> presenter) {
  std::lock_guard g(lock_);
  presenter_ = std::move(presenter);
}
void SSOAuthService::setOnConfirmDeleteLocalData(ConfirmDeleteLocalData callback) {
  std::lock_guard g(lock_);
  confirmDelete_ = std::move(callback);
}
std::shared_ptr<UserPinPolicy> SSOAuthService::userPinPolicy() const {
  std::lock_guard g(lock_);
  return pinPolicy_;
}

void SSOAuthService::setUserPinPolicy(std::shared_ptr<UserPinPolicy> policy) {
  std::lock_guard g(lock_);
  pinPolicy_ = std::move(policy);
}
void SSOAuthService::setUserAccess(std::shared_ptr<SignInUserAccess> access) {
  std::lock_guard g(lock_);
  userAccess_ = std::move(access);
}

Clock& SSOAuthService::clock() const { return deps_.clock ? *deps_.clock : SystemClock::shared(); }

void SSOAuthService::fail(const std::string& text) {
  error.set(text);
  authenticationState.set(AuthenticationState::failed(text));
  isLoading.set(false);
}

void SSOAuthService::setCleared() {
  isLoading.set(false);
  error.set(std::nullopt);
  authenticationState.set(AuthenticationState::Case::unauthenticated);
  tokens.set(std::nullopt);
}

// MARK: - PKCE

std::string SSOAuthService::generateCodeVerifier() {
  // Rejection sampling: bytes at or above the largest multiple of 66 below 256 are drawn
  // again, so every character of the alphabet is equally likely.
  constexpr unsigned alphabetSize = 66;
  constexpr unsigned limit = 256 - (256 % alphabetSize);
  std::string out;
  out.reserve(kVerifierLength);
  while (out.size() < kVerifierLength) {
    const SecureBytes random = security::primitives::randomBytes(kVerifierLength);
    for (std::uint8_t b : random) {
      if (b >= limit) continue;
      out.push_back(kVerifierAlphabet[b % alphabetSize]);
      if (out.size() == kVerifierLength) break;
    }
  }
  return out;
}

std::string SSOAuthService::generateCodeChallenge(const std::string& verifier) {
  const Bytes digest = security::primitives::sha256(view(verifier));
  std::string b64 = base64Encode(digest);
  std::string out;
  for (char c : b64) {
    if (c == '+') out.push_back('-');
    else if (c == '/') out.push_back('_');
    else if (c != '=') out.push_back(c);
  }
  return out;
}

std::string SSOAuthService::generateState() {
  // A random (version 4) UUID in upper-case hexadecimal without its dashes.
  SecureBytes id = security::primitives::randomBytes(16);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : id) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string SSOAuthService::authorizationURL(const std::string& scope, const std::string& state,
                                             const std::string& challenge, const std::optional<std::string>& prompt,
                                             const std::optional<std::string>& uiLocales) const {
  auto components = URLComponents::parse(baseURL_ + "/v1/oauth/authorize");
  if (!components || !components->host || components->host->empty()) throw SSOError::invalidBaseURL();
  std::vector<URLQueryItem> items{{"client_id", clientId_},         {"response_type", "code"},
                                  {"redirect_uri", redirectUri_},   {"scope", scope},
                                  {"state", state},                 {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"}, {"resource", ssoResource_}};
  if (prompt) items.push_back({"prompt", *prompt});
  if (uiLocales) items.push_back({"ui_locales", *uiLocales});
  components->queryItems = std::move(items);
  std::string url = components->string();
  if (url.empty()) throw SSOError::failedToCreateURL();
  return url;
}

// MARK: - Login

void SSOAuthService::startSSOLogin(const std::string& scope, const std::optional<std::string>& prompt,
                                   const std::optional<std::string>& uiLocales) {
  isLoading.set(true);
  authenticationState.set(AuthenticationState::Case::authenticating);
  error.set(std::nullopt);
  try {
    const std::string verifier = generateCodeVerifier();
    const std::string challenge = generateCodeChallenge(verifier);
    const std::string state = generateState();
    {
      std::lock_guard g(lock_);
      codeVerifier_ = verifier;
      state_ = state;
    }
    saveKeychainItem(verifier, SSOItem::codeVerifier);
    saveKeychainItem(state, SSOItem::oauthState);
    const std::string url = authorizationURL(scope, state, challenge, prompt, uiLocales);
    std::shared_ptr<SSOWebAuthPresenting> presenter;
    {
      std::lock_guard g(lock_);
      presenter = presenter_;
    }
    if (presenter) {
      presenter->presentAuthorizationURL(url);
    } else {
      platform::BrowserLauncher& browser = deps_.browser ? *deps_.browser : platform::BrowserLauncher::shared();
      if (!browser.open(url)) throw std::runtime_error("The browser could not be started");
    }
    isLoading.set(false);
  } catch (const std::exception& e) {
    const std::string text = "Failed to start SSO login: " + errorText(e);
    fail(text);
    SSOLogger::logError("SSO login", e);
  }
}

std::pair<std::optional<std::string>, std::optional<std::string>> SSOAuthService::getStoredPKCEParameters() const {
  return {loadKeychainItem(SSOItem::codeVerifier), loadKeychainItem(SSOItem::oauthState)};
}

void SSOAuthService::cleanupStoredParameters() {
  deleteKeychainItem(SSOItem::codeVerifier);
  deleteKeychainItem(SSOItem::oauthState);
}

void SSOAuthService::handleAuthorizationCallback(const std::string& url, const std::vector<URLQueryItem>& queryItems) {
  SSOLogger::logAuth("📱 Callback URL: " + urlWithoutQuery(url));
  const auto [storedVerifier, storedStateItem] = getStoredPKCEParameters();
  const bool inFlight = storedVerifier.has_value() && storedStateItem.has_value();
  const bool authenticating = authenticationState.value().value() == AuthenticationState::Case::authenticating;
  if (!inFlight && !authenticating) {
    SSOLogger::logAuth("⚠️ Ignoring SSO callback - not in authenticating state", LogLevel::warning);
    return;
  }
  if (!authenticating) {
    SSOLogger::logAuth("ℹ️ Restoring in-flight SSO authentication from stored PKCE parameters");
    authenticationState.set(AuthenticationState::Case::authenticating);
    isLoading.set(true);
    error.set(std::nullopt);
  }
  auto first = [&](const char* name) -> std::optional<std::string> {
    for (const auto& item : queryItems) {
      if (item.name == name) return item.value;
    }
    return std::nullopt;
  };
  const auto code = first("code");
  const auto state = first("state");
  const auto oauthError = first("error");
  const auto description = first("error_description");
  SSOLogger::logOAuthCallback(code.has_value(), state, oauthError, description);
  std::string text;
  if (oauthError) {
    text = "OAuth error: " + *oauthError + (description ? " - " + *description : "");
  } else if (code) {
    const auto storedState = loadKeychainItem(SSOItem::oauthState);
    if (storedState && state && *storedState == *state) {
      authenticationState.set(AuthenticationState::Case::exchangingToken);
      std::weak_ptr<SSOAuthService> weak = weak_from_this();
      Executor* worker = deps_.worker ? deps_.worker : &TaskPool::shared();
      const std::string codeCopy = *code;
      worker->post([weak, codeCopy] {
        if (auto self = weak.lock()) self->completeCodeExchange(codeCopy);
      });
      return;
    }
    text = "Invalid state parameter - possible CSRF attack";
  } else {
    text = "No authorization code received";
  }
  fail(text);
}

void SSOAuthService::completeCodeExchange(const std::string& code) {
  authenticationState.set(AuthenticationState::Case::exchangingToken);
  const auto verifier = loadKeychainItem(SSOItem::codeVerifier);
  if (!verifier) {
    fail("Code verifier not found in keychain");
    return;
  }
  auto response = networkService_.exchangeCodeForTokens(code, clientId_, redirectUri_, *verifier);
  if (!response.error && response.metadata.status.isSuccess && response.data) {
    // A failed store ends the flow: continuing would run the user steps without a token.
    if (!storeTokens(response.data->data)) return;
    continueAfterTokenExchange();
    return;
  }
  std::string reason = response.error ? response.error->error.localizedDescription() : "Unknown network error";
  if (response.error) {
    if (auto body = jsonObject(response.error->responseData)) {
      for (const char* key : {"error_code", "status", "message"}) {
        if (auto t = textEntry(*body, key)) {
          reason = *t;
          break;
        }
      }
    }
  }
  std::string text = response.error && response.error->statusCode
                         ? "Token exchange failed (" + std::to_string(*response.error->statusCode) + "): " + reason
                         : "Token exchange failed: " + reason;
  fail(text);
}

void SSOAuthService::continueAfterTokenExchange() {
  std::shared_ptr<SignInUserAccess> users;
  std::shared_ptr<UserPinPolicy> policy;
  {
    std::lock_guard g(lock_);
    users = userAccess_;
    policy = pinPolicy_;
  }
  authenticationState.set(AuthenticationState::Case::gettingUserInfo);
  SSOLogger::logStep(1, "Getting current user information from API via UserService", StepStatus::starting);
  if (!users) {
    SSOLogger::logStep(1, "UserService failed to fetch current user", StepStatus::failed, std::string("Unknown error"));
    fail("Failed to fetch user info");
    return;
  }
  FetchCurrentUserResult fetched;
  try {
    fetched = users->fetchAndSetCurrentUser();
  } catch (const std::exception& e) {
    fetched = {false, std::nullopt};
  }
  if (!fetched.success) {
    SSOLogger::logStep(1, "UserService failed to fetch current user", StepStatus::failed,
                       fetched.errorCode.value_or("Unknown error"));
    fail(fetched.errorCode.value_or("Failed to fetch user info"));
    return;
  }
  SSOLogger::logStep(1, "UserService successfully fetched and set current user", StepStatus::complete);
  const std::optional<std::string> userId = users->currentUserId();

  UserPublicKeysResult keys = users->getUserPublicKeys("", 0, 10);
  if (keys.errorMessage) {
    SSOLogger::logAuth("Error checking if recovery key import is needed: " + *keys.errorMessage, LogLevel::error);
    fail(*keys.errorMessage);
    return;
  }

  bool needsImport = false;
  try {
    SSOLogger::logAuth("🔍 Checking if user needs to import recovery key...");
    if (!userId) {
      SSOLogger::logAuth("⚠️ No current user available", LogLevel::warning);
    } else if (!keys.keys || keys.keys->empty()) {
      SSOLogger::logAuth("⚠️ No public keys found on server", LogLevel::warning);
    } else if (auto latest = users->getLatestPublicKey(*keys.keys); !latest) {
      SSOLogger::logAuth("⚠️ Could not determine latest public key", LogLevel::warning);
    } else {
      SSOLogger::logAuth("✅ Found latest public key from server");
      SSOLogger::logAuth("🔐 Checking if public key matches user seed...");
      bool matches = false;
      if (!users->hasUserSeed(*userId)) {
        SSOLogger::logAuth("⚠️ User seed is empty - need to import recovery key", LogLevel::warning);
      } else {
        try {
          auto derived = users->publicKeyFromUserSeed(*userId);
          matches = derived && *derived == latest->publicKey;
          if (matches) {
            SSOLogger::logAuth("✅ Public key matches user seed");
          } else {
            SSOLogger::logAuth(
                "⚠️ Public key does NOT match user seed - need to import recovery key. Error: Recovered user seed "
                "does not match the public key on server",
                LogLevel::warning);
          }
        } catch (const std::exception& e) {
          SSOLogger::logAuth(
              std::string("⚠️ Public key does NOT match user seed - need to import recovery key. Error: Failed to "
                          "validate user seed: ") + errorText(e),
              LogLevel::warning);
        }
      }
      needsImport = !matches;
    }
  } catch (const std::exception& e) {
    SSOLogger::logAuth(std::string("Error checking if recovery key import is needed: ") + errorText(e),
                       LogLevel::error);
    fail("Failed to check if user needs to import recovery key");
    return;
  }

  bool freshAccount = false;
  try {
    freshAccount = !users->hasUserSeed(userId.value_or("")) || !keys.keys || keys.keys->empty();
  } catch (const std::exception& e) {
    SSOLogger::logError("Read user seed", e);
    fail("Failed to check if user needs to import recovery key");
    return;
  }

  if (userId && (freshAccount || needsImport)) {
    bool endFlow = false;
    if (!clearStaleLocalData(*userId, endFlow) || endFlow) return;
  }
  if (needsImport) {
    SSOLogger::logAuth("🔑 User needs to import recovery key");
    authenticationState.set(AuthenticationState::Case::importUserRecoveryKey);
    return;
  }
  if (userId) {
    try {
      users->updateUserIntoDatabase();
    } catch (const std::exception& e) {
      // Going on would sign in over a missing or half-written user database.
      SSOLogger::logAuth(std::string("Error saving user to database: ") + errorText(e), LogLevel::error);
      fail(savingUserFailed);
      return;
    }
  } else {
    SSOLogger::logAuth("Can not get current user info to save to database incase no need to import recovery key");
  }
  if (freshAccount) {
    finalizeAuthentication();
    return;
  }
  if (!userId) {
    SSOLogger::logAuth("🔐 Requesting PIN confirmation before accessing vaults");
    authenticationState.set(AuthenticationState::Case::confirmUserPin);
    return;
  }
  bool usable = false;
  try {
    if (!policy) throw std::runtime_error("No PIN policy is configured");
    usable = policy->isLocalDataUsable(*userId);
  } catch (const std::exception& e) {
    // An unreadable PIN or database says nothing about the data: nothing is deleted.
    SSOLogger::logError("Check local data", e);
    fail("Failed to check local data: " + errorText(e));
    return;
  }
  if (usable) {
    SSOLogger::logAuth("🔐 Requesting PIN confirmation before accessing vaults");
    authenticationState.set(AuthenticationState::Case::confirmUserPin);
    return;
  }
  SSOLogger::logAuth("⚠️ Local data not usable - treating as recovery key needed", LogLevel::warning);
  if (clearCorruptedLocalData(*userId)) authenticationState.set(AuthenticationState::Case::importUserRecoveryKey);
}

// Answers false when the flow has already ended (declined, logged out, or failed for want of
// a confirmation); `endFlow` is set with it.
bool SSOAuthService::clearStaleLocalData(const std::string& userId, bool& endFlow) {
  std::shared_ptr<SignInUserAccess> users;
  ConfirmDeleteLocalData confirm;
  {
    std::lock_guard g(lock_);
    users = userAccess_;
    confirm = confirmDelete_;
  }
  const std::string operation = "Failed to clean clear local data ( user folder) for user: " + userId;
  bool folderExists = false;
  bool seedStored = false;
  try {
    folderExists = users->userFolderExists(userId);
    seedStored = users->hasUserSeed(userId);
  } catch (const std::exception& e) {
    SSOLogger::logError(operation, e);
    return true;
  }
  try {
    if (folderExists || seedStored) {
      if (!confirm) {
        // Deleting the user's only seed needs the user's yes; without a way to ask, stop.
        fail(localDataNeedsConfirmation);
        endFlow = true;
        return false;
      }
      if (!confirm(userId)) {
        SSOLogger::logAuth("User declined to delete local data, logging out only");
        logout();
        endFlow = true;
        return false;
      }
      if (folderExists) users->deleteUserDatabaseAndFolder(userId);
      if (seedStored) users->removeUserSeed(userId);
    }
    const auto hashed = security::OBSecurity::shared().getHashed(userId);
    if (!hashed) throw std::runtime_error("The user id could not be hashed");
    users->removeUserConfig(*hashed);
  } catch (const std::exception& e) {
    SSOLogger::logError(operation, e);
  }
  return true;
}

bool SSOAuthService::clearCorruptedLocalData(const std::string& userId) {
  std::shared_ptr<SignInUserAccess> users;
  ConfirmDeleteLocalData confirm;
  {
    std::lock_guard g(lock_);
    users = userAccess_;
    confirm = confirmDelete_;
  }
  if (!confirm) {
    fail(localDataNeedsConfirmation);
    return false;
  }
  if (!confirm(userId)) {
    SSOLogger::logAuth("User declined to delete local data, logging out only");
    logout();
    return false;
  }
  try {
    users->deleteUserDatabaseAndFolder(userId);
    users->removeUserSeed(userId);
    const auto hashed = security::OBSecurity::shared().getHashed(userId);
    if (!hashed) throw std::runtime_error("The user id could not be hashed");
    users->removeUserConfig(*hashed);
    SSOLogger::logAuth("✅ Cleared corrupted local data for user");
  } catch (const std::exception& e) {
    SSOLogger::logError("Failed to clear corrupted local data", e);
  }
  return true;
}

void SSOAuthService::finalizeAuthentication() {
  authenticationState.set(AuthenticationState::Case::authenticated);
  isLoading.set(false);
  error.set(std::nullopt);
  SSOLogger::logAuth("✅ All steps completed successfully - Authentication finalized");
  NotificationCenter& center = deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
  center.post(SSONotification::ssoAuthenticationSuccessful, SSOAuthenticationSuccess{});
  SSOLogger::logAuth("🎉 Login flow completed - LoginViewModel can proceed to next screen");
}

void SSOAuthService::resumeAfterUserKeyReset() {
  if (getAccessTokenFromStore()) {
    SSOLogger::logAuth("🔄 Resuming login after user key self reset");
    continueAfterTokenExchange();
    return;
  }
  fail("No access token after user key reset");
}

void SSOAuthService::cancelPendingSSOLogin() {
  if (authenticationState.value().value() != AuthenticationState::Case::authenticating) return;
  authenticationState.set(AuthenticationState::Case::unauthenticated);
  isLoading.set(false);
  cleanupStoredParameters();
}

std::optional<UserInfoJWTDTO> SSOAuthService::parseUserInfoFromToken() const {
  try {
    return decodeAccessTokenClaims();
  } catch (const std::exception& e) {
    SSOLogger::logError("Parse user info from token", e);
    return std::nullopt;
  }
}

bool SSOAuthService::testNetworkConnectivity() {
  auto response = networkService_.testConnectivity();
  const bool success = !response.error && response.metadata.status.isSuccess;
  SSOLogger::logAuth("📊 Network test - Status: " + std::to_string(response.metadata.status.code) +
                     ", Time: " + std::to_string(response.metadata.responseTime) +
                     "s, Success: " + (success ? "true" : "false"));
  if (response.error) SSOLogger::logError("Network connectivity test", response.error->error);
  return response.metadata.status.code > 0;
}

bool SSOAuthService::isAuthenticated() const {
  return authenticationState.value().value() == AuthenticationState::Case::authenticated &&
         getAccessTokenFromStore().has_value();
}

bool SSOAuthService::isAuthenticatedLegacy() const { return getAccessTokenFromStore().has_value(); }

// MARK: - Items

void SSOAuthService::saveKeychainItem(const std::string& value, const std::string& key) const {
  try {
    keychain_->write(view(value), key, accessibilityFor(key));
  } catch (const std::exception& e) {
    throw SSOError::keychainError("Failed to store " + key + " in keychain: " + errorText(e));
  }
}

std::optional<std::string> SSOAuthService::loadKeychainItem(const std::string& key) const {
  try {
    return textOf(keychain_->readData(key));
  } catch (const std::exception& e) {
    SSOLogger::logError("Retrieve " + key + " from keychain", errorText(e));
    return std::nullopt;
  }
}

void SSOAuthService::deleteKeychainItem(const std::string& key) const {
  try {
    keychain_->remove(key);
  } catch (const std::exception& e) {
    SSOLogger::logError("Remove " + key + " from keychain", errorText(e));
  }
}

bool SSOAuthService::storeTokens(const std::vector<TokenData>& data) {
  try {
    saveKeychainItem(data.empty() ? std::string() : data.front().accessToken, SSOItem::accessToken);
    if (!data.empty()) saveKeychainItem(data.front().refreshToken, SSOItem::refreshToken);
  } catch (const std::exception& e) {
    SSOLogger::logError("Store tokens", errorText(e));
    fail("Failed to store authentication tokens");
    return false;
  }
  cleanupStoredParameters();
  tokens.set(AuthTokens::from(data));
  error.set(std::nullopt);
  return true;
}

// A refreshed set replaces the stored one only when it is complete and both writes succeed.
// The refresh token is written first: with rotation the old one is already spent, so a new
// access token beside a dead refresh token would end the session at the next expiry.
bool SSOAuthService::storeRefreshedTokens(const std::vector<TokenData>& data) {
  if (data.empty()) {
    SSOLogger::logAuth("⚠️ Refresh answered without tokens; keeping the stored ones", LogLevel::warning);
    return false;
  }
  try {
    saveKeychainItem(data.front().refreshToken, SSOItem::refreshToken);
    saveKeychainItem(data.front().accessToken, SSOItem::accessToken);
  } catch (const std::exception& e) {
    SSOLogger::logError("Store tokens", errorText(e));
    return false;
  }
  tokens.set(AuthTokens::from(data));
  error.set(std::nullopt);
  return true;
}

// MARK: - Tokens

std::optional<UserInfoJWTDTO> SSOAuthService::decodeAccessTokenClaims() const {
  const auto token = textOf(keychain_->readData(SSOItem::accessToken));
  if (!token) {
    SSOLogger::logAuth("❌ No accessToken available for parsing");
    return std::nullopt;
  }
  auto claims = UserInfoParser::shared().parseFromAccessToken(*token);
  if (!claims) {
    SSOLogger::logAuth("❌ Failed to parse user info from ID token");
    return std::nullopt;
  }
  auto result = UserInfoParser::shared().validate(*claims, clock().wallNow());
  if (!result.isValid) {
    std::string list;
    for (const auto& issue : result.issues) list += (list.empty() ? "" : ", ") + issue;
    SSOLogger::logAuth("⚠️ User info validation issues: " + list, LogLevel::warning);
  }
  return claims;
}

bool SSOAuthService::isAccessTokenExpired() const {
  const auto access = textOf(keychain_->readData(SSOItem::accessToken));
  const auto refresh = keychain_->readData(SSOItem::refreshToken);
  if (!refresh) return false;
  if (!access) return true;
  const auto claims = decodeAccessTokenClaims();
  if (!claims) return false;
  const auto exp = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(claims->exp)));
  if (clock().wallNow() > exp) {
    SSOLogger::logAuth("⚠️ ID token is expired, refresh needed", LogLevel::warning);
    return true;
  }
  return false;
}

std::optional<std::string> SSOAuthService::getAccessTokenForRequest(bool refreshIfExpired) {
  const auto stored = textOf(keychain_->readData(SSOItem::accessToken));
  if (!refreshIfExpired) return stored;
  if (!isAccessTokenExpired()) return stored;
  SSOLogger::logAuth("🔄 Access token expired or missing, attempting refresh...");
  if (refreshAccessToken() != RefreshTokenResult::success) {
    SSOLogger::logAuth("❌ Failed to refresh access token", LogLevel::error);
    return std::nullopt;
  }
  SSOLogger::logAuth("✅ Successfully refreshed access token for network call");
  return textOf(keychain_->readData(SSOItem::accessToken));
}

std::optional<std::string> SSOAuthService::getAccessToken(bool refreshIfExpired) {
  try {
    return getAccessTokenForRequest(refreshIfExpired);
  } catch (const std::exception& e) {
    SSOLogger::logError("Get access token", errorText(e));
    return std::nullopt;
  }
}

RefreshTokenResult SSOAuthService::refreshAccessToken() {
  std::unique_lock g(refreshLock_);
  if (refreshInFlight_) {
    auto shared = refreshResult_;
    g.unlock();
    return shared.get();
  }
  std::promise<RefreshTokenResult> promise;
  refreshResult_ = promise.get_future().share();
  refreshInFlight_ = true;
  g.unlock();
  RefreshTokenResult result = RefreshTokenResult::retryableFailure;
  try {
    result = performRefresh();
  } catch (const std::exception& e) {
    SSOLogger::logError("Refresh access token", errorText(e));
  }
  g.lock();
  refreshInFlight_ = false;
  g.unlock();
  promise.set_value(result);
  return result;
}

RefreshTokenResult SSOAuthService::performRefresh() {
  const auto refresh = getRefreshToken();
  if (!refresh) {
    SSOLogger::logAuth("❌ No refresh token available", LogLevel::error);
    return RefreshTokenResult::terminalFailure;
  }
  auto response = networkService_.refreshAccessToken(*refresh, clientId_);
  if (!response.error && response.metadata.status.isSuccess && response.data) {
    SSOLogger::logAuth("✅ Successfully refreshed access token");
    // An empty token list or a failed write keeps the old tokens and may be retried.
    return storeRefreshedTokens(response.data->data) ? RefreshTokenResult::success
                                                      : RefreshTokenResult::retryableFailure;
  }
  SSOLogger::logAuth("❌ Failed to refresh access token", LogLevel::error);
  if (!response.error) return RefreshTokenResult::retryableFailure;
  SSOLogger::logError("Refresh access token", response.error->error);
  return classifyRefreshFailure(*response.error, response.metadata.status.code);
}

RefreshTokenResult SSOAuthService::classifyRefreshFailure(const network::OBErrorDetail& detail,
                                                          std::int64_t statusCode) {
  using Kind = network::OBNetworkError::Kind;
  auto terminal = [](const std::string& line) {
    SSOLogger::logAuth(line, LogLevel::error);
    return RefreshTokenResult::terminalFailure;
  };
  auto retryable = [](const std::string& line) {
    SSOLogger::logAuth(line, LogLevel::warning);
    return RefreshTokenResult::retryableFailure;
  };
  if (statusCode == 401) return terminal("🚨 Terminal failure: Refresh token unauthorized (401)");
  if (auto body = jsonObject(detail.responseData)) {
    if (auto code = textEntry(*body, "error_code")) {
      for (const char* p : {"INVALID_SESSION", "UNAUTHORIZED", "INVALID_REFRESH_TOKEN"}) {
        if (code->find(p) != std::string::npos) return terminal("🚨 Terminal failure: Error code " + *code);
      }
    }
    if (auto err = textEntry(*body, "error")) {
      const std::string low = lowered(*err);
      for (const char* p : {"invalid_grant", "invalid_token", "unauthorized"}) {
        if (low.find(p) != std::string::npos) return terminal("🚨 Terminal failure: OAuth error " + *err);
      }
    }
  }
  const Kind kind = detail.error.kind();
  if (kind == Kind::serverError) return retryable("⚠️ Retryable failure: Server error");
  if (kind == Kind::noInternetConnection || kind == Kind::timeout) {
    return retryable("⚠️ Retryable failure: Network connectivity issue");
  }
  if (kind == Kind::unauthorized) return RefreshTokenResult::terminalFailure;
  if (statusCode >= 500) return retryable("⚠️ Retryable failure: Server error (" + std::to_string(statusCode) + ")");
  if (statusCode >= 400 && statusCode <= 499) {
    return retryable("⚠️ Non-terminal refresh failure: Client error (" + std::to_string(statusCode) + ")");
  }
  return retryable("⚠️ Retryable failure: Unknown error, allowing retry");
}

bool SSOAuthService::revokeAccessToken() {
  const auto access = getAccessTokenFromStore();
  if (!access) {
    SSOLogger::logAuth("❌ No access token to revoke", LogLevel::error);
    return false;
  }
  const auto refresh = getRefreshToken();
  if (!refresh) {
    SSOLogger::logAuth("❌ No refresh token to revoke", LogLevel::error);
    return false;
  }
  auto response = networkService_.revokeToken(*access, *refresh);
  if (!response.error && response.metadata.status.isSuccess && response.data) {
    SSOLogger::logAuth("✅ Successfully revoked access token - Status: " + response.data->status);
    return true;
  }
  SSOLogger::logAuth("❌ Failed to revoke access token", LogLevel::error);
  if (response.error) SSOLogger::logError("Revoke access token", response.error->error);
  return false;
}

void SSOAuthService::deleteAllItems() {
  for (const auto& name : sharedItemNames()) deleteKeychainItem(name);
}

void SSOAuthService::logout() {
  const bool revoked = revokeAccessToken();
  SSOLogger::logAuth(revoked ? "✅ Access token revoked on server"
                             : "⚠️ Failed to revoke token on server, proceeding with local logout");
  deleteAllItems();
  setCleared();
  std::shared_ptr<SignInUserAccess> users;
  {
    std::lock_guard g(lock_);
    users = userAccess_;
  }
  if (users) {
    try {
      users->clearSession();
    } catch (const std::exception& e) {
      SSOLogger::logError("Clear session", e);
    }
  }
  SSOLogger::logAuth("✅ User logged out - all tokens cleared");
}

void SSOAuthService::clearLocalAuthenticationState(const std::string& reason) {
  SSOLogger::logAuth("🧹 Clearing local authentication state: " + reason);
  deleteAllItems();
  setCleared();
  std::shared_ptr<SignInUserAccess> users;
  {
    std::lock_guard g(lock_);
    users = userAccess_;
  }
  if (users) {
    try {
      users->clearSession();
    } catch (const std::exception& e) {
      SSOLogger::logError("Clear session", e);
    }
  }
  network::OBNetworkContext::shared().clearContext();
  SSOLogger::logAuth("✅ Local authentication state cleared: " + reason);
}

void SSOAuthService::resetAuthenticationAttempt() {
  SSOLogger::logAuth("🔄 Resetting authentication attempt...");
  clearLocalAuthenticationState("Authentication attempt reset");
  SSOLogger::logAuth("✅ Authentication attempt reset - ready for new login");
}

void SSOAuthService::migrateSSOKeychainIfNeeded() {
  const auto& names = sharedItemNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& shared = names[i];
    std::optional<std::string> current;
    try {
      current = textOf(keychain_->readData(shared));
    } catch (...) {
      current.reset();
    }
    if (current && !current->empty()) {
      try {
        keychain_->updateAccessibility(shared, accessibilityFor(shared));
      } catch (const std::exception& e) {
        SSOLogger::logError("Upgrade keychain accessibility for " + shared, errorText(e));
      }
      continue;
    }
    const std::string legacyName = bundleIdentifier_ + legacySuffixes()[i];
    std::optional<std::string> legacy;
    try {
      legacy = textOf(legacyKeychain_->readData(legacyName));
    } catch (...) {
      continue;
    }
    if (!legacy || legacy->empty()) continue;
    try {
      keychain_->write(view(*legacy), shared, accessibilityFor(shared));
    } catch (const std::exception& e) {
      SSOLogger::logError("Migrate keychain key " + legacyName + " → " + shared, errorText(e));
      continue;
    }
    try {
      legacyKeychain_->remove(legacyName);
    } catch (...) {
    }
  }
}

}  // namespace ob::features
