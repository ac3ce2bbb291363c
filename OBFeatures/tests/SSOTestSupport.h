#pragma once
// Pieces of the sign-in tests: a service on in-memory secret stores and a private network
// world, a recording browser, a scripted user-access fake, and JWT building.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "OBCore/Utilities/Base64.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBFeatures/Auth/SSOCallbackHandler.h"
#include "OBNetwork/tests/NetworkTestSupport.h"
#include "Platform/Browser/BrowserLauncher.h"
#include "Platform/Secrets/InMemorySecretStore.h"

namespace ob::features::test {

using ob::test::FakeResponse;
using ob::test::FakeService;

inline std::string base64Url(const std::string& text) {
  std::string b = base64Encode(view(text));
  std::string out;
  for (char c : b) {
    if (c == '+') out.push_back('-');
    else if (c == '/') out.push_back('_');
    else if (c != '=') out.push_back(c);
  }
  return out;
}

inline std::string makeJwt(const nlohmann::json& claims) {
  return base64Url(R"({"alg":"EdDSA","typ":"JWT"})") + "." + base64Url(claims.dump()) + ".c2ln";
}

inline nlohmann::json validClaims(double exp, const std::string& sub = "user-1") {
  return {{"iss", "https://id.test"}, {"sub", sub},          {"aud", {"ombrix"}}, {"exp", exp},
          {"iat", 1700000000},        {"jti", "j"},         {"client_id", "ombrix-desktop"},
          {"scope", "openid"},        {"type", "token"},    {"sid", "s"}};
}

class RecordingBrowser final : public platform::BrowserLauncher {
 public:
  bool open(const std::string& url) override {
    std::lock_guard g(lock);
    urls.push_back(url);
    return succeed;
  }
  std::mutex lock;
  std::vector<std::string> urls;
  bool succeed = true;
};

class FakeUserAccess final : public SignInUserAccess {
 public:
  FetchCurrentUserResult fetchAndSetCurrentUser() override { return fetch; }
  std::optional<std::string> currentUserId() override { return userId; }
  UserPublicKeysResult getUserPublicKeys(const std::string&, int, int) override { return keys; }
  std::optional<UserKeyData> getLatestPublicKey(const std::vector<UserKeyData>& list) override {
    if (list.empty()) return std::nullopt;
    return list.front();
  }
  void updateUserIntoDatabase() override {
    if (saveThrows) throw std::runtime_error("database is locked");
    ++saved;
  }
  void clearSession() override { ++sessionsCleared; }
  bool userFolderExists(const std::string&) override { return folderExists; }
  void deleteUserDatabaseAndFolder(const std::string&) override {
    folderExists = false;
    ++foldersDeleted;
  }
  void removeUserConfig(const std::string& hashed) override { removedConfigs.push_back(hashed); }
  bool hasUserSeed(const std::string&) override { return seed.has_value(); }
  void removeUserSeed(const std::string&) override {
    seed.reset();
    ++seedsRemoved;
  }
  std::optional<std::string> publicKeyFromUserSeed(const std::string&) override { return seed; }

  FetchCurrentUserResult fetch{true, std::nullopt};
  std::optional<std::string> userId = std::string("user-1");
  UserPublicKeysResult keys;
  std::optional<std::string> seed;
  bool folderExists = false;
  bool saveThrows = false;
  int saved = 0, sessionsCleared = 0, foldersDeleted = 0, seedsRemoved = 0;
  std::vector<std::string> removedConfigs;
};

class FixedPolicy final : public UserPinPolicy {
 public:
  bool isLocalDataUsable(const std::string&) override {
    if (throws) throw std::runtime_error("database is locked");
    return usable;
  }
  bool usable = true;
  bool throws = false;
};

inline UserKeyData keyWith(const std::string& publicKey) {
  UserKeyData k;
  k.deviceId = "DEVICE-1";
  k.publicKey = publicKey;
  k.statusRaw = "ACTIVE";
  return k;
}

/// A sign-in service against a fake service, on in-memory secret stores, with a manual
/// worker queue and a recording browser.
struct SSOWorld : network::test::NetworkWorld {
  SSOWorld() {
    fake.start();
    network = std::make_shared<network::OBNetwork>(std::shared_ptr<network::RequestInterceptor>{}, std::nullopt, deps());
  }
  std::shared_ptr<SSOAuthService> make() {
    SSOAuthDependencies d;
    d.keychain = keychain;
    d.legacyKeychain = legacyKeychain;
    d.bundleIdentifier = "com.ombrix.app";
    d.network = network.get();
    d.bffBasePath = "api/v1";
    d.center = &center;
    d.mainQueue = &mainQueue;
    d.worker = &worker;
    d.browser = &browser;
    d.clock = &clock;
    auto s = SSOAuthService::create("ombrix-desktop", "ombrix://auth", "https://api.test", fake.baseURL(),
                                    fake.baseURL(), d);
    s->setUserAccess(users);
    s->setUserPinPolicy(policy);
    return s;
  }
  void storeTokens(const std::string& access, const std::string& refresh) {
    keychain->writeString(access, SSOItem::accessToken, security::OBKeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    keychain->writeString(refresh, SSOItem::refreshToken, security::OBKeychainAccessibility::afterFirstUnlockThisDeviceOnly);
  }
  std::optional<std::string> item(const std::string& key) const { return keychain->readString(key); }

  FakeService fake;
  std::shared_ptr<network::OBNetwork> network;
  std::shared_ptr<platform::InMemorySecretStore> store = std::make_shared<platform::InMemorySecretStore>();
  std::shared_ptr<platform::InMemorySecretStore> fileStore = std::make_shared<platform::InMemorySecretStore>();
  std::shared_ptr<security::OBKeychain> keychain =
      std::make_shared<security::OBKeychain>("com.ombrix.sso-shared", std::string("group.test"), store, fileStore);
  std::shared_ptr<security::OBKeychain> legacyKeychain =
      std::make_shared<security::OBKeychain>("com.ombrix.app-Ombrix-SSO", std::nullopt, store, fileStore);
  ManualMainQueue worker;
  ManualClock clock;
  RecordingBrowser browser;
  std::shared_ptr<FakeUserAccess> users = std::make_shared<FakeUserAccess>();
  std::shared_ptr<FixedPolicy> policy = std::make_shared<FixedPolicy>();
};

inline nlohmann::json tokenBody(const std::string& access, const std::string& refresh) {
  return {{"status", "OK"},
          {"data", {{{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 900},
                     {"refresh_token", refresh}, {"scope", "openid"}}}},
          {"message", "ok"}};
}

}  // namespace ob::features::test
