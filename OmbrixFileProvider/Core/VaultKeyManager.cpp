#include "OmbrixFileProvider/Core/VaultKeyManager.h"

namespace ob::fileprovider {

VaultKeyManager::VaultKeyManager(Clock& clock, SQLCipherKeychainHelper& helper) : clock_(clock), helper_(helper) {}

VaultKeyManager& VaultKeyManager::shared() {
  static VaultKeyManager* manager = new VaultKeyManager(SystemClock::shared(), SQLCipherKeychainHelper::shared());
  return *manager;
}

std::optional<SecureBytes> VaultKeyManager::lookup(std::map<std::string, Entry>& cache, const std::string& key) {
  std::lock_guard lock(lock_);
  auto it = cache.find(key);
  if (it == cache.end()) return std::nullopt;
  if (it->second.expiry > clock_.now() && !it->second.bytes.empty()) return it->second.bytes;
  cache.erase(it);
  return std::nullopt;
}

std::optional<SecureBytes> VaultKeyManager::getCachedVaultKey(const std::string& vaultName,
                                                              const std::string& workspaceId) {
  return lookup(vaultKeys_, workspaceId + "." + vaultName);
}

void VaultKeyManager::cacheVaultKey(const SecureBytes& key, const std::string& vaultName,
                                    const std::string& workspaceId) {
  if (key.empty()) return;
  {
    std::lock_guard lock(lock_);
    vaultKeys_[workspaceId + "." + vaultName] = Entry{key, clock_.now() + cacheLifetime};
  }
  OB_LOG_INFO(logCategory_, "✅ [VaultKeyManager] Cached vault key for vault: " + vaultName + " [ws=" + workspaceId + "]");
}

std::optional<SecureBytes> VaultKeyManager::getCacheEncapKey(const std::string& userId,
                                                             const std::string& workspaceId,
                                                             const std::string& vaultName,
                                                             const std::string& slotName) {
  return lookup(encapKeys_, userId + "." + workspaceId + "." + vaultName + "." + slotName);
}

void VaultKeyManager::cacheEncapKey(const SecureBytes& key, const std::string& userId,
                                    const std::string& workspaceId, const std::string& vaultName,
                                    const std::string& slotName) {
  if (key.empty()) return;
  {
    std::lock_guard lock(lock_);
    encapKeys_[userId + "." + workspaceId + "." + vaultName + "." + slotName] =
        Entry{key, clock_.now() + cacheLifetime};
  }
  OB_LOG_INFO(logCategory_, "✅ [VaultKeyManager] Cached encap key for vault: " + vaultName + " [ws=" + workspaceId + "]");
}

SecureBytes VaultKeyManager::getVaultKey(const std::string& userId, const std::string& workspaceId,
                                         const std::string& vaultName, bool useCache) {
  if (useCache) {
    if (auto cached = getCachedVaultKey(vaultName, workspaceId)) {
      OB_LOG_INFO(logCategory_, "✅ [VaultKeyManager] Using cached vault key for vault: " + vaultName);
      return *cached;
    }
  }
  auto key = helper_.retrieveSQLCipherKey(vaultName, userId, workspaceId);
  if (key && !key->empty()) {
    if (useCache) cacheVaultKey(*key, vaultName, workspaceId);
    return *key;
  }
  OB_LOG_INFO(logCategory_, "❌ [VaultKeyManager] Vault key not available in runtime store for user=" + userId +
                                ", ws=" + workspaceId + ", vault=" + vaultName + ". Provide via XPC before use.");
  return {};
}

SecureBytes VaultKeyManager::getEncapKey(const std::string& userId, const std::string& workspaceId,
                                         const std::string& vaultName, const std::string& slotName, bool useCache) {
  if (useCache) {
    if (auto cached = getCacheEncapKey(userId, workspaceId, vaultName, slotName)) {
      OB_LOG_INFO(logCategory_, "✅ [VaultKeyManager] Using cached encap key for vault: " + vaultName);
      return *cached;
    }
  }
  auto seed = helper_.getEncapSeed(userId, workspaceId, vaultName, slotName);
  if (seed && !seed->empty()) {
    if (useCache) cacheEncapKey(*seed, userId, workspaceId, vaultName, slotName);
    return *seed;
  }
  OB_LOG_INFO(logCategory_, "❌ [VaultKeyManager] Encapsulation seed not available in runtime store for user=" +
                                userId + ", ws=" + workspaceId + ", vault=" + vaultName + ", slot=" + slotName +
                                ". Provide via XPC before use.");
  return {};
}

void VaultKeyManager::clearVaultKeyCache() {
  {
    std::lock_guard lock(lock_);
    vaultKeys_.clear();
  }
  OB_LOG_INFO(logCategory_, "✅ [VaultKeyManager] Cleared vault key cache");
}

void VaultKeyManager::purgeVault(const std::string& userId, const std::string& workspaceId,
                                 const std::string& vaultName) {
  std::lock_guard lock(lock_);
  vaultKeys_.erase(workspaceId + "." + vaultName);
  const std::string prefix = userId + "." + workspaceId + "." + vaultName + ".";
  for (auto it = encapKeys_.lower_bound(prefix); it != encapKeys_.end() && it->first.starts_with(prefix);)
    it = encapKeys_.erase(it);
}

std::size_t VaultKeyManager::cachedEntries() const {
  std::lock_guard lock(lock_);
  return vaultKeys_.size() + encapKeys_.size();
}

}  // namespace ob::fileprovider
