#include "OmbrixFileProvider/Core/DEKResolution.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::fileprovider {

namespace {

constexpr std::string_view kem = "ml-kem-768";

void logInfo(const std::string& message, const char* function) {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  Log().info(message, category, "OmbrixFileProvider/DEKResolution", function, __LINE__);
}

std::optional<SecureBytes> rawDek(const FileManifest& manifest) {
  if (!manifest.dek || manifest.dek->empty()) return std::nullopt;
  auto bytes = base64DecodeSecure(*manifest.dek);
  if (!bytes || bytes->empty()) return std::nullopt;
  logInfo("✅ [FileProvider] Using manifest.dek directly: " + std::to_string(bytes->size()) +
              " bytes (rotation or shared vault)",
          "resolveDEK");
  return bytes;
}

SecureBytes resolve(const FileManifest& manifest, const DEKSources& sources, bool versioned) {
  if (auto dek = rawDek(manifest)) return std::move(*dek);
  const auto encryptedDek = base64Decode(manifest.encapDekByVault.value_or(""));
  if (!encryptedDek) throw FileProviderError("Decryption", -1, "Invalid encrypted DEK base64");
  const auto ciphertext = base64Decode(manifest.encapCipherTextByVault.value_or(""));
  if (!ciphertext) throw FileProviderError("Decryption", -1, "Invalid ciphertext base64");
  const auto seed = sources.encapSeed ? sources.encapSeed() : std::nullopt;
  if (!seed)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                            "Encapsulation seed not available. Provide via XPC.");
  Crypto::KeyPair pair = Crypto::generateEncapsulationKeyFromSeed(*seed, kem);
  SecureBytes privateKey = std::move(pair.privateKey);
  if (versioned) {
    const std::string current = keyVersionHash(base64Encode(pair.publicKey));
    const std::string wanted = manifest.vaultPublicKeyVersion.value_or("");
    if (wanted != current) {
      std::optional<SecureBytes> old = sources.oldPrivateKey ? sources.oldPrivateKey(wanted) : std::nullopt;
      privateKey = old ? std::move(*old) : SecureBytes{};
    }
  }
  const SecureBytes shared = Crypto::decapsulate(*ciphertext, privateKey, kem);
  SecureBytes dek = AESCBindgen::decrypt(*encryptedDek, shared);
  logInfo(std::string(versioned ? "✅ [NormalVault] Decrypted DEK using encapSeed: "
                                : "✅ [NormalVault] Decrypted DEK for content update: ") +
              std::to_string(dek.size()) + " bytes",
          "resolveDEK");
  return dek;
}

}  // namespace

std::string keyVersionHash(std::string_view text) { return hexEncodedString(Crypto::hash(view(text), "sha-256")); }

SecureBytes resolveDEKVersioned(const FileManifest& manifest, const DEKSources& sources) {
  return resolve(manifest, sources, true);
}

SecureBytes resolveDEKCurrent(const FileManifest& manifest, const DEKSources& sources) {
  return resolve(manifest, sources, false);
}

std::optional<SecureBytes> oldPrivateKeyFromSlotInfo(SQLCipherRepositoryProtocol& slotInfo, const std::string& slotName,
                                                     const std::string& keyVersion) {
  const auto rows = slotInfo.getAllWithWhere<SlotKeyMaterial>("slot_id = ? AND key_version = ?", {slotName, keyVersion});
  if (!rows.empty()) {
    auto key = rows.front().getKeyMaterial();
    if (key && !key->empty()) {
      logInfo("✅ [getOldPrivateKey] Found old private key for version: " + keyVersion, "getOldPrivateKey");
      return key;
    }
  }
  logInfo("⚠️ [getOldPrivateKey] Old private key not found for version: " + keyVersion, "getOldPrivateKey");
  return std::nullopt;
}

}  // namespace ob::fileprovider
