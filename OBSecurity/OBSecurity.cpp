#include "OBSecurity/OBSecurity.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBSecurity/SecurityLog.h"

namespace ob::security {

namespace p = primitives;

OBSecurity& OBSecurity::shared() {
  static OBSecurity instance;
  return instance;
}

OBSecurity::OBSecurity() { OB_LOG_INFO(facadeCategory(), "OBSecurity initialized"); }

const std::array<std::uint8_t, 16>& OBSecurity::defaultSaltBytes() {
  // HKDF salt of the common database key. Not secret, but fixed for ever: every build that
  // opens existing per-user databases uses these 16 bytes.
  static const std::array<std::uint8_t, 16> salt = {0x4f, 0x6d, 0x62, 0x72, 0x69, 0x78, 0x2d, 0x63,
                                                    0x6f, 0x6d, 0x6d, 0x6f, 0x6e, 0x2d, 0x64, 0x62};
  return salt;
}

// ---------------------------------------------------------------------------------------------
// Naming

std::optional<Bytes> OBSecurity::getHashed(ByteView data) const {
  try {
    return p::sha256(data);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("getHashed(for:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> OBSecurity::getHashed(const std::string& text) const {
  auto digest = getHashed(view(text));
  if (!digest) return std::nullopt;
  return hexEncodedString(*digest);
}

namespace {
// The naming digest; a digest that cannot be made stops the operation that needed it.
std::string hexDigest(const std::string& text) { return hexEncodedString(p::sha256(view(text))); }
}  // namespace

std::string OBSecurity::getCommonDatabaseName(const std::string& userId) const { return hexDigest(userId) + ".db"; }

std::string OBSecurity::generateKeyChainKey(const std::string& userId, const std::string& vaultName) const {
  return "com.ombrix." + userId + "." + vaultName;
}
std::string OBSecurity::generateKeyChainKey(const std::string& userId, const std::string& workspaceId,
                                            const std::string& vaultName) const {
  return "com.ombrix." + userId + "." + workspaceId + "." + vaultName;
}

namespace {
std::string quotaKey(const char* prefix, const std::string& userId, const std::string& workspaceId) {
  return prefix + hexDigest(userId) + "_" + hexDigest(workspaceId);
}
}  // namespace

std::string OBSecurity::getOutOfQuotaKey(const std::string& u, const std::string& w) const { return quotaKey("outOfQuota_", u, w); }
std::string OBSecurity::getQuotaSizeKey(const std::string& u, const std::string& w) const { return quotaKey("quotaSize_", u, w); }
std::string OBSecurity::getQuotaUsedSizeKey(const std::string& u, const std::string& w) const { return quotaKey("quotaUsedSize_", u, w); }
std::string OBSecurity::getQuotaPlanKey(const std::string& u, const std::string& w) const { return quotaKey("quotaPlan_", u, w); }
std::string OBSecurity::getOutOfQuotaSlotsKey(const std::string& u, const std::string& w) const { return quotaKey("outOfQuotaSlots_", u, w); }

std::shared_ptr<platform::UserDefaults> OBSecurity::quotaUserDefaults() const {
  const auto group = SecurityEnvironment::appGroupIdentifier();
  if (!group.empty()) {
    if (auto suite = platform::UserDefaults::suite(group)) return suite;
  }
  return platform::UserDefaults::standard();
}

std::string OBSecurity::userSeedItemKey(const std::string& userId) const {
  // The extension's bundle identifier is the application's plus ".fileprovider"; removing it
  // makes both programs name the same item.
  std::string key = SecurityEnvironment::bundleIdentifier() + ".user." + hexDigest(userId);
  static const std::string marker = ".fileprovider";
  for (auto pos = key.find(marker); pos != std::string::npos; pos = key.find(marker)) key.erase(pos, marker.size());
  return key;
}

std::string OBSecurity::vaultSeedItemKey(const std::string& userId, const std::string& workspaceId,
                                         const std::string& vaultName) const {
  return hexDigest(userId + "." + workspaceId + "." + vaultName + ".vaultKey");
}

// ---------------------------------------------------------------------------------------------
// Stored data

std::optional<SecureBytes> OBSecurity::retrieveStoredData(const std::string& key) const {
  return OBKeychain::shared()->readData(key);
}

void OBSecurity::storeData(ByteView data, const std::string& key) const {
  OBKeychain::shared()->write(data, key, OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
}

void OBSecurity::removeStoredData(const std::string& key) const { OBKeychain::shared()->remove(key); }

SecureBytes OBSecurity::generateAndStore(const std::string& key, std::size_t byteCount,
                                         OBKeychainAccessibility accessibility) const {
  SecureBytes bytes;
  try {
    bytes = p::randomBytes(byteCount);
  } catch (const std::exception&) {
    throw OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed);
  }
  OBKeychain::shared()->write(bytes, key, accessibility);
  return bytes;
}

SecureBytes OBSecurity::generateKeyAndStoreOldData(const std::string& key, ByteView data,
                                                   OBKeychainAccessibility accessibility) const {
  OBKeychain::shared()->write(data, key, accessibility);
  return toSecureBytes(data);
}

// ---------------------------------------------------------------------------------------------
// Vault seeds and salts

std::optional<SecureBytes> OBSecurity::getVaultSeed(const std::string& userId, const std::string& workspaceId,
                                                    const std::string& vaultName) const {
  try {
    return OBKeychain::shared()->readData(vaultSeedItemKey(userId, workspaceId, vaultName));
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("getVaultSeed(userId:workspaceId:vaultName:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::storeVaultSeed(const std::string& userId, const std::string& workspaceId,
                                                      const std::string& vaultName, ByteView data,
                                                      const char* operation) const {
  try {
    OBKeychain::shared()->write(data, vaultSeedItemKey(userId, workspaceId, vaultName),
                                OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
    return toSecureBytes(data);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string(operation) + ": Error " + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::getOrCreateSeed(const std::string& itemKey, std::size_t size,
                                                       const char* operation, bool* created) const {
  if (created) *created = false;
  auto keychain = OBKeychain::shared();
  try {
    // Only a positive "not found" from both stores allows a new seed: a read that failed
    // (a cancelled prompt, a locked or busy store) says nothing about what is stored.
    if (auto stored = keychain->readDataStrict(itemKey)) return stored;
    SecureBytes seed;
    try {
      seed = p::randomBytes(size);
    } catch (const std::exception&) {
      throw OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed);
    }
    if (keychain->add(seed, itemKey, OBKeychainAccessibility::whenUnlockedThisDeviceOnly)) {
      if (created) *created = true;
      return seed;
    }
    // Another caller or program created it meanwhile: theirs is the seed.
    if (auto stored = keychain->readDataStrict(itemKey)) return stored;
    throw OBKeychainError::readError(platform::SecretStatus::itemNotFound);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string(operation) + ": Error " + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::generateVaultSeedAndStore(const std::string& userId,
                                                                 const std::string& workspaceId,
                                                                 const std::string& vaultName) const {
  SecureBytes seed;
  try {
    seed = p::randomBytes(64);
  } catch (const std::exception&) {
    OB_LOG_INFO(facadeCategory(), std::string("generateVaultSeedAndStore(userId:workspaceId:vaultName:): Error ") +
                                      OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed).what());
    return std::nullopt;
  }
  return storeVaultSeed(userId, workspaceId, vaultName, seed, "generateVaultSeedAndStore(userId:workspaceId:vaultName:)");
}

std::optional<SecureBytes> OBSecurity::generateVaultSeedAndStoreData(const std::string& userId,
                                                                     const std::string& workspaceId,
                                                                     const std::string& vaultName, ByteView data) const {
  return storeVaultSeed(userId, workspaceId, vaultName, data,
                        "generateVaultSeedAndStoreData(userId:workspaceId:vaultName:data:)");
}

std::optional<SecureBytes> OBSecurity::generateVaultSeedAndStoreOldData(const std::string& userId,
                                                                        const std::string& workspaceId,
                                                                        const std::string& vaultName,
                                                                        ByteView data) const {
  return storeVaultSeed(userId, workspaceId, vaultName, data,
                        "generateVaultSeedAndStoreOldData(userId:workspaceId:vaultName:data:)");
}

void OBSecurity::removeVaultSeed(const std::string& userId, const std::string& workspaceId,
                                 const std::string& vaultName) const {
  try {
    OBKeychain::shared()->remove(vaultSeedItemKey(userId, workspaceId, vaultName));
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("removeVaultSeed(userId:workspaceId:vaultName:): Error ") + e.what());
  }
}

std::optional<Bytes> OBSecurity::getHashedVaultSeed(const std::string& userId, const std::string& workspaceId,
                                                    const std::string& vaultName) const {
  auto seed = getVaultSeed(userId, workspaceId, vaultName);
  if (!seed) return std::nullopt;
  return getHashed(*seed);
}

Bytes OBSecurity::generateSalt() const {
  auto s = p::randomBytes(16);
  return Bytes(s.begin(), s.end());
}

Bytes OBSecurity::getVaultSalt(std::size_t length) const {
  try {
    auto s = p::randomBytes(length);
    return Bytes(s.begin(), s.end());
  } catch (const std::exception&) {
    throw OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed);
  }
}

std::optional<SecureBytes> OBSecurity::genVaultSaltAndStore(const std::string& name) const {
  try {
    SecureBytes salt;
    try {
      salt = p::randomBytes(64);
    } catch (const std::exception&) {
      throw OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed);
    }
    OBKeychain::shared()->write(salt, hexDigest(name), OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
    return salt;
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("genVaultSaltAndStore(for:): Error ") + e.what());
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Slot keys and encapsulation seeds

namespace {

// seed ‖ Argon2id(password, salt, 64), then HKDF-SHA512(salt, label).
SecureBytes currentFormula(ByteView seed, const std::string& password, ByteView salt, std::string_view label,
                           std::size_t length) {
  const auto stretched = p::argon2id(view(password), salt, 64);
  SecureBytes ikm(seed.begin(), seed.end());
  ikm.insert(ikm.end(), stretched.begin(), stretched.end());
  return p::hkdfSha512(ikm, salt, view(label), length);
}

// HKDF-SHA512 of seed ‖ salt ‖ password, no salt, no info.
SecureBytes legacyFormula(ByteView seed, const std::string& password, ByteView salt, std::size_t length) {
  SecureBytes ikm(seed.begin(), seed.end());
  ikm.insert(ikm.end(), salt.begin(), salt.end());
  ikm.insert(ikm.end(), password.begin(), password.end());
  return p::hkdfSha512(ikm, std::nullopt, {}, length);
}

// A key derived from the stored vault seed and the slot password; a failure is logged under
// the operation's name and gives nothing.
template <class Derive>
std::optional<SecureBytes> fromVaultSeed(const std::optional<SecureBytes>& seed, const char* operation,
                                         Derive derive) {
  if (!seed) return std::nullopt;
  try {
    return derive(*seed);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string(operation) + " failed: " + e.what());
    return std::nullopt;
  }
}

}  // namespace

std::optional<SecureBytes> OBSecurity::getSlotKey(const std::string& userId, const std::string& workspaceId,
                                                  const std::string& slotPassword, const std::string& vaultName,
                                                  ByteView vaultSalt) const {
  return fromVaultSeed(getVaultSeed(userId, workspaceId, vaultName), "getSlotKey", [&](ByteView seed) {
    return currentFormula(seed, slotPassword, vaultSalt, "v2", 32);
  });
}

std::optional<SecureBytes> OBSecurity::getEncapSeed(const std::string& userId, const std::string& workspaceId,
                                                    const std::string& slotPassword, const std::string& vaultName,
                                                    ByteView vaultSalt) const {
  return fromVaultSeed(getVaultSeed(userId, workspaceId, vaultName), "getEncapSeed", [&](ByteView seed) {
    return currentFormula(seed, slotPassword, vaultSalt, "encap-seed-v2", 64);
  });
}

std::optional<SecureBytes> OBSecurity::getSlotKeyLegacy(const std::string& userId, const std::string& workspaceId,
                                                        const std::string& slotPassword, const std::string& vaultName,
                                                        ByteView vaultSalt) const {
  return fromVaultSeed(getVaultSeed(userId, workspaceId, vaultName), "getSlotKeyLegacy", [&](ByteView seed) {
    return legacyFormula(seed, slotPassword, vaultSalt, 32);
  });
}

std::optional<SecureBytes> OBSecurity::getEncapSeedLegacy(const std::string& userId, const std::string& workspaceId,
                                                          const std::string& slotPassword,
                                                          const std::string& vaultName, ByteView vaultSalt) const {
  return fromVaultSeed(getVaultSeed(userId, workspaceId, vaultName), "getEncapSeedLegacy", [&](ByteView seed) {
    return legacyFormula(seed, slotPassword, vaultSalt, 64);
  });
}

std::optional<ResolvedSlotKey> OBSecurity::resolveSlotKey(const std::string& userId, const std::string& workspaceId,
                                                          const std::string& slotPassword,
                                                          const std::string& vaultName, ByteView vaultSalt,
                                                          const CandidateVerification& verify) const {
  if (auto current = getSlotKey(userId, workspaceId, slotPassword, vaultName, vaultSalt); current && verify(*current))
    return ResolvedSlotKey{std::move(*current), false};
  auto legacy = getSlotKeyLegacy(userId, workspaceId, slotPassword, vaultName, vaultSalt);
  if (!legacy) {
    OB_LOG_ERROR(facadeCategory(), "[resolveSlotKey] vault=" + vaultName + " both formulas exhausted");
    return std::nullopt;
  }
  if (verify(*legacy)) return ResolvedSlotKey{std::move(*legacy), true};
  OB_LOG_ERROR(facadeCategory(), "[resolveSlotKey] vault=" + vaultName + " wrong password or corrupted slot data");
  return std::nullopt;
}

std::optional<ResolvedEncapSeed> OBSecurity::resolveEncapSeed(const std::string& userId,
                                                              const std::string& workspaceId,
                                                              const std::string& slotPassword,
                                                              const std::string& vaultName, ByteView vaultSalt,
                                                              const CandidateVerification& verify) const {
  if (auto current = getEncapSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt); current && verify(*current))
    return ResolvedEncapSeed{std::move(*current), false};
  auto legacy = getEncapSeedLegacy(userId, workspaceId, slotPassword, vaultName, vaultSalt);
  if (!legacy) {
    OB_LOG_ERROR(facadeCategory(), "[resolveEncapSeed] vault=" + vaultName + " both formulas exhausted");
    return std::nullopt;
  }
  if (verify(*legacy)) return ResolvedEncapSeed{std::move(*legacy), true};
  OB_LOG_ERROR(facadeCategory(), "[resolveEncapSeed] vault=" + vaultName + " wrong password or corrupted DEK data");
  return std::nullopt;
}

std::optional<SecureBytes> OBSecurity::genSlotKeyAndStore(const std::string& userId, const std::string& workspaceId,
                                                          const std::string& vaultName, const std::string& password,
                                                          OBKeychainAccessibility) const {
  auto seed = getVaultSeed(userId, workspaceId, vaultName);
  if (!seed) return std::nullopt;
  SecureBytes ikm;
  try {
    ikm = p::randomBytes(16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ikm.insert(ikm.end(), password.begin(), password.end());
  ikm.insert(ikm.end(), seed->begin(), seed->end());
  try {
    return p::hkdfSha512(ikm, std::nullopt, {}, 32);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("genSlotKeyAndStore(userId:workspaceId:...) failed: ") + e.what());
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Vault encapsulation and signing keys

VaultKemKeyPair OBSecurity::getVaultSeedEncapsulationKeyPair(const std::string& userId,
                                                             const std::string& workspaceId,
                                                             const std::string& slotPassword,
                                                             const std::string& vaultName, ByteView vaultSalt,
                                                             const std::optional<CandidateVerification>& verify) const {
  std::optional<SecureBytes> seed;
  if (verify) {
    auto resolved = resolveEncapSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt, *verify);
    if (resolved) seed = std::move(resolved->seed);
  } else {
    seed = getEncapSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt);
  }
  if (!seed) return {};
  return getVaultSeedEncapsulationKeyPair(*seed);
}

VaultKemKeyPair OBSecurity::getVaultSeedEncapsulationKeyPair(ByteView encapSeedData) const {
  try {
    auto pair = p::mlKem768KeyPairFromSeed(encapSeedData);
    return {std::move(pair.privateKey), std::move(pair.publicKey)};
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> OBSecurity::publicKeyVaultSeed(const std::string& userId, const std::string& workspaceId,
                                                          const std::string& slotPassword,
                                                          const std::string& vaultName, ByteView vaultSalt) const {
  auto seed = getEncapSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt);
  if (!seed) return std::nullopt;
  auto pair = getVaultSeedEncapsulationKeyPair(*seed);
  if (!pair.publicKey) return std::nullopt;
  return base64Encode(*pair.publicKey);
}

std::string OBSecurity::getHashedVaultEncapPublic(const std::string& userId, const std::string& workspaceId,
                                                  const std::string& vaultName) const {
  auto seed = getVaultSeed(userId, workspaceId, vaultName);
  if (!seed) return {};
  return getPublicKeyVersion(userId, workspaceId, *seed);
}

namespace {
std::optional<ByteView> optView(const std::optional<ByteView>& v) { return v; }
}  // namespace

std::optional<Ed25519KeyPair> OBSecurity::getVaultSigningKeyPair(
    const std::string& userId, const std::string& workspaceId, const std::string& slotPassword,
    const std::string& vaultName, ByteView vaultSalt, std::optional<ByteView> info,
    const std::optional<CandidateVerification>& verify) const {
  std::optional<SecureBytes> seed;
  if (verify) {
    auto resolved = resolveEncapSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt, *verify);
    if (resolved) seed = std::move(resolved->seed);
  } else {
    seed = getEncapSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt);
  }
  if (!seed) return std::nullopt;
  try {
    const auto signingSeed = p::hkdfSha512(*seed, vaultSalt, optView(info).value_or(ByteView{}), 32);
    return p::ed25519KeyPairFromSeed32(signingSeed);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(),
                std::string("getVaultSigningKeyPair(userId:workspaceId:slotPassword:vaultName:vaultSalt:info:verify:): Error ") +
                    e.what());
    return std::nullopt;
  }
}

std::optional<Ed25519KeyPair> OBSecurity::getVaultSigningKeyPair(ByteView encapSeedData, ByteView vaultSalt,
                                                                 std::optional<ByteView> info) const {
  try {
    const auto signingSeed = p::hkdfSha512(encapSeedData, vaultSalt, info.value_or(ByteView{}), 32);
    return p::ed25519KeyPairFromSeed32(signingSeed);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("getVaultSigningKeyPair(encapSeedData:vaultSalt:info:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<Ed25519KeyPair> OBSecurity::getGroupSigningKeyPair(const std::string& userId,
                                                                 const std::string& workspaceId,
                                                                 const std::string& vaultName,
                                                                 std::optional<ByteView>) const {
  // The label takes no part: SHA-256 of the vault seed is the Ed25519 seed. A digest that
  // cannot be made is a failure, never a stand-in seed.
  auto seed = getVaultSeed(userId, workspaceId, vaultName);
  if (!seed) return std::nullopt;
  try {
    const SecureBytes digest = toSecureBytes(p::sha256(*seed));
    return p::ed25519KeyPairFromSeed32(digest);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("getGroupSigningKeyPair(userId:workspaceId:vaultName:info:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<Bytes> OBSecurity::genSignatureData(ByteView data, ByteView privateKey) const {
  try {
    return p::ed25519Sign(p::sha256(data), privateKey);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("genSignatureData(data:privateKey:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<Bytes> OBSecurity::getVaultSigningData(ByteView data, const std::string& userId,
                                                     const std::string& workspaceId, const std::string& slotPassword,
                                                     const std::string& vaultName, ByteView vaultSalt,
                                                     std::optional<ByteView>) const {
  auto pair = getVaultSigningKeyPair(userId, workspaceId, slotPassword, vaultName, vaultSalt,
                                     view("ed25519-signing-key"), std::nullopt);
  if (!pair) return std::nullopt;
  return genSignatureData(data, pair->privateKey);
}

SecureBytes OBSecurity::getDefRandom() const {
  // A random source that fails is reported to the caller, never a reason to end the program.
  return p::randomBytes(32);
}

EncryptedDEK OBSecurity::getEncryptedDEK(ByteView publicKey, ByteView dek) const {
  try {
    auto enc = p::mlKem768Encapsulate(publicKey);
    return {std::move(enc.ciphertext), p::aesGcmEncrypt(dek, enc.sharedSecret)};
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("Error get encryptedDEK in : ") + e.what());
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Share keys

std::optional<SecureBytes> OBSecurity::deriveShareKey(const std::string& pwShare, ByteView salt) const {
  try {
    const auto stretched = p::argon2id(view(pwShare), salt, 64);
    return p::hkdfSha512(stretched, salt, view("share-v2"), 32);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("deriveShareKey failed: ") + e.what());
    return std::nullopt;
  }
}

Bytes OBSecurity::shareUniqueHash(ByteView pwShare32b, ByteView vaultSalt, const std::string& receiverId,
                                  const std::string& groupKeyVersion) const {
  const std::string info = "share-unique-hash" + receiverId + groupKeyVersion;
  auto out = p::hkdfSha512(pwShare32b, vaultSalt, view(info), 32);
  return Bytes(out.begin(), out.end());
}

std::optional<SecureBytes> OBSecurity::getRootDekFromShareVault(const std::string& userId, const std::string&,
                                                                const std::string& shareCipherText,
                                                                const std::string& shareDekEncEncap,
                                                                const std::string& salt, const std::string& pwShare,
                                                                std::optional<ByteView> aad) const {
  auto privateKey = getUserPrivateKey(userId);
  if (!privateKey) {
    OB_LOG_ERROR(facadeCategory(), "Failed to get receiver's private key for userId: " + userId);
    return std::nullopt;
  }
  auto ct = base64Decode(shareCipherText);
  if (!ct) {
    OB_LOG_ERROR(facadeCategory(), "Failed to decode shareCipherText from base64");
    return std::nullopt;
  }
  SecureBytes secret;
  try {
    secret = p::mlKem768Decapsulate(*ct, *privateKey);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("Failed to get slot key from shared vault: ") + e.what());
    return std::nullopt;
  }
  auto outer = base64Decode(shareDekEncEncap);
  if (!outer) {
    OB_LOG_ERROR(facadeCategory(), "Failed to decode shareDekEncEncap from base64");
    return std::nullopt;
  }
  SecureBytes inner;
  try {
    inner = p::aesGcmDecrypt(*outer, secret);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("Failed to decrypt DEK: ") + e.what());
    return std::nullopt;
  }
  auto saltBytes = base64Decode(salt);
  if (!saltBytes) {
    OB_LOG_ERROR(generalCategory(), "Failed to convert salt to UTF-8 data");
    return std::nullopt;
  }
  auto shareKey = deriveShareKey(pwShare, *saltBytes);
  if (!shareKey) {
    OB_LOG_ERROR(facadeCategory(), "Failed to derive share-password key");
    return std::nullopt;
  }
  try {
    return p::aesGcmDecrypt(inner, *shareKey, aad);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(facadeCategory(), std::string("Failed to decrypt DEK: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace ob::security
