#pragma once
// A push-cycle bench on the scripted loopback service: a real slot data database, a vault
// context that signs and encrypts without asking anybody, the user's signing key in an
// in-memory keychain, a manual clock, main queue and executor, and the engine's log lines.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/tests/TestSupport.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/testing/FixedTokenAuth.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/SecurityTestSupport.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Logging/UnifiedLog.h"
#include "tests/support/FakeService.h"

namespace ob::testing::pushloop {

/// A vault context with fixed answers; counts what the loop asks of it.
class ScriptedVaultContext : public VaultContextProtocol {
 public:
  sync::VaultType type = sync::VaultType::myVault;
  std::string vault = "vault-1", user = "user-1", name = "Vault", slot = "slot-1";
  std::optional<network::VaultSignature> signature =
      network::VaultSignature{"vault-1", "{\"vault_id\":\"vault-1\"}", "c2lnbmF0dXJl", "vk-1", std::nullopt};
  std::optional<std::string> encrypted = std::string("bWV0YWRhdGE=");
  int signatureCalls = 0, quotaClears = 0;
  std::function<void()> onSignature;

  sync::VaultType vaultType() const override { return type; }
  const std::string& vaultId() const override { return vault; }
  const std::string& userId() const override { return user; }
  const std::string& vaultName() const override { return name; }
  const std::string& slotName() const override { return slot; }
  std::optional<network::VaultSignature> generateSignature(std::stop_token) override {
    ++signatureCalls;
    if (onSignature) onSignature();
    return signature;
  }
  std::optional<DecryptedMetadata> decryptMetadata(const std::string&, const ManifestChangeRecord&,
                                                   SQLCipherRepositoryProtocol*, SQLCipherRepositoryProtocol*,
                                                   std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> encryptMetadata(const FileMetadata&, const FileManifest&, std::stop_token) override {
    return encrypted;
  }
  bool handleOutOfQuotaError(const std::optional<Bytes>&) override { return false; }
  void clearOutOfQuotaStatus() override { ++quotaClears; }
  std::optional<std::string> receiverKeyVersion() const override { return std::nullopt; }
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp, std::int64_t, ManifestChangeBatchSource&,
                                                            const std::optional<network::RequestOptions>&,
                                                            std::stop_token) override {
    return {};
  }
};

class PushBench : public security::test::SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    SecurityEnvironmentTest::SetUp();
    ASSERT_TRUE(security::OBSecurity::shared().generateUserSeedAndStore("user-1"));
    defaultsFolder = std::make_unique<TempFolder>();
    platform::UserDefaults::setStandard(
        std::make_shared<platform::UserDefaults>(defaultsFolder->path() / "defaults.json"));
    service.start();
    sync::SyncEngineEnvironment env;
    env.mainQueue = &main;
    env.clock = &clock;
    env.executor = &executor;
    env.authService = std::make_shared<NoAuth>("token");
    engine = sync::SyncEngine::create(env);
    // File Provider signals are counted here rather than written for another process.
    engine->onFileProviderSignalNeeded = [this](const std::vector<std::string>&) { ++fileProviderSignals; };
    engine->setRepositories(slot.repo, nullptr);
    engine->setVaultContext(std::optional<std::string>("vault-1"), std::optional<std::string>("user-1"),
                            std::optional<std::string>("Vault"), std::optional<std::string>("slot-1"));
    auto network = network::OBNetwork::withAuthentication(std::make_shared<NoAuth>("token"));
    engine->setManifestAPIClient(sync::ManifestAPIClientFactory::createMyVaultClient(network, service.url("/v1/")));
    engine->setVaultContext(std::static_pointer_cast<VaultContextProtocol>(context));
    main.drain();
  }
  void TearDown() override {
    engine.reset();
    platform::UserDefaults::setStandard(nullptr);
    SecurityEnvironmentTest::TearDown();
  }

  /// One push cycle on the test thread, then what it posted to the main queue.
  bool push(std::stop_token stop = {}) {
    const bool ok = engine->performPushSync(network::RequestOptions("ws-1"), stop);
    main.drain();
    return ok;
  }

  FileManifest row(const std::string& id, std::optional<FileType> type, FileStatus status = FileStatus::active) {
    FileManifest m;
    m.id = id;
    m.parentId = "ROOT";
    m.path = id;
    m.type = type;
    m.status = status;
    m.fileName = id + ".name";
    m.currentVersion = "V-OLD";
    m.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    m.originalSize = 0;
    return FileManifest::full(m);
  }
  void add(const FileManifest& m) { slot.repo->create(m); }

  CapturedLog logs;
  SlotDataFixture slot;
  ob::test::FakeService service;
  ManualMainQueue main;
  ManualClock clock;
  ManualExecutor executor;
  std::shared_ptr<ScriptedVaultContext> context = std::make_shared<ScriptedVaultContext>();
  std::shared_ptr<sync::SyncEngine> engine;
  int fileProviderSignals = 0;
  std::unique_ptr<TempFolder> defaultsFolder;
};

}  // namespace ob::testing::pushloop
