#pragma once
// Doubles for the engine's download-side services: a vault context and a signature gate whose
// answers the test sets and whose calls it counts, and an engine on manual time.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/tests/TestSupport.h"
#include "Platform/Logging/UnifiedLog.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"

namespace ob::testing {

class ScriptedVaultContext final : public VaultContextProtocol {
 public:
  explicit ScriptedVaultContext(sync::VaultType type) : type_(type) {}

  sync::VaultType vaultType() const override { return type_; }
  const std::string& vaultId() const override { return vaultId_; }
  const std::string& userId() const override { return userId_; }
  const std::string& vaultName() const override { return vaultName_; }
  const std::string& slotName() const override { return slotName_; }

  std::optional<network::VaultSignature> generateSignature(std::stop_token) override {
    ++signatureCalls;
    return signature;
  }
  std::optional<DecryptedMetadata> decryptMetadata(const std::string&, const ManifestChangeRecord&,
                                                   SQLCipherRepositoryProtocol*, SQLCipherRepositoryProtocol*,
                                                   std::stop_token) override {
    ++decryptCalls;
    if (decryptThrows) throw std::runtime_error("metadata does not decrypt");
    return decrypted;
  }
  std::optional<std::string> encryptMetadata(const FileMetadata&, const FileManifest&, std::stop_token) override {
    return std::nullopt;
  }
  bool handleOutOfQuotaError(const std::optional<Bytes>&) override { return false; }
  void clearOutOfQuotaStatus() override {}
  std::optional<std::string> receiverKeyVersion() const override { return std::nullopt; }
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp, std::int64_t, ManifestChangeBatchSource&,
                                                            const std::optional<network::RequestOptions>&,
                                                            std::stop_token) override {
    return {};
  }
  LegacyDekProof proveChangeDek(const ManifestChangeRecord&, const std::optional<DecryptedMetadata>&,
                                SQLCipherRepositoryProtocol*, SQLCipherRepositoryProtocol*, std::stop_token) override {
    ++proofCalls;
    return proof;
  }

  std::optional<network::VaultSignature> signature;
  std::optional<DecryptedMetadata> decrypted;
  bool decryptThrows = false;
  LegacyDekProof proof = LegacyDekProof::proven();
  int signatureCalls = 0, decryptCalls = 0, proofCalls = 0;

 private:
  sync::VaultType type_;
  std::string vaultId_ = "vault-1", userId_ = "user-1", vaultName_ = "Vault", slotName_ = "slot-1";
};

class ScriptedGate final : public ManifestSignatureGating {
 public:
  ManifestChangeVerdict evaluate(const std::optional<UserSigningObject>&, const std::string&, bool serverStatusDeleted,
                                 std::optional<bool>, const std::optional<std::string>&) override {
    lastServerDeleted = serverStatusDeleted;
    return verdict;
  }
  void commit(const AcceptedManifestChange&, const std::string& fileId, bool isDeletion) override {
    commits.emplace_back(fileId, isDeletion);
  }

  ManifestChangeVerdict verdict = ManifestChangeVerdict::apply({});
  std::optional<bool> lastServerDeleted;
  std::vector<std::pair<std::string, bool>> commits;
};

/// An engine on a manual clock, main queue and executor.
struct ManualEngine {
  ManualClock clock;
  ManualMainQueue main;
  ManualExecutor executor;
  std::shared_ptr<sync::SyncEngine> engine =
      sync::SyncEngine::create({&main, &clock, &executor, std::make_shared<NoAuth>()});
  ~ManualEngine() { engine->stopBackgroundSync(); }
};

}  // namespace ob::testing
