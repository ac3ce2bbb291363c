#include "crypto/DEK/DEKManager.h"

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob {

namespace {

using Code = DEKManagerError::Code;
constexpr std::size_t kDEKSize = 32;  // AES-256

std::string describe(Code code, const std::string& detail) {
  switch (code) {
    case Code::decryptionFailed: return "DEK decryption failed: " + detail;
    case Code::encryptionFailed: return "DEK encryption failed: " + detail;
    case Code::repositoryError: return "Repository error: " + detail;
    case Code::invalidEncryptedDEK: return "Invalid encrypted DEK base64 encoding";
    case Code::invalidCiphertext: return "Invalid ciphertext base64 encoding";
    case Code::encapSeedNotAvailable: return "Encapsulation seed not available";
    case Code::slotConfigNotFound: return "Slot configuration not found";
    case Code::rootDEKNotFound: return "Root DEK not found in slot configuration";
    case Code::parentDEKNotFound: return "Parent folder DEK not found";
    case Code::invalidKeyVersion: return "Invalid or mismatched key version";
    case Code::cryptoProviderNotSet: return "Crypto provider not configured";
  }
  return {};
}

Bytes decodeOr(const std::string& text, Code failure) {
  auto bytes = base64Decode(text);
  if (!bytes) throw DEKManagerError(failure);
  return std::move(*bytes);
}

/// Opens a DEK wrapped with AES-256-GCM; a library failure becomes `decryptionFailed`. The
/// wrap authenticates only under the vault's public key, which anyone may hold, so what it
/// holds must still be a key: anything but 32 bytes is refused rather than handed out.
SecureBytes unwrap(ByteView wrapped, ByteView key) {
  SecureBytes dek;
  try {
    dek = AESCBindgen::decrypt(wrapped, key);
  } catch (const LibQuarnCBindgenError& e) {
    throw DEKManagerError(Code::decryptionFailed, e.errorDescription());
  }
  if (dek.size() != kDEKSize)
    throw DEKManagerError(Code::decryptionFailed, "unwrapped key is " + std::to_string(dek.size()) + " bytes, not 32");
  return dek;
}

/// Seals under a parent key; a library failure becomes `encryptionFailed`.
std::string wrapForParent(ByteView dek, ByteView parentDEK) {
  try {
    return base64Encode(AESCBindgen::encrypt(dek, parentDEK));
  } catch (const LibQuarnCBindgenError& e) {
    throw DEKManagerError(Code::encryptionFailed, e.errorDescription());
  }
}

bool isTopLevel(const DEKEncryptedItem& item) {
  auto parent = item.parentId();
  return !parent || parent->empty();
}

}  // namespace

DEKManagerError::DEKManagerError(Code code) : DEKManagerError(code, {}) {}

DEKManagerError::DEKManagerError(Code code, std::string detail)
    : code_(code), detail_(std::move(detail)), description_(describe(code_, detail_)) {}

DEKManager::DEKManager() : kemAlgorithm_("ml-kem-768") {}

DEKManager& DEKManager::shared() {
  static DEKManager instance;
  return instance;
}

std::string DEKManager::publicKeyVersion(const std::string& base64PublicKey) {
  return hexEncodedString(SHA256CBindgen::hash(view(base64PublicKey)));
}

SecureBytes DEKManager::generateDEK() const { return AESCBindgen::generateKey(); }

DEKEncapsulationResult DEKManager::generateAndEncapsulateDEK(ByteView encapSeed, std::optional<ByteView> parentDEK,
                                                             const DEKHashFunction& hashFunction) const {
  Bytes publicKey = Crypto::generateEncapsulationKeyFromSeed(encapSeed, kemAlgorithm_).publicKey;
  SecureBytes dek = generateDEK();
  Crypto::Encapsulation encapsulation = Crypto::encapsulate(publicKey, kemAlgorithm_);
  Bytes wrappedByVault = AESCBindgen::encrypt(dek, encapsulation.sharedSecret);

  DEKEncapsulationResult result;
  result.vaultPublicKey = base64Encode(publicKey);
  result.vaultPublicKeyVersion = hashFunction(result.vaultPublicKey);
  if (parentDEK) result.encryptedDekByParent = base64Encode(AESCBindgen::encrypt(dek, *parentDEK));
  result.encapDekByVault = base64Encode(wrappedByVault);
  result.encapCipherTextByVault = base64Encode(encapsulation.ciphertext);
  result.dek = std::move(dek);
  return result;
}

DEKManager::SharedVaultDEKResult DEKManager::generateAndEncapsulateDEKForSharedVault(
    ByteView vaultPublicKey, const std::string& vaultPublicKeyVersion, ByteView parentDEK) const {
  SecureBytes dek = generateDEK();
  Crypto::Encapsulation encapsulation = Crypto::encapsulate(vaultPublicKey, kemAlgorithm_);
  Bytes wrappedByVault = AESCBindgen::encrypt(dek, encapsulation.sharedSecret);
  Bytes wrappedByParent = AESCBindgen::encrypt(dek, parentDEK);

  SharedVaultDEKResult result;
  result.encapDekByVault = base64Encode(wrappedByVault);
  result.encapCipherTextByVault = base64Encode(encapsulation.ciphertext);
  result.vaultPublicKey = base64Encode(vaultPublicKey);
  result.vaultPublicKeyVersion = vaultPublicKeyVersion;
  result.encryptedDekByParent = base64Encode(wrappedByParent);
  result.dek = std::move(dek);
  return result;
}

SecureBytes DEKManager::decryptDEK(const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
                                   ByteView encapSeed, const std::optional<std::string>& expectedKeyVersion,
                                   const DEKHashFunction& hashFunction) const {
  const Bytes wrapped = decodeOr(encapDekByVault, Code::invalidEncryptedDEK);
  const Bytes ciphertext = decodeOr(encapCipherTextByVault, Code::invalidCiphertext);
  Crypto::KeyPair vaultKey = Crypto::generateEncapsulationKeyFromSeed(encapSeed, kemAlgorithm_);
  if (expectedKeyVersion && hashFunction) {
    if (hashFunction(base64Encode(vaultKey.publicKey)) != *expectedKeyVersion) {
      throw DEKManagerError(Code::invalidKeyVersion);
    }
  }
  SecureBytes secret = Crypto::decapsulate(ciphertext, vaultKey.privateKey, kemAlgorithm_);
  return unwrap(wrapped, secret);
}

SecureBytes DEKManager::decryptDEK(const DEKEncryptedItem& item, ByteView encapSeed,
                                   const DEKHashFunction& hashFunction,
                                   const DEKOldPrivateKeyProvider& getOldPrivateKey) const {
  const auto wrappedText = item.encapDekByVault();
  const auto ciphertextText = item.encapCipherTextByVault();
  if (!wrappedText || !ciphertextText) throw DEKManagerError(Code::invalidEncryptedDEK);
  const Bytes wrapped = decodeOr(*wrappedText, Code::invalidEncryptedDEK);
  const Bytes ciphertext = decodeOr(*ciphertextText, Code::invalidCiphertext);

  Crypto::KeyPair vaultKey = Crypto::generateEncapsulationKeyFromSeed(encapSeed, kemAlgorithm_);
  const std::string currentVersion = hashFunction(base64Encode(vaultKey.publicKey));
  const auto itemVersion = item.vaultPublicKeyVersion();

  SecureBytes secret;
  if (itemVersion && *itemVersion == currentVersion) {
    secret = Crypto::decapsulate(ciphertext, vaultKey.privateKey, kemAlgorithm_);
  } else {
    // Wrapped under another vault key, or carrying no version at all: only the caller's
    // record of older keys can open it.
    if (!getOldPrivateKey || !itemVersion) throw DEKManagerError(Code::invalidKeyVersion);
    std::optional<SecureBytes> oldPrivateKey = getOldPrivateKey(*itemVersion);
    if (!oldPrivateKey) throw DEKManagerError(Code::invalidKeyVersion);
    secret = Crypto::decapsulate(ciphertext, *oldPrivateKey, kemAlgorithm_);
  }
  return unwrap(wrapped, secret);
}

std::string DEKManager::encryptDEKByParent(ByteView dek, ByteView parentDEK) const {
  return wrapForParent(dek, parentDEK);
}

SecureBytes DEKManager::decryptDEKByParent(const std::string& encryptedDekByParent, ByteView parentDEK) const {
  const Bytes wrapped = decodeOr(encryptedDekByParent, Code::invalidEncryptedDEK);
  return unwrap(wrapped, parentDEK);
}

SecureBytes DEKManager::decryptRootDEK(const RootDEKContainerProtocol& container, ByteView encapSeed) const {
  const Bytes ciphertext = decodeOr(container.encapCipherTextByVaultText(), Code::rootDEKNotFound);
  const Bytes wrapped = decodeOr(container.encryptedDekByVaultText(), Code::invalidEncryptedDEK);
  Crypto::KeyPair vaultKey = Crypto::generateEncapsulationKeyFromSeed(encapSeed, kemAlgorithm_);
  SecureBytes secret = Crypto::decapsulate(ciphertext, vaultKey.privateKey, kemAlgorithm_);
  return unwrap(wrapped, secret);
}

SecureBytes DEKManager::getParentDEK(const DEKEncryptedItem& item, const RootDEKContainerProtocol& rootContainer,
                                     ByteView encapSeed, const DEKHashFunction& hashFunction,
                                     const DEKItemLookup& getParentItem, const DEKCache* dekCache,
                                     const DEKOldPrivateKeyProvider& getOldPrivateKey) const {
  if (isTopLevel(item)) return decryptRootDEK(rootContainer, encapSeed);
  const std::string parentId = *item.parentId();
  if (dekCache != nullptr && !dekCache->empty()) {
    if (auto hit = dekCache->find(parentId); hit != dekCache->end()) return hit->second;
  }
  if (!getParentItem) throw DEKManagerError(Code::parentDEKNotFound);
  std::shared_ptr<const DEKEncryptedItem> parent = getParentItem(parentId);
  if (!parent) throw DEKManagerError(Code::parentDEKNotFound);
  // The parent's key comes from its own vault wrap, not from the chain of parent wraps.
  return decryptDEK(*parent, encapSeed, hashFunction, getOldPrivateKey);
}

SecureBytes DEKManager::getParentDEKFromCache(const DEKEncryptedItem& item, ByteView rootDEK,
                                              const DEKCache& dekCache) const {
  if (isTopLevel(item)) return toSecureBytes(rootDEK);
  if (auto hit = dekCache.find(*item.parentId()); hit != dekCache.end()) return hit->second;
  throw DEKManagerError(Code::parentDEKNotFound);
}

std::string DEKManager::rotateDEKForParentChange(const std::string& encapDekByVault,
                                                 const std::string& encapCipherTextByVault, ByteView encapSeed,
                                                 ByteView newParentDEK) const {
  SecureBytes dek = decryptDEK(encapDekByVault, encapCipherTextByVault, encapSeed, std::nullopt, nullptr);
  return wrapForParent(dek, newParentDEK);
}

std::string DEKManager::rotateDEKForParentChange(const DEKEncryptedItem& item, ByteView encapSeed,
                                                 ByteView newParentDEK, const DEKHashFunction& hashFunction,
                                                 const DEKOldPrivateKeyProvider& getOldPrivateKey) const {
  SecureBytes dek = decryptDEK(item, encapSeed, hashFunction, getOldPrivateKey);
  return wrapForParent(dek, newParentDEK);
}

}  // namespace ob
