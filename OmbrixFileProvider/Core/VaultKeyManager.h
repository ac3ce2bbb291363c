#pragma once
// The extension's vault key lookup: a five-minute cache in front of the runtime keys of
// `SQLCipherKeychainHelper`. Not the keychain's vault key manager of OBSecurity: this one
// holds only what the extension was handed, in memory.
//
// Caches: vault keys under "workspace.vault", encapsulation seeds under
// "user.workspace.vault.slot"; an entry answers while its expiry (cached + 300 s on the
// injected clock) lies strictly after now, and is removed otherwise. `purgeVault` drops both
// caches' entries of a vault, so a locked vault's key is not answerable from the cache.
// Empty bytes are never cached and mean "no key". Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OmbrixFileProvider/Core/SQLCipherKeychainHelper.h"

namespace ob::fileprovider {

class VaultKeyManager {
 public:
  static constexpr std::chrono::seconds cacheLifetime{300};

  VaultKeyManager(Clock& clock, SQLCipherKeychainHelper& helper);
  static VaultKeyManager& shared();

  /// Empty bytes when no key is known.
  SecureBytes getVaultKey(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
                          bool useCache);
  SecureBytes getEncapKey(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
                          const std::string& slotName, bool useCache);
  std::optional<SecureBytes> getCachedVaultKey(const std::string& vaultName, const std::string& workspaceId);
  void cacheVaultKey(const SecureBytes& key, const std::string& vaultName, const std::string& workspaceId);
  std::optional<SecureBytes> getCacheEncapKey(const std::string& userId, const std::string& workspaceId,
                                              const std::string& vaultName, const std::string& slotName);
  void cacheEncapKey(const SecureBytes& key, const std::string& userId, const std::string& workspaceId,
                     const std::string& vaultName, const std::string& slotName);
  void clearVaultKeyCache();
  /// Drops the vault's entries from both caches (every slot of it).
  void purgeVault(const std::string& userId, const std::string& workspaceId, const std::string& vaultName);
  std::size_t cachedEntries() const;

 private:
  struct Entry {
    SecureBytes bytes;
    Clock::TimePoint expiry;
  };
  std::optional<SecureBytes> lookup(std::map<std::string, Entry>& cache, const std::string& key);

  Clock& clock_;
  SQLCipherKeychainHelper& helper_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "VaultKeyManager"};
  mutable std::mutex lock_;
  std::map<std::string, Entry> vaultKeys_, encapKeys_;
};

}  // namespace ob::fileprovider
