#pragma once
// How the application hands an unlocked vault's keys to the extension: one keychain item per
// File Provider domain (service "com.ombrix.fp.keycache", the application group's access
// group), holding a `VaultKeyBundle` as JSON wrapped with the device-bound key. A bundle is
// never stored in the clear: when it cannot be wrapped nothing is written and the save fails.
// A save replaces the domain's item in one step, so a failed or killed save leaves the old
// bundle; a load deletes an item only when the device key is absent or refuses it, never
// because a read failed.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "OBSecurity/Enclave/FPSecureEnclaveManager.h"

namespace ob::security {

struct VaultKeyBundle {
  SecureBytes vaultKey;
  Bytes slotEncrypted;
  std::optional<SecureBytes> encapSeed;
  std::optional<SecureBytes> rootDek;
  std::optional<Bytes> vaultPublicKey;
  bool isSharedVault = false;
  std::optional<bool> isDriveSharing;
  std::optional<std::string> slotName;
  std::optional<std::chrono::system_clock::time_point> lockAtDate;
  std::optional<std::string> organizationId;

  /// Compact JSON, in a wiping buffer; dates are seconds since 2001-01-01 UTC.
  SecureString toJson() const;
  /// Throws `std::invalid_argument` with a fixed text that never quotes the input.
  static VaultKeyBundle fromJson(ByteView utf8);
};

class FPKeychainCacheError : public std::exception {
 public:
  enum class Code { keychainWrite, secureEnclaveUnavailable, encryptFailed };
  explicit FPKeychainCacheError(Code code, std::int32_t status = 0);
  Code code() const noexcept { return code_; }
  std::int32_t status() const noexcept { return status_; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Code code_;
  std::int32_t status_;
  std::string text_;
};

/// Keychain access of the cache; each call returns the store's status.
class FPKeyBundleStore {
 public:
  virtual ~FPKeyBundleStore() = default;
  virtual std::int32_t readItem(const std::string& domainId, std::optional<Bytes>& out) = 0;
  virtual std::int32_t addItem(ByteView blob, const std::string& domainId) = 0;
  /// Adds the item or replaces the existing one in place; a failure leaves the old one.
  virtual std::int32_t replaceItem(ByteView blob, const std::string& domainId) = 0;
  virtual std::int32_t deleteItem(const std::string& domainId) = 0;
  virtual std::int32_t deleteAllItems() = 0;
};

class SharedKeychainBundleStore final : public FPKeyBundleStore {
 public:
  static constexpr const char* service = "com.ombrix.fp.keycache";
  std::int32_t readItem(const std::string& domainId, std::optional<Bytes>& out) override;
  std::int32_t addItem(ByteView blob, const std::string& domainId) override;
  std::int32_t replaceItem(ByteView blob, const std::string& domainId) override;
  std::int32_t deleteItem(const std::string& domainId) override;
  std::int32_t deleteAllItems() override;
};

class FPKeychainCache {
 public:
  static void save(const VaultKeyBundle& bundle, const std::string& domainId);
  static std::optional<VaultKeyBundle> load(const std::string& domainId);
  static void remove(const std::string& domainId);  // delete(forDomainId:)
  static void deleteAll();

  /// For tests: replace the cipher, the store and the clock.
  static void install(std::shared_ptr<FPKeyBundleCipher> cipher, std::shared_ptr<FPKeyBundleStore> store,
                      std::function<std::chrono::system_clock::time_point()> now = nullptr);
};

}  // namespace ob::security
