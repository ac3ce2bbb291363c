#pragma once
// Vault keys behind a process-wide memory cache in front of the vault-key items of the
// application group's keychain. Storing writes the item, then the cache; reading answers from
// the cache when allowed, else from the keychain (filling the cache). One mutex guards the
// cache and is never held during a keychain call. Clearing never touches the keychain.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OBSecurity/Keychain/OBKeychain.h"

namespace ob::security {

class VaultKeyManager {
 public:
  static VaultKeyManager& shared();
  explicit VaultKeyManager(std::shared_ptr<OBKeychain> vaultKeychain);

  void storeVaultKey(ByteView key, const std::string& userId, const std::string& workspaceId,
                     const std::string& vaultName);
  std::optional<SecureBytes> retrieveVaultKey(const std::string& userId, const std::string& workspaceId,
                                              const std::string& vaultName, bool useCache);
  void clearCache();
  /// Drops the cached keys of every vault named exactly `vaultName` (any user or workspace).
  void clearCache(const std::string& vaultName);

 private:
  struct Entry {
    std::string vaultName;
    SecureBytes key;
  };
  static std::string cacheKey(const std::string& userId, const std::string& workspaceId, const std::string& vaultName);

  std::shared_ptr<OBKeychain> vaultKeychain_;
  std::mutex lock_;
  std::map<std::string, Entry> keyCache_;
};

}  // namespace ob::security
