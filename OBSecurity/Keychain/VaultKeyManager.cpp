#include "OBSecurity/Keychain/VaultKeyManager.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Keychain/OBKeychainAccessGroupManager.h"

namespace ob::security {

namespace {
const CustomLogCategory kCategory("com.ombrix.security", "VaultKeyManager");
}

VaultKeyManager& VaultKeyManager::shared() {
  static VaultKeyManager instance(
      OBKeychainAccessGroupManager::createKeychain(OBKeychainAccessGroupManager::AccessGroupType::vaultKeys));
  return instance;
}

VaultKeyManager::VaultKeyManager(std::shared_ptr<OBKeychain> vaultKeychain) : vaultKeychain_(std::move(vaultKeychain)) {
  OB_LOG_INFO(kCategory, "VaultKeyManager initialized with keychain access groups");
}

std::string VaultKeyManager::cacheKey(const std::string& userId, const std::string& workspaceId,
                                      const std::string& vaultName) {
  return userId + "." + workspaceId + "." + vaultName + ".vault";
}

void VaultKeyManager::storeVaultKey(ByteView key, const std::string& userId, const std::string& workspaceId,
                                    const std::string& vaultName) {
  vaultKeychain_->storeVaultKey(key, userId, workspaceId, vaultName);
  {
    std::lock_guard g(lock_);
    keyCache_[cacheKey(userId, workspaceId, vaultName)] = Entry{vaultName, toSecureBytes(key)};
  }
  OB_LOG_INFO(kCategory, "Stored vault key for user=" + userId + ", ws=" + workspaceId + ", vault=" + vaultName);
}

std::optional<SecureBytes> VaultKeyManager::retrieveVaultKey(const std::string& userId, const std::string& workspaceId,
                                                             const std::string& vaultName, bool useCache) {
  const auto ck = cacheKey(userId, workspaceId, vaultName);
  if (useCache) {
    std::optional<SecureBytes> hit;
    {
      std::lock_guard g(lock_);
      if (auto it = keyCache_.find(ck); it != keyCache_.end()) hit = it->second.key;
    }
    if (hit) {
      OB_LOG_INFO(kCategory, "Using cached vault key for ws=" + workspaceId + ", vault=" + vaultName);
      return hit;
    }
  }
  std::optional<SecureBytes> key;
  try {
    key = vaultKeychain_->retrieveVaultKey(userId, workspaceId, vaultName);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(kCategory, std::string("Error retrieving vault key: ") + e.what());
    return std::nullopt;
  }
  if (!key) return std::nullopt;
  if (useCache) {
    std::lock_guard g(lock_);
    keyCache_[ck] = Entry{vaultName, *key};
  }
  OB_LOG_INFO(kCategory, "Retrieved vault key from keychain for ws=" + workspaceId + ", vault=" + vaultName);
  return key;
}

void VaultKeyManager::clearCache() {
  {
    std::lock_guard g(lock_);
    keyCache_.clear();
  }
  OB_LOG_INFO(kCategory, "Cleared key cache");
}

void VaultKeyManager::clearCache(const std::string& vaultName) {
  {
    std::lock_guard g(lock_);
    std::erase_if(keyCache_, [&](const auto& kv) { return kv.second.vaultName == vaultName; });
  }
  OB_LOG_INFO(kCategory, "Cleared cache for vault: " + vaultName);
}

}  // namespace ob::security
