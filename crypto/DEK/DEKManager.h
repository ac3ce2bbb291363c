#pragma once
// Data-encryption keys (DEKs) of files and folders, and the text form in which they are
// stored in manifest records and sent to the service.
//
// A DEK is 32 random bytes wrapped twice with AES-256-GCM (no associated data): under a
// shared secret encapsulated with ML-KEM-768 to the vault's public key, and under the parent
// folder's DEK. The vault key pair is derived again from the vault's 64-byte encapsulation
// seed on every call and never kept. Every binary value travels as standard base64; the
// vault public-key version is the caller's hash of the base64 public-key TEXT (the system
// passes lower-case hex SHA-256, `publicKeyVersion`).
//
// The manager keeps no state between calls: every operation is a function of its arguments
// and may run on any thread. Plain DEKs are returned in SecureBytes and never logged.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "OBCore/Foundation/Bytes.h"
#include "crypto/DEK/RootDEKContainerProtocol.h"

namespace ob {

class DEKManagerError : public std::exception {
 public:
  enum class Code {
    decryptionFailed,
    encryptionFailed,
    repositoryError,
    invalidEncryptedDEK,
    invalidCiphertext,
    encapSeedNotAvailable,
    slotConfigNotFound,
    rootDEKNotFound,
    parentDEKNotFound,
    invalidKeyVersion,
    cryptoProviderNotSet,
  };

  /// A case without detail.
  explicit DEKManagerError(Code code);
  /// `decryptionFailed`, `encryptionFailed` and `repositoryError` carry a detail text.
  DEKManagerError(Code code, std::string detail);

  Code code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string errorDescription() const { return description_; }
  std::string localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const DEKManagerError& a, const DEKManagerError& b) noexcept {
    return a.code_ == b.code_ && a.detail_ == b.detail_;
  }

 private:
  Code code_;
  std::string detail_;
  std::string description_;
};

struct DEKEncapsulationResult {
  SecureBytes dek;                                  // 32 bytes, in the clear
  std::string encapDekByVault;                      // base64 of the DEK sealed under the KEM secret
  std::string encapCipherTextByVault;               // base64 of the ML-KEM-768 ciphertext
  std::string vaultPublicKey;                       // base64 of the vault public key
  std::string vaultPublicKeyVersion;                // hash of `vaultPublicKey`
  std::optional<std::string> encryptedDekByParent;  // base64; absent without a parent key
};

/// A stored record that carries a wrapped DEK (a manifest row).
class DEKEncryptedItem {
 public:
  virtual ~DEKEncryptedItem() = default;
  virtual std::string id() const = 0;
  virtual std::optional<std::string> parentId() const = 0;
  virtual std::optional<std::string> encapDekByVault() const = 0;
  virtual std::optional<std::string> encapCipherTextByVault() const = 0;
  virtual std::optional<std::string> encryptedDekByParent() const = 0;
  virtual std::optional<std::string> vaultPublicKey() const = 0;
  virtual std::optional<std::string> vaultPublicKeyVersion() const = 0;
};

class DEKRotatableItem : public DEKEncryptedItem {
 public:
  virtual bool isDirectory() const = 0;
  /// A copy of the item carrying a new parent-wrapped key text.
  virtual std::unique_ptr<DEKRotatableItem> withUpdatedEncryptedDekByParent(const std::string& wrapped) const = 0;
};

/// From the base64 public-key text to its version text.
using DEKHashFunction = std::function<std::string(const std::string&)>;
/// From a version text to the private key of that older vault key, if the caller has it.
using DEKOldPrivateKeyProvider = std::function<std::optional<SecureBytes>(const std::string& version)>;
/// From an item id to the stored item, if it exists.
using DEKItemLookup = std::function<std::shared_ptr<const DEKEncryptedItem>(const std::string& id)>;
using DEKCache = std::unordered_map<std::string, SecureBytes>;

class DEKManager {
 public:
  struct SharedVaultDEKResult {
    SecureBytes dek;
    std::string encapDekByVault;
    std::string encapCipherTextByVault;
    std::string vaultPublicKey;
    std::string vaultPublicKeyVersion;  // the caller's text, unchanged
    std::string encryptedDekByParent;
  };

  DEKManager();
  DEKManager(const DEKManager&) = delete;
  DEKManager& operator=(const DEKManager&) = delete;

  /// Made once, on first use, from any thread.
  static DEKManager& shared();

  const std::string& kemAlgorithm() const noexcept { return kemAlgorithm_; }

  /// Lower-case hex SHA-256 of the base64 public-key text: the version the system stores.
  static std::string publicKeyVersion(const std::string& base64PublicKey);

  SecureBytes generateDEK() const;

  DEKEncapsulationResult generateAndEncapsulateDEK(ByteView encapSeed, std::optional<ByteView> parentDEK,
                                                   const DEKHashFunction& hashFunction) const;

  SharedVaultDEKResult generateAndEncapsulateDEKForSharedVault(ByteView vaultPublicKey,
                                                               const std::string& vaultPublicKeyVersion,
                                                               ByteView parentDEK) const;

  /// The version is compared only when both an expected version and a hash function are given.
  SecureBytes decryptDEK(const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
                         ByteView encapSeed, const std::optional<std::string>& expectedKeyVersion,
                         const DEKHashFunction& hashFunction) const;

  /// Opens an item's vault wrap; an item made under an older vault key is opened with the
  /// private key that `getOldPrivateKey` returns for the item's version.
  SecureBytes decryptDEK(const DEKEncryptedItem& item, ByteView encapSeed, const DEKHashFunction& hashFunction,
                         const DEKOldPrivateKeyProvider& getOldPrivateKey = {}) const;

  std::string encryptDEKByParent(ByteView dek, ByteView parentDEK) const;
  SecureBytes decryptDEKByParent(const std::string& encryptedDekByParent, ByteView parentDEK) const;

  SecureBytes decryptRootDEK(const RootDEKContainerProtocol& container, ByteView encapSeed) const;

  /// The parent's key: the root DEK at the top of the vault, else the cached key, else the
  /// parent's own vault wrap opened through `getParentItem`.
  SecureBytes getParentDEK(const DEKEncryptedItem& item, const RootDEKContainerProtocol& rootContainer,
                           ByteView encapSeed, const DEKHashFunction& hashFunction,
                           const DEKItemLookup& getParentItem = {}, const DEKCache* dekCache = nullptr,
                           const DEKOldPrivateKeyProvider& getOldPrivateKey = {}) const;

  SecureBytes getParentDEKFromCache(const DEKEncryptedItem& item, ByteView rootDEK, const DEKCache& dekCache) const;

  /// Re-wraps an item's DEK for a new parent; the vault wrap stays as it is.
  std::string rotateDEKForParentChange(const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
                                       ByteView encapSeed, ByteView newParentDEK) const;
  std::string rotateDEKForParentChange(const DEKEncryptedItem& item, ByteView encapSeed, ByteView newParentDEK,
                                       const DEKHashFunction& hashFunction,
                                       const DEKOldPrivateKeyProvider& getOldPrivateKey = {}) const;

 private:
  std::mutex lock_;  // taken by no operation; the manager has no mutable state
  const std::string kemAlgorithm_;
};

}  // namespace ob
