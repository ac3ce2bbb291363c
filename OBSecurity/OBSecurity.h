#pragma once
// The security facade: the one place through which the system keeps and derives key
// material. It holds no state of its own; seeds, salts and stored data live in keychain items
// of `OBKeychain::shared()` (service "com.ombrix", no access group), and every key is derived
// afresh on each call.
//
// Conventions. Operations that derive or read key material return an empty optional (or
// false) on failure and log one line; a missing seed or item is not a failure and is not
// logged. Operations that store, remove or generate under a caller's key throw. Key material
// never enters a log line except as a redaction mark. Any thread may call any operation;
// those that take a password block for one Argon2id run (64 MiB, 3 passes).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBSecurity/Crypto/SecurityPrimitives.h"
#include "OBSecurity/Keychain/OBKeychain.h"
#include "OBSecurity/VaultRecoveryKey.h"
#include "OBSecurity/WrappedDEK.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::security {

struct ResolvedSlotKey {
  SecureBytes key;
  bool usedLegacyFormula = false;
};

struct ResolvedEncapSeed {
  SecureBytes seed;
  bool usedLegacyFormula = false;
};

/// An ML-KEM-768 key pair of a vault; both parts are absent together.
struct VaultKemKeyPair {
  std::optional<SecureBytes> privateKey;
  std::optional<Bytes> publicKey;
};

/// A data-encryption key sealed to a public key: the ML-KEM-768 ciphertext and the
/// AES-256-GCM encryption of the key under the encapsulated secret.
struct EncryptedDEK {
  Bytes encapsulationCiphertext;
  Bytes encryptedDEK;
};

struct VerificationOptions {
  std::int64_t correctNumber = 0;
  std::vector<std::int64_t> options;
};

using CandidateVerification = std::function<bool(ByteView)>;

/// Key of the recovery objects: HKDF-SHA512 of user seed ‖ "V2", no salt, no info, 32 bytes.
SecureBytes deriveRecoveryObjectKey(ByteView userSeed);
/// Seed of the export key pair: HKDF-SHA512(userSeed ‖ Argon2id(password, salt, 64), salt,
/// "ob-export-v1", 64).
SecureBytes deriveExportKeySeed(ByteView userSeed, ByteView salt, const std::string& password);

class OBSecurity {
 public:
  static OBSecurity& shared();

  // Constants
  static const std::array<std::uint8_t, 16>& defaultSaltBytes();
  static constexpr const char* databaseContext = "dbContext";
  static constexpr const char* DEFAULT_KEY_ALGORITHM = "ml-kem-768";
  static constexpr const char* USER_PRIVATE_KEY_ALGORITHM = "ml-kem-768";

  // Naming and stored data
  /// SHA-256 of the bytes; nothing when the digest fails.
  std::optional<Bytes> getHashed(ByteView data) const;
  /// Lower-case hex SHA-256 of the text's UTF-8 bytes; nothing when the digest fails.
  std::optional<std::string> getHashed(const std::string& text) const;
  std::string getCommonDatabaseName(const std::string& userId) const;
  std::string generateKeyChainKey(const std::string& userId, const std::string& vaultName) const;
  std::string generateKeyChainKey(const std::string& userId, const std::string& workspaceId,
                                  const std::string& vaultName) const;
  std::string getOutOfQuotaKey(const std::string& userId, const std::string& workspaceId) const;
  std::string getQuotaSizeKey(const std::string& userId, const std::string& workspaceId) const;
  std::string getQuotaUsedSizeKey(const std::string& userId, const std::string& workspaceId) const;
  std::string getQuotaPlanKey(const std::string& userId, const std::string& workspaceId) const;
  std::string getOutOfQuotaSlotsKey(const std::string& userId, const std::string& workspaceId) const;
  /// The application group's defaults suite when it is configured and opens, else the
  /// standard defaults.
  std::shared_ptr<platform::UserDefaults> quotaUserDefaults() const;
  std::string userSeedItemKey(const std::string& userId) const;
  std::string vaultSeedItemKey(const std::string& userId, const std::string& workspaceId,
                               const std::string& vaultName) const;

