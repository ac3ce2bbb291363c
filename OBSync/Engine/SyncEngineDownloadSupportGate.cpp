// The engine's side of the manifest signature gate: no pulled change touches the local
// records before the gate has judged it, and an owner-scope or legacy change only after its
// DEK is proven.
#include <variant>

#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/Context/ManifestAPIBatchSource.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::sync {

using detail::syncLog;

namespace {

void appendText(Bytes& out, std::string_view text) {
  // Length first, so no two sequences of fields feed the same bytes.
  const std::uint64_t n = text.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), text.begin(), text.end());
}

void appendOptional(Bytes& out, const std::optional<std::string>& text) {
  out.push_back(text ? 1 : 0);
  if (text) appendText(out, *text);
}

std::string proofLabel(bool isLegacy) { return isLegacy ? "legacy change" : "owner change"; }

}  // namespace

std::shared_ptr<ManifestSignatureGating> SyncEngine::ensureSignatureGate(const SyncCycleConfiguration& config) {
  {
    auto state = lockEngineState();
    if (signatureGate_) return signatureGate_;
  }
  if (!config.vaultContext || !config.dataRepository) return nullptr;
  // Built outside the lock: reading the signing identity may reach the key store.
  std::shared_ptr<ManifestSignatureGating> gate;
  try {
    gate = ManifestSignatureGateFactory::make(SignatureGateContext::unscoped(config.vaultContext->vaultId()),
                                              config.vaultContext->userId(), std::nullopt, nullptr,
                                              config.dataRepository, clock_);
  } catch (const std::exception& e) {
    // An unreadable key store is no gate for now: changes wait rather than count as failed.
    syncLog("⚠️ [SignatureGate] Signing identity unavailable — gate not created: " + localizedDescriptionOf(e), __func__);
    return nullptr;
  }
  if (!gate) return nullptr;
  auto state = lockEngineState();
  // Two cycles may both have built one; the first stored is the one every caller uses.
  if (!signatureGate_) signatureGate_ = std::move(gate);
  return signatureGate_;
}

ManifestChangeVerdict SyncEngine::evaluateSignedChange(const SyncCycleConfiguration& config,
                                                       const std::optional<UserSigningObject>& userSigning,
                                                       const std::string& fileId,
                                                       const std::optional<std::string>& status, bool isDirectory,
                                                       const std::optional<std::string>& serverMerkleRoot,
                                                       const LegacyDekProofSubject& subject, std::stop_token stop) {
  const bool serverDeleted = status && *status == "DELETED";
  auto gate = ensureSignatureGate(config);
  if (!gate) throw SignatureVerificationDeferred();
  ManifestChangeVerdict verdict = gate->evaluate(userSigning, fileId, serverDeleted, isDirectory, serverMerkleRoot);
  if (verdict.kind == ManifestChangeVerdict::Case::retry) throw SignatureVerificationDeferred();
  const bool ownerScope = config.vaultContext && config.vaultContext->vaultType() == VaultType::myVault;
  auto pending = DekProofRouting::pendingProof(verdict, ownerScope);
  if (!pending) return verdict;
  return resolveDekProof(config, pending->change, pending->isLegacy, fileId, subject, stop);
}

