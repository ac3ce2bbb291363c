// Recovery keys and the remote slot key.
#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/SecurityLog.h"
#include "OBSecurity/Support/Encoding.h"

namespace ob::security {

namespace p = primitives;

namespace {

constexpr const char* kV2Name = "generateRecoveryKeyAndStoreDataV2(userId:workspaceId:vaultName:slotPass:salt:slotID:)";

SecureBytes recoveryObjectKey(ByteView userSeed) { return deriveRecoveryObjectKey(userSeed); }

}  // namespace

SecureBytes deriveRecoveryObjectKey(ByteView userSeed) {
  SecureBytes ikm(userSeed.begin(), userSeed.end());
  ikm.push_back('V');
  ikm.push_back('2');
  return p::hkdfSha512(ikm, std::nullopt, {}, 32);
}

std::optional<Bytes> OBSecurity::generateRecoveryKeyAndStoreDataV2(const std::string& userId,
                                                                   const std::string& workspaceId,
                                                                   const std::string& vaultName,
                                                                   const std::string& slotPass, ByteView salt,
                                                                   const std::string& slotID) const {
  bool created = false;
  auto vaultSeed = getOrCreateSeed(vaultSeedItemKey(userId, workspaceId, vaultName), 64, kV2Name, &created);
  if (!vaultSeed) return std::nullopt;
  if (!created) OB_LOG_INFO(facadeCategory(), "existing slot seed");
  auto encapSeed = getEncapSeed(userId, workspaceId, slotPass, vaultName, salt);
  if (!encapSeed) return std::nullopt;
  auto slotKey = resolveSlotKey(userId, workspaceId, slotPass, vaultName, salt, [](ByteView) { return true; });
  if (!slotKey) {
    OB_LOG_INFO(securityCategory(), std::string(kV2Name) + ": resolveSlotKey failed");
    return std::nullopt;
  }
  if (slotKey->usedLegacyFormula)
    OB_LOG_INFO(securityCategory(),
                std::string(kV2Name) + ": resolved via LEGACY formula (fallback only — migrates on next password change)");
  const VaultRecoveryKey object(std::string(VaultRecoveryKey::KEY_TYPE), toBytes(salt), std::move(*vaultSeed),
                                std::move(*encapSeed), slotID, std::move(slotKey->key));
  // A slot identifier that is not UTF-8 cannot be written as JSON; report no object.
  SecureString json;
  try {
    json = object.toJson();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto userSeed = getUserSeed(userId);
  if (!userSeed) return std::nullopt;
  try {
    return p::aesGcmEncrypt(view(json), recoveryObjectKey(*userSeed));
  } catch (const std::exception& e) {
    OB_LOG_INFO(securityCategory(), std::string(kV2Name) + ": Error Recovery " + e.what());
    return std::nullopt;
  }
}

std::optional<VaultRecoveryKey> OBSecurity::decryptRecoveryObject(ByteView encryptedData, const std::string& userId,
                                                                  const std::optional<std::string>&,
                                                                  std::optional<ByteView>) const {
  auto userSeed = getUserSeed(userId);
  if (!userSeed) return std::nullopt;
  try {
    const auto plain = p::aesGcmDecrypt(encryptedData, recoveryObjectKey(*userSeed));
    auto object = VaultRecoveryKey::fromJson(plain);
    OB_LOG_INFO(securityCategory(), "decryptRecoveryObject: success, " + object.redactedSummary());
    return object;
  } catch (const std::exception& e) {
    // Both texts are fixed: the decoder never quotes the decrypted bytes.
    OB_LOG_INFO(securityCategory(), std::string("decryptRecoveryObject error: ") + e.what());
    return std::nullopt;
  }
}

bool OBSecurity::restoreVaultFromRecoveryKey(const std::string& encryptedRecoveryKey, const std::string& userId,
                                             const std::string& workspaceId, const std::string& vaultName,
                                             const std::optional<std::string>& expectedPublicKeyVersion) const {
  const auto bytes = bytesFromHexString(unformatRecoveryKey(encryptedRecoveryKey)).value_or(Bytes{});
  auto object = decryptRecoveryObject(bytes, userId);
  if (!object || object->type != std::string(VaultRecoveryKey::KEY_TYPE)) {
    const std::string type = object && object->type ? *object->type : "unknown";
    OB_LOG_ERROR(generalCategory(), "❌ [RestoreVault] Unsupported type of recovery key: " + type +
                                              ", expected: " + VaultRecoveryKey::KEY_TYPE);
    return false;
  }
  if (!object->vaultSeed) {
    OB_LOG_ERROR(generalCategory(), "❌ [RestoreVault] vaultSeed is nil in recovery object");
    return false;
  }
  // The object must belong to this vault: its seed has to give the vault's recorded
  // public-key version. (The seed stored on this device is no reference: restoring is how a
  // wrong one gets replaced.)
  if (expectedPublicKeyVersion &&
      getPublicKeyVersion(userId, workspaceId, *object->vaultSeed) != *expectedPublicKeyVersion) {
    OB_LOG_ERROR(generalCategory(),
                 "❌ [RestoreVault] Recovery key does not belong to vault '" + vaultName + "' (public key version differs)");
    return false;
  }
  try {
    saveVaultSeedToRestore(*object->vaultSeed, userId, workspaceId, vaultName);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(generalCategory(), std::string("❌ [RestoreVault] Error: ") + e.what());
    return false;
  }
  OB_LOG_INFO(generalCategory(), "✅ [RestoreVault] Successfully restored vault '" + vaultName + "'");
  return true;
}

void OBSecurity::saveVaultSeedToRestore(ByteView vaultSeed, const std::string& userId, const std::string& workspaceId,
                                        const std::string& vaultName) const {
  // Replacing in place: the old seed stays until the new one is stored.
  try {
    OBKeychain::shared()->write(vaultSeed, vaultSeedItemKey(userId, workspaceId, vaultName),
                                OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  } catch (const std::exception& e) {
    OB_LOG_INFO(securityCategory(),
                std::string("saveVaultSeedToRestore(vaultSeed:userId:workspaceId:vaultName:): Error ") + e.what());
    throw;
  }
}

std::string OBSecurity::getPublicKeyVersion(const std::string&, const std::string&, ByteView restoredVaultSeed) const {
  try {
    const auto pair = p::mlKem768KeyPairFromSeed(restoredVaultSeed);
    return hexEncodedString(p::sha256(view(base64Encode(pair.publicKey))));
  } catch (const std::exception&) {
    return {};  // no key, no version: never the digest of nothing
  }
}

std::optional<SecureBytes> OBSecurity::generateRecoveryKeyAndStoreData(const std::string& userId,
                                                                       const std::string& workspaceId,
                                                                       const std::string& vaultName,
                                                                       const std::string& slotPass,
                                                                       ByteView salt) const {
  // Without a vault seed there is no recovery key: one made from salt and password alone
  // would be guessable.
  bool created = false;
  auto vaultSeed = getOrCreateSeed(vaultSeedItemKey(userId, workspaceId, vaultName), 64,
                                   "generateRecoveryKeyAndStoreData(userId:workspaceId:vaultName:slotPass:salt:)", &created);
  if (!vaultSeed) return std::nullopt;
  if (!created) OB_LOG_INFO(facadeCategory(), "existing slot seed");
  try {
    SecureBytes ikm(*vaultSeed);
    ikm.insert(ikm.end(), salt.begin(), salt.end());
    ikm.insert(ikm.end(), slotPass.begin(), slotPass.end());
    return p::hkdfSha512(ikm, std::nullopt, {}, 32);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("getslotkey for recovery  failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::getSlotKey(ByteView recoveryKeyData, ByteView vaultSalt) const {
  try {
    SecureBytes ikm(vaultSalt.begin(), vaultSalt.end());
    ikm.insert(ikm.end(), recoveryKeyData.begin(), recoveryKeyData.end());
    return p::hkdfSha512(ikm, std::nullopt, {}, 32);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("Get slot key from recovery key failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::getVaultSeed(const std::string& userId, const std::string& workspaceId,
                                                    const std::string& vaultName, const std::string& password) const {
  try {
    return OBKeychain::shared()->readData(
        hexEncodedString(p::sha256(view(userId + "." + workspaceId + "." + vaultName + password + ".vaultKey"))));
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("Get vault Seed failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::getKDFRemoteSlotKey(const std::string& slotId) const {
  try {
    return p::hkdfSha512(view(slotId), std::nullopt, {}, 16);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("getKDFRemoteSlotKey failed: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace ob::security