  std::optional<SecureBytes> retrieveStoredData(const std::string& key) const;
  void storeData(ByteView data, const std::string& key) const;
  void removeStoredData(const std::string& key) const;
  SecureBytes generateAndStore(const std::string& key, std::size_t byteCount,
                               OBKeychainAccessibility accessibility) const;
  SecureBytes generateKeyAndStoreOldData(const std::string& key, ByteView data,
                                         OBKeychainAccessibility accessibility) const;

  // User seed and user keys
  std::optional<SecureBytes> getUserSeed(const std::string& userId) const;
  /// The user's seed, made and stored when the keychain positively has none. A stored seed is
  /// never replaced (that is `updateUserSeed`); a failed read gives nothing and writes nothing.
  std::optional<SecureBytes> generateUserSeedAndStore(const std::string& userId) const;
  /// Replaces the stored seed; refuses anything that is not exactly 64 bytes.
  bool updateUserSeed(const std::string& userId, ByteView userSeed) const;
  void removeUserSeed(const std::string& userId) const;
  std::optional<std::string> getUserSeedPhrase(const std::string& userId) const;
  std::optional<SecureBytes> recoverUserSeed(std::string_view phrase) const;
  std::optional<std::string> getUserPublicKey(const std::string& userId) const;
  std::optional<SecureBytes> getUserPrivateKey(const std::string& userId) const;
  std::optional<Ed25519KeyPair> getUserSigningKeyPair(const std::string& userId, std::optional<ByteView> salt,
                                                      ByteView info) const;
  std::optional<SecureBytes> getCommonDatabaseEncryptedKey(const std::string& userId) const;

  // Vault-name hashing
  static std::string normalizeVaultName(std::string_view name);
  std::optional<std::string> getVaultNameHashed(const std::string& userId, const std::string& workspaceId,
                                                const std::string& vaultName) const;

  // Vault seeds and salts
  std::optional<SecureBytes> getVaultSeed(const std::string& userId, const std::string& workspaceId,
                                          const std::string& vaultName) const;
  std::optional<SecureBytes> generateVaultSeedAndStore(const std::string& userId, const std::string& workspaceId,
                                                       const std::string& vaultName) const;
  std::optional<SecureBytes> generateVaultSeedAndStoreData(const std::string& userId, const std::string& workspaceId,
                                                           const std::string& vaultName, ByteView data) const;
  std::optional<SecureBytes> generateVaultSeedAndStoreOldData(const std::string& userId,
                                                              const std::string& workspaceId,
                                                              const std::string& vaultName, ByteView data) const;
  void removeVaultSeed(const std::string& userId, const std::string& workspaceId, const std::string& vaultName) const;
  std::optional<Bytes> getHashedVaultSeed(const std::string& userId, const std::string& workspaceId,
                                          const std::string& vaultName) const;
  /// 16 random bytes: the salt of a new vault. Throws when the random source fails.
  Bytes generateSalt() const;
  /// Throws OBKeychainError(secureDataGenerationFailed) when the random source fails.
  Bytes getVaultSalt(std::size_t length) const;
  std::optional<SecureBytes> genVaultSaltAndStore(const std::string& name) const;