ManifestChangeVerdict SyncEngine::resolveDekProof(const SyncCycleConfiguration& config,
                                                  const AcceptedManifestChange& accepted, bool isLegacy,
                                                  const std::string& fileId, const LegacyDekProofSubject& subject,
                                                  std::stop_token stop) {
  const auto* record = std::get_if<ManifestRecordDTO>(&subject);
  if (!record) return ManifestChangeVerdict::apply(accepted);
  const std::string label = proofLabel(isLegacy);
  if (!config.vaultContext || !config.dataRepository || !config.infoRepository) {
    return ManifestChangeVerdict::fail(label + ": no context to prove the DEK");
  }
  std::optional<DecryptedMetadata> decrypted;
  try {
    decrypted = decryptMetadataMemoized(config, record->metadataEncrypted.value_or(""), *record, stop);
  } catch (...) {
    // The proof is asked without the metadata and says itself why it fails.
    decrypted.reset();
  }
  const LegacyDekProof proof = config.vaultContext->proveChangeDek(
      manifestChangeRecord(*record), decrypted, config.dataRepository.get(), config.infoRepository.get(), stop);
  switch (proof.kind) {
    case LegacyDekProof::Case::proven:
      if (isLegacy) {
        syncLog("✅ [SignatureGate] " + fileId + ": legacy change ACCEPTED on a DEK proven by the member key chain",
                __func__);
      }
      return ManifestChangeVerdict::apply(accepted);
    case LegacyDekProof::Case::notProven:
      syncLog("❌ [SignatureGate] " + fileId + ": " + label + " REJECTED — " + proof.reason, __func__);
      return ManifestChangeVerdict::fail(label + ": " + proof.reason);
    case LegacyDekProof::Case::parentMissing:
      break;
  }
  {
    auto state = lockEngineState();
    if (isDekProofRetryPass_) {
      state.unlock();
      syncLog("❌ [SignatureGate] " + fileId + ": " + label + " REJECTED — parent still not local after retry", __func__);
      return ManifestChangeVerdict::fail(label + ": parent not local");
    }
    bool held = false;
    for (const auto& c : deferredDekProofChanges_) held = held || c.manifestId == record->manifestId;
    if (!held) deferredDekProofChanges_.push_back(*record);
  }
  syncLog("⏳ [SignatureGate] " + fileId + ": " + label + " deferred until its parent is local (end of this pull)",
          __func__);
  return ManifestChangeVerdict::ignore(label + " deferred: parent not local yet");
}

Bytes SyncEngine::decryptedMetadataMemoKey(const std::string& metadataEncrypted, const ManifestRecordDTO& change) {
  Bytes fed;
  appendText(fed, change.manifestId);
  appendOptional(fed, change.versionId);
  appendText(fed, metadataEncrypted);
  appendOptional(fed, change.dekEncrypted);
  appendOptional(fed, change.encapDekByVault);
  return SHA256CBindgen::hash(fed);
}

std::optional<DecryptedMetadata> SyncEngine::decryptMetadataMemoized(const SyncCycleConfiguration& config,
                                                                     const std::string& metadataEncrypted,
                                                                     const ManifestRecordDTO& change,
                                                                     std::stop_token stop) {
  Bytes key = decryptedMetadataMemoKey(metadataEncrypted, change);
  {
    auto state = lockEngineState();
    if (decryptedMetadataMemo_ && decryptedMetadataMemo_->key == key) return decryptedMetadataMemo_->value;
  }
  if (!config.vaultContext) return std::nullopt;
  // The decryption may read the databases: never under the engine lock.
  auto result = config.vaultContext->decryptMetadata(metadataEncrypted, manifestChangeRecord(change),
                                                     config.dataRepository.get(), config.infoRepository.get(), stop);
  if (!result) return std::nullopt;
  auto state = lockEngineState();
  decryptedMetadataMemo_ = DecryptedMetadataMemo{std::move(key), *result};
  return result;
}

void SyncEngine::commitAcceptedChange(const SyncCycleConfiguration& config, const AcceptedManifestChange& accepted,
                                      const std::string& fileId, bool isDeletion) {
  if (auto gate = ensureSignatureGate(config)) gate->commit(accepted, fileId, isDeletion);
}

std::vector<ManifestRecordDTO> SyncEngine::deferredDekProofChanges() const {
  auto state = lockEngineState();
  return deferredDekProofChanges_;
}

void SyncEngine::clearDeferredDekProofChanges() {
  auto state = lockEngineState();
  deferredDekProofChanges_.clear();
}

std::vector<ManifestRecordDTO> SyncEngine::takeDeferredDekProofChanges() {
  auto state = lockEngineState();
  return std::exchange(deferredDekProofChanges_, {});
}

bool SyncEngine::isDekProofRetryPass() const {
  auto state = lockEngineState();
  return isDekProofRetryPass_;
}

void SyncEngine::setDekProofRetryPass(bool on) {
  auto state = lockEngineState();
  isDekProofRetryPass_ = on;
}

}  // namespace ob::sync
