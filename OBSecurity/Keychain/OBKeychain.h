#pragma once
// The one wrapper of the keychain: generic-password items of one service name, optionally
// inside one access group, kept in the current secret store. Items that earlier versions left
// in the legacy store are found, migrated or removed along the way: the legacy store is
// consulted only when the current one has nothing for the key.
//
// A write replaces the item in place, so a failing write leaves the old value as it was.
// `remove` deletes the key in both stores, and a migration whose legacy delete failed is
// retried at the next access of the key, so a deleted or replaced value never comes back
// from its legacy copy. "Not found" is never an error. Every other store failure throws
// `OBKeychainError` carrying the store's status. Instances may be used from any thread.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "Platform/Secrets/SecretStore.h"

namespace ob::security {

enum class OBKeychainAccessibility {
  whenUnlocked,
  whenUnlockedThisDeviceOnly,
  whenPasscodeSetThisDeviceOnly,
  afterFirstUnlock,
  afterFirstUnlockThisDeviceOnly,
};

/// The protection-class value an item carries ("kSecAttrAccessible…").
std::string platformValue(OBKeychainAccessibility accessibility);

/// Stand-in for a platform access-control object: a protection class and usage flags.
struct OBKeychainAccessControl {
  OBKeychainAccessibility protection;
  std::uint32_t flags;  // 8: current biometry set; 1 << 30: private-key usage
  std::string text() const;
};

/// Stand-in for an authentication context handed to a read.
struct OBKeychainAuthenticationContext {};

class OBKeychainError : public std::exception {
 public:
  enum class Code {
    writeError,
    readError,
    deleteError,
    accessGroupMismatch,
    keyNotFoundForUser,
    vaultNotFound,
    invalidData,
    secureDataGenerationFailed,
    accessGroupNotConfigured,
    invalidKeySize,
  };
  static OBKeychainError writeError(std::int32_t status) { return {Code::writeError, status}; }
  static OBKeychainError readError(std::int32_t status) { return {Code::readError, status}; }
  static OBKeychainError deleteError(std::int32_t status) { return {Code::deleteError, status}; }
  static OBKeychainError accessGroupMismatch(std::string expected, std::string actual);
  static OBKeychainError keyNotFoundForUser(std::string userId, std::string vaultName);
  static OBKeychainError vaultNotFound(std::string text);
  /// `invalidData` with the reason: this platform cannot bind an item to biometry.
  static OBKeychainError biometryUnavailable();
  OBKeychainError(Code code) : OBKeychainError(code, 0) {}  // NOLINT: payload-free cases

  Code code() const noexcept { return code_; }
  std::int32_t status() const noexcept { return status_; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  OBKeychainError(Code code, std::int32_t status);
  OBKeychainError(Code code, std::string first, std::string second);
  Code code_;
  std::int32_t status_ = 0;
  std::string text_;
};

class OBKeychain {
 public:
  /// Uses the environment's current and legacy stores unless given others.
  OBKeychain(std::string serviceName, std::optional<std::string> accessGroup,
             std::shared_ptr<platform::SecretStore> store = nullptr,
             std::shared_ptr<platform::SecretStore> legacyStore = nullptr);

  /// The process-wide instance: service "com.ombrix", no access group.
  static std::shared_ptr<OBKeychain> shared();
  static void setShared(std::shared_ptr<OBKeychain> keychain);
  static void configure(std::string serviceName, std::optional<std::string> accessGroup);
  static std::shared_ptr<OBKeychain> create(std::string serviceName, std::optional<std::string> accessGroup);

  const std::string& serviceName() const { return serviceName_; }
  const std::string& currentServiceName() const { return serviceName_; }
  const std::optional<std::string>& accessGroup() const { return accessGroup_; }

  void write(ByteView data, const std::string& key, OBKeychainAccessibility accessibility) const;
  void writeString(std::string_view text, const std::string& key, OBKeychainAccessibility accessibility) const;
  void writeJson(const nlohmann::json& value, const std::string& key, OBKeychainAccessibility accessibility) const;
  void write(ByteView data, const std::string& key, const OBKeychainAccessControl& accessControl) const;
  void updateAccessibility(const std::string& key, OBKeychainAccessibility accessibility) const;

  /// Adds the item only when none exists under the key: true when added, false when one was
  /// there (it is left as it was). Seeds are created this way, so creating never replaces.
  bool add(ByteView data, const std::string& key, OBKeychainAccessibility accessibility) const;

  std::optional<SecureBytes> readData(const std::string& key) const;
  /// As `readData`, but a legacy store that cannot answer throws `readError` too: no value
  /// means both stores positively answered "not found". For callers that create on absence.
  std::optional<SecureBytes> readDataStrict(const std::string& key) const;
  std::optional<SecureBytes> readData(const std::string& key, const OBKeychainAuthenticationContext* context) const;
  std::optional<std::string> readString(const std::string& key) const;
  /// The item parsed as JSON; a parse failure throws without quoting the item.
  std::optional<nlohmann::json> readJson(const std::string& key) const;
  bool exists(const std::string& key) const;
  void remove(const std::string& key) const;  // delete(key:)
  void clearAll() const;

  /// Draws `byteCount` random bytes and writes them.
  void writeSecureData(const std::string& key, std::size_t byteCount, OBKeychainAccessibility accessibility) const;
  /// Draws `length` random bytes, stores and returns their lower-case hex text.
  std::string generateAndStoreSecureToken(const std::string& key, std::size_t length,
                                          OBKeychainAccessibility accessibility) const;

  static std::string vaultKeyItemName(const std::string& userId, const std::string& workspaceId,
                                      const std::string& vaultName);
  static std::string vaultKey(const std::string& userId, const std::string& workspaceId, const std::string& vaultName);
  void validateAccessGroupConfiguration() const;
  void storeVaultKey(ByteView key, const std::string& userId, const std::string& workspaceId,
                     const std::string& vaultName) const;
  /// Always refused here (after the access-group check) with `biometryUnavailable()`: the
  /// Secret Service has no user-presence check, so nothing is stored.
  void storeVaultKeyWithBiometrics(ByteView key, const std::string& userId, const std::string& workspaceId,
                                   const std::string& vaultName) const;
  std::optional<SecureBytes> retrieveVaultKey(const std::string& userId, const std::string& workspaceId,
                                              const std::string& vaultName) const;
  std::optional<SecureBytes> retrieveVaultKeyWithBiometrics(const std::string& userId, const std::string& workspaceId,
                                                            const std::string& vaultName,
                                                            const OBKeychainAuthenticationContext* context) const;
  void deleteVaultKeys(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
                       const std::optional<std::string>& slotName = std::nullopt) const;

 private:
  platform::SecretQuery query(const std::string& key) const;
  platform::SecretStore& store() const;
  platform::SecretStore& legacy() const;
  bool removeLegacy(const platform::SecretQuery& q) const;
  std::optional<SecureBytes> read(const std::string& key, bool strict) const;
  void retryPendingLegacyRemoval(const platform::SecretQuery& q) const;

  std::string serviceName_;
  std::optional<std::string> accessGroup_;
  std::shared_ptr<platform::SecretStore> store_, legacyStore_;
};

}  // namespace ob::security
