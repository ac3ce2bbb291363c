#include "OmbrixFileProvider/Core/SQLCipherKeychainHelper.h"

#include <mutex>

namespace ob::fileprovider {
namespace {
std::string vaultStoreKey(const std::string& u, const std::string& w, const std::string& v) {
  return u + "|" + w + "|" + v;
}
std::string seedStoreKey(const std::string& u, const std::string& w, const std::string& v, const std::string& s) {
  return u + "|" + w + "|" + v + "|" + s;
}
}  // namespace

SQLCipherKeychainHelper::SQLCipherKeychainHelper() = default;

SQLCipherKeychainHelper& SQLCipherKeychainHelper::shared() {
  static SQLCipherKeychainHelper* helper = new SQLCipherKeychainHelper();
  return *helper;
}

void SQLCipherKeychainHelper::setVaultKey(const SecureBytes& key, const std::string& userId,
                                          const std::string& workspaceId, const std::string& vaultName) {
  std::unique_lock lock(lock_);
  auto k = vaultStoreKey(userId, workspaceId, vaultName);
  if (key.empty())
    vaultKeys_.erase(k);
  else
    vaultKeys_[k] = key;
}

void SQLCipherKeychainHelper::setEncapSeed(const SecureBytes& seed, const std::string& userId,
                                           const std::string& workspaceId, const std::string& vaultName,
                                           const std::string& slotName) {
  std::unique_lock lock(lock_);
  auto k = seedStoreKey(userId, workspaceId, vaultName, slotName);
  if (seed.empty())
    encapSeeds_.erase(k);
  else
    encapSeeds_[k] = seed;
}

std::optional<SecureBytes> SQLCipherKeychainHelper::getEncapSeed(const std::string& userId,
                                                                 const std::string& workspaceId,
                                                                 const std::string& vaultName,
                                                                 const std::string& slotName) const {
  std::shared_lock lock(lock_);
  auto it = encapSeeds_.find(seedStoreKey(userId, workspaceId, vaultName, slotName));
  if (it == encapSeeds_.end()) return std::nullopt;
  return it->second;
}

void SQLCipherKeychainHelper::clear(const std::string& userId, const std::string& workspaceId,
                                    const std::string& vaultName, const std::optional<std::string>& slotName) {
  std::unique_lock lock(lock_);
  vaultKeys_.erase(vaultStoreKey(userId, workspaceId, vaultName));
  if (slotName) encapSeeds_.erase(seedStoreKey(userId, workspaceId, vaultName, *slotName));
}

std::optional<SecureBytes> SQLCipherKeychainHelper::retrieveSQLCipherKey(const std::string& vaultName,
                                                                         const std::string& userId,
                                                                         const std::string& workspaceId) const {
  std::optional<SecureBytes> found;
  {
    std::shared_lock lock(lock_);
    if (auto it = vaultKeys_.find(vaultStoreKey(userId, workspaceId, vaultName)); it != vaultKeys_.end())
      found = it->second;
  }
  const std::string tail = vaultName + " [user=" + userId + "] [ws=" + workspaceId + "]";
  OB_LOG_INFO(logCategory_, found ? "✅ [FileProvider] Retrieved SQLCipher key for vault: " + tail
                                  : "⚠️ [FileProvider] No SQLCipher key found for vault: " + tail);
  return found;
}

bool SQLCipherKeychainHelper::hasSQLCipherKey(const std::string& vaultName, const std::string& userId,
                                              const std::string& workspaceId) const {
  return retrieveSQLCipherKey(vaultName, userId, workspaceId).has_value();
}

SecureBytes SQLCipherKeychainHelper::getSQLCipherKeyWithFallback(const std::string& vaultName,
                                                                 const std::string& userId,
                                                                 const std::string& workspaceId) const {
  if (auto key = retrieveSQLCipherKey(vaultName, userId, workspaceId)) return *key;
  OB_LOG_INFO(logCategory_, "⚠️ [FileProvider] Using fallback key for vault: " + vaultName);
  return {};
}

}  // namespace ob::fileprovider
