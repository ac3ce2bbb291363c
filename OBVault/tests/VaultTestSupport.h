#pragma once
// A signed-in user with in-memory keychain stores, a private workspace under OMBRIX_HOME and
// in-memory user services, installed per test; the container and caches start fresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/Keychain/OBKeychain.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBVault/Container/OBVault.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OBVault/Runners/RunnerServices.h"
#include "OBVault/Support/MainActor.h"
#include "OBVault/Support/VaultTestHooks.h"
#include "Platform/Logging/UnifiedLog.h"
#include "Platform/Secrets/InMemorySecretStore.h"

namespace ob::vault::test {

inline Bytes hex(std::string_view h) { return *bytesFromHexString(h); }

inline std::filesystem::path testRoot() {
  const char* home = std::getenv("OMBRIX_HOME");
  return std::filesystem::path(home ? home : "/tmp") / "obvault-tests";
}

/// Runs container work the way the application does: off the main thread, with the calling
/// thread draining the main queue.
inline void run(const std::function<void()>& work) { runDrainingMainQueue(work); }

/// Every log line written while it lives.
struct CapturedLog {
  std::mutex lock;
  std::vector<std::string> lines;
  CapturedLog() {
    Log().setEnableLogger(true);
    Log().replaceSinks(std::make_shared<platform::RecordingUnifiedLog>(), [this](std::string_view t, LogLevel) {
      std::lock_guard g(lock);
      lines.emplace_back(t);
    });
  }
  ~CapturedLog() {
    Log().replaceSinks(nullptr, [](std::string_view, LogLevel) {});
    Log().setEnableLogger(false);
  }
  bool contains(const std::string& s) {
    std::lock_guard g(lock);
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (useMemoryStores()) {
      security::SecurityEnvironment::setStores(std::make_shared<platform::InMemorySecretStore>(),
                                               std::make_shared<platform::InMemorySecretStore>());
    }
    security::OBKeychain::setShared(nullptr);
    userId = "user-" + makeUUIDString();
    root = testRoot() / makeUUIDString();
    workspace = RootedDatabasePaths((root / "users").string()).getWorkspaceFolderPath(userId, workspaceId);
    session = std::make_shared<FixedSession>(User{userId}, workspaceId, workspace.string());
    userDb = std::make_shared<MemoryUserDatabase>();
    userService = std::make_shared<MemoryUserService>();
    install(session);
    ASSERT_TRUE(security().generateUserSeedAndStore(userId));
  }
  void TearDown() override {
    hooks::setCheckpointHandler(nullptr);
    KeyOmbrixDBCache::shared().evictAll();
    OBVault::reset();
    VaultServices::install({});
    security::OBKeychain::setShared(nullptr);
    security::SecurityEnvironment::reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  virtual bool useMemoryStores() const { return true; }

  void install(std::shared_ptr<UserSessionService> s) {
    VaultServices::install({std::move(s), userDb, userService,
                            std::make_shared<RootedDatabasePaths>((root / "users").string()), shareTrust});
    OBVault::reset();
  }
  RequestOptions options() const { return RequestOptions{workspaceId}; }
  security::OBSecurity& security() { return security::OBSecurity::shared(); }
  std::shared_ptr<OBVault> vault() { return OBVault::shared(); }
  /// The vault seed creation needs (made by the caller before creating a vault).
  void seedVault(const std::string& name) { ASSERT_TRUE(security().generateVaultSeedAndStore(userId, workspaceId, name)); }

  VaultConfiguration config(const std::string& name, const std::string& slotId = "slot-0001") {
    return VaultConfiguration{5, 512, "vault-id", userId, name, salt, slotId};
  }
  /// Creates a vault (seed included) and returns what `completed` received.
  CreatedVault create(const std::string& name, const std::string& password, const std::string& slotId = "slot-0001") {
    seedVault(name);
    CreatedVault out;
    run([&] {
      vault()->initializeVault(config(name, slotId), password, options(), std::nullopt, std::nullopt,
                               std::nullopt, [&](const CreatedVault& v) { out = v; });
    });
    return out;
  }
  std::optional<CreatedVault> open(const std::string& name, const std::string& password) {
    std::optional<CreatedVault> out;
    try {
      run([&] { vault()->getVault(password, name, options(), [&](const CreatedVault& v) { out = v; }); });
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return out;
  }
  std::vector<KeySlotConfig> rows(const std::string& name) {
    return KeyOmbrixDatabaseService::open(name)->getAllSlotConfigs();
  }
  /// The vault's root key as reachable with `password`, or nothing.
  std::optional<SecureBytes> rootKey(const std::string& name, const std::string& password);

  std::string userId;
  std::string workspaceId = "ws-1";
  std::filesystem::path root, workspace;
  Bytes salt = hex("101112131415161718191a1b1c1d1e1f");
  std::shared_ptr<FixedSession> session;
  std::shared_ptr<MemoryUserDatabase> userDb;
  std::shared_ptr<MemoryUserService> userService;
  std::shared_ptr<ShareRecordTrust> shareTrust;
};

}  // namespace ob::vault::test
