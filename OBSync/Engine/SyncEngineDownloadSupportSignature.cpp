// The vault's request signature: made by the vault context, or by the engine itself from the
// encapsulation seed and the slot's signing key, and kept for 480 s on the engine's clock.
#include <string_view>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::sync {

using detail::syncLog;

namespace {

// A signature without its signature text would be sent as if signed; the caller defers instead.
std::optional<network::VaultSignature> usable(std::optional<network::VaultSignature> signature) {
  if (signature && signature->signature.empty()) {
    syncLog("⚠️ [SyncEngine] Vault signature came back empty - none used", "generateSignature");
    return std::nullopt;
  }
  return signature;
}

}  // namespace

std::optional<network::VaultSignature> SyncEngine::generateSignature(const SyncCycleConfiguration& config,
                                                                     std::stop_token stop) {
  if (config.vaultContext) return usable(config.vaultContext->generateSignature(stop));
  if (stop.stop_requested()) {
    syncLog("🛑 [SyncEngine] Sync task cancelled before generateSignature", __func__);
    return std::nullopt;
  }
  if (!config.infoRepository) {
    syncLog("⚠️ [SyncEngine] Repository not available - returning empty results", __func__);
    return std::nullopt;
  }
  if (!config.encapSeed || config.encapSeed->empty()) {
    syncLog("⚠️ [SyncEngine] Encap seed not set - cannot generate signature", __func__);
    return std::nullopt;
  }
  try {
    const auto keyPair = Crypto::generateEncapsulationKeyFromSeed(*config.encapSeed, "ml-kem-768");
    const std::string keyVersion = hexEncodedString(SHA256CBindgen::hash(view(base64Encode(keyPair.publicKey))));
    const auto rows = config.infoRepository->getAllWithWhere<SlotKeyMaterial>(
        "slot_id = ? AND key_version = ?", Bindings{config.slotName.value_or(""), keyVersion});
    const std::string vaultId = config.vaultId.value_or("");
    const std::string message = GeneratorUtils::generateMessageSignature(vaultId, clock_.wallNow()).dump();
    SecureBytes signingKey;
    if (!rows.empty()) {
      const auto& text = rows.front().signingPrivateKey;
      signingKey = base64DecodeSecure(std::string_view(text.data(), text.size())).value_or(SecureBytes());
    }
    const auto signature = security::OBSecurity::shared().genSignatureData(view(message), signingKey);
    return usable(network::VaultSignature{vaultId, message, signature ? base64Encode(*signature) : std::string(),
                                          keyVersion, std::string()});
  } catch (const std::exception& e) {
    syncLog("❌ [SyncEngine] Failed to process pending sync files: " + localizedDescriptionOf(e), __func__);
    return std::nullopt;
  }
}

std::optional<network::VaultSignature> SyncEngine::refreshSignature(const SyncCycleConfiguration& config,
                                                                    std::stop_token stop,
                                                                    SignatureRefreshPolicy policy) {
  {
    auto state = lockEngineState();
    if (!policy.force) {
      const bool fresh = signatureGeneratedAt_ &&
                         clock_.now() - *signatureGeneratedAt_ < std::chrono::duration<double>(signatureMaxAge);
      if (currentSignature_ && fresh) return currentSignature_;
      if (!currentSignature_ && !policy.refreshWhenMissing) return std::nullopt;
    }
  }
  // Made outside the lock: two cycles that both find it stale may both make one; the later wins.
  auto signature = generateSignature(config, stop);
  storeSignature(signature);
  return signature;
}

std::optional<network::VaultSignature> SyncEngine::currentSignature() const {
  auto state = lockEngineState();
  return currentSignature_;
}

void SyncEngine::storeSignature(std::optional<network::VaultSignature> signature) {
  auto state = lockEngineState();
  currentSignature_ = std::move(signature);
  signatureGeneratedAt_ = clock_.now();
}

bool SyncEngine::isSignatureFresh() const {
  auto state = lockEngineState();
  return currentSignature_ && signatureGeneratedAt_ &&
         clock_.now() - *signatureGeneratedAt_ < std::chrono::duration<double>(signatureMaxAge);
}

}  // namespace ob::sync