  // Slot keys and encapsulation seeds
  std::optional<SecureBytes> getSlotKey(const std::string& userId, const std::string& workspaceId,
                                        const std::string& slotPassword, const std::string& vaultName,
                                        ByteView vaultSalt) const;
  std::optional<SecureBytes> getEncapSeed(const std::string& userId, const std::string& workspaceId,
                                          const std::string& slotPassword, const std::string& vaultName,
                                          ByteView vaultSalt) const;
  std::optional<SecureBytes> getSlotKeyLegacy(const std::string& userId, const std::string& workspaceId,
                                              const std::string& slotPassword, const std::string& vaultName,
                                              ByteView vaultSalt) const;
  std::optional<SecureBytes> getEncapSeedLegacy(const std::string& userId, const std::string& workspaceId,
                                                const std::string& slotPassword, const std::string& vaultName,
                                                ByteView vaultSalt) const;
  std::optional<ResolvedSlotKey> resolveSlotKey(const std::string& userId, const std::string& workspaceId,
                                                const std::string& slotPassword, const std::string& vaultName,
                                                ByteView vaultSalt, const CandidateVerification& verify) const;
  std::optional<ResolvedEncapSeed> resolveEncapSeed(const std::string& userId, const std::string& workspaceId,
                                                    const std::string& slotPassword, const std::string& vaultName,
                                                    ByteView vaultSalt, const CandidateVerification& verify) const;
  std::optional<SecureBytes> genSlotKeyAndStore(const std::string& userId, const std::string& workspaceId,
                                                const std::string& vaultName, const std::string& password,
                                                OBKeychainAccessibility accessibility) const;

  // Vault encapsulation and signing keys
  VaultKemKeyPair getVaultSeedEncapsulationKeyPair(const std::string& userId, const std::string& workspaceId,
                                                   const std::string& slotPassword, const std::string& vaultName,
                                                   ByteView vaultSalt,
                                                   const std::optional<CandidateVerification>& verify) const;
  VaultKemKeyPair getVaultSeedEncapsulationKeyPair(ByteView encapSeedData) const;
  std::optional<std::string> publicKeyVaultSeed(const std::string& userId, const std::string& workspaceId,
                                                const std::string& slotPassword, const std::string& vaultName,
                                                ByteView vaultSalt) const;
  /// Lower-case hex SHA-256 of the base64 public key made from the vault seed itself; empty
  /// when there is no seed or the key cannot be made (never a digest of nothing).
  std::string getHashedVaultEncapPublic(const std::string& userId, const std::string& workspaceId,
                                        const std::string& vaultName) const;
  std::optional<Ed25519KeyPair> getVaultSigningKeyPair(const std::string& userId, const std::string& workspaceId,
                                                       const std::string& slotPassword, const std::string& vaultName,
                                                       ByteView vaultSalt, std::optional<ByteView> info,
                                                       const std::optional<CandidateVerification>& verify) const;
  std::optional<Ed25519KeyPair> getVaultSigningKeyPair(ByteView encapSeedData, ByteView vaultSalt,
                                                       std::optional<ByteView> info) const;
  std::optional<Ed25519KeyPair> getGroupSigningKeyPair(const std::string& userId, const std::string& workspaceId,
                                                       const std::string& vaultName,
                                                       std::optional<ByteView> info) const;
  std::optional<Bytes> genSignatureData(ByteView data, ByteView privateKey) const;
  std::optional<Bytes> getVaultSigningData(ByteView data, const std::string& userId, const std::string& workspaceId,
                                           const std::string& slotPassword, const std::string& vaultName,
                                           ByteView vaultSalt, std::optional<ByteView> info) const;
  /// A fresh 32-byte data-encryption key; throws when the random source fails.
  SecureBytes getDefRandom() const;
  /// Seals `dek` to an ML-KEM-768 public key; throws on a malformed key.
  EncryptedDEK getEncryptedDEK(ByteView publicKey, ByteView dek) const;

