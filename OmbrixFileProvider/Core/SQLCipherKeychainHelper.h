#pragma once
// The extension's runtime vault keys (per user | workspace | vault) and encapsulation seeds
// (per user | workspace | vault | slot), in memory only. It reads and writes no keychain
// item. Thread-safe (one reader-writer lock); writes are visible when the call returns.
// Empty bytes are never stored as a key: they mean "no key".

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"

namespace ob::fileprovider {

class SQLCipherKeychainHelper {
 public:
  SQLCipherKeychainHelper();
  static SQLCipherKeychainHelper& shared();

  void setVaultKey(const SecureBytes& key, const std::string& userId, const std::string& workspaceId,
                   const std::string& vaultName);
  void setEncapSeed(const SecureBytes& seed, const std::string& userId, const std::string& workspaceId,
                    const std::string& vaultName, const std::string& slotName);
  std::optional<SecureBytes> getEncapSeed(const std::string& userId, const std::string& workspaceId,
                                          const std::string& vaultName, const std::string& slotName) const;
  /// Removes the vault key and, with a slot name, that slot's seed.
  void clear(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
             const std::optional<std::string>& slotName);

  std::optional<SecureBytes> retrieveSQLCipherKey(const std::string& vaultName, const std::string& userId,
                                                  const std::string& workspaceId) const;
  bool hasSQLCipherKey(const std::string& vaultName, const std::string& userId, const std::string& workspaceId) const;
  /// Empty bytes when no key is known.
  SecureBytes getSQLCipherKeyWithFallback(const std::string& vaultName, const std::string& userId,
                                          const std::string& workspaceId) const;

  const CustomLogCategory& logCategory() const { return logCategory_; }

 private:
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "SQLCipherKeychainHelper"};
  mutable std::shared_mutex lock_;
  std::map<std::string, SecureBytes> vaultKeys_, encapSeeds_;
};

}  // namespace ob::fileprovider