  // Recovery keys
  std::optional<Bytes> generateRecoveryKeyAndStoreDataV2(const std::string& userId, const std::string& workspaceId,
                                                         const std::string& vaultName, const std::string& slotPass,
                                                         ByteView salt, const std::string& slotID) const;
  std::optional<VaultRecoveryKey> decryptRecoveryObject(ByteView encryptedData, const std::string& userId,
                                                        const std::optional<std::string>& slotPass = std::nullopt,
                                                        std::optional<ByteView> oldObjectData = std::nullopt) const;
  /// Restores the vault seed held by a recovery key. When `expectedPublicKeyVersion` (the
  /// version recorded for the vault) is given, the recovered seed must produce it, else nothing
  /// is written. The stored seed is replaced in place; a failed write gives false.
  bool restoreVaultFromRecoveryKey(const std::string& encryptedRecoveryKey, const std::string& userId,
                                   const std::string& workspaceId, const std::string& vaultName,
                                   const std::optional<std::string>& expectedPublicKeyVersion = std::nullopt) const;
  /// Replaces the vault seed; throws the keychain's error when the write fails.
  void saveVaultSeedToRestore(ByteView vaultSeed, const std::string& userId, const std::string& workspaceId,
                              const std::string& vaultName) const;
  /// Empty when the key pair cannot be made from the seed.
  std::string getPublicKeyVersion(const std::string& userId, const std::string& workspaceId,
                                  ByteView restoredVaultSeed) const;
  std::optional<SecureBytes> generateRecoveryKeyAndStoreData(const std::string& userId, const std::string& workspaceId,
                                                             const std::string& vaultName, const std::string& slotPass,
                                                             ByteView salt) const;
  std::optional<SecureBytes> getSlotKey(ByteView recoveryKeyData, ByteView vaultSalt) const;
  std::optional<SecureBytes> getVaultSeed(const std::string& userId, const std::string& workspaceId,
                                          const std::string& vaultName, const std::string& password) const;
  std::optional<SecureBytes> getKDFRemoteSlotKey(const std::string& slotId) const;

  // Share keys
  std::optional<SecureBytes> deriveShareKey(const std::string& pwShare, ByteView salt) const;
  /// Throws the crypto error when the derivation fails.
  Bytes shareUniqueHash(ByteView pwShare32b, ByteView vaultSalt, const std::string& receiverId,
                        const std::string& groupKeyVersion) const;
  std::optional<SecureBytes> getRootDekFromShareVault(const std::string& userId, const std::string& workspaceId,
                                                      const std::string& shareCipherText,
                                                      const std::string& shareDekEncEncap, const std::string& salt,
                                                      const std::string& pwShare, std::optional<ByteView> aad) const;

  // Data-export key wrapping
  WrappedDEKResult wrapDataExportDEK(ByteView userSeed, const std::string& password) const;
  /// A record without salt is refused unless `allowUnsaltedLegacy` is set: its key pair comes
  /// from the user seed alone, whose public key is published.
  SecureBytes unwrapDataExportDEK(const WrappedDEK& wrapped, ByteView userSeed, const std::string& password,
                                  bool allowUnsaltedLegacy = false) const;

  // Verification codes
  std::string getVerificationCode(const std::string& hash) const;
  std::string getShortVerificationCode(const std::string& hash) const;
  std::string getLongVerificationCode(const std::string& hash) const;
  VerificationOptions getVerificationCodeOptions(const std::string& hash) const;

  // Self-test and format demonstrations
  void test() const;
  void demonstrateStringProperties() const;
  void proveVaultFileFormat() const;
  std::optional<Bytes> createVaultFileExample() const;
  void demonstrateVaultFormat() const;
  static Bytes makeSampleSlotData(int index, std::size_t size);

 private:
  OBSecurity();
  std::optional<SecureBytes> storeVaultSeed(const std::string& userId, const std::string& workspaceId,
                                            const std::string& vaultName, ByteView data, const char* operation) const;
  /// The seed under `itemKey`, created with `size` random bytes only when both stores
  /// positively answer "not found". Creating adds (never replaces); a seed that appears
  /// meanwhile is read back and used. Any other failure is logged under `operation` and gives
  /// nothing, with nothing written.
  std::optional<SecureBytes> getOrCreateSeed(const std::string& itemKey, std::size_t size, const char* operation,
                                             bool* created = nullptr) const;
};

}  // namespace ob::security
