#include "OmbrixFileProvider/Core/VaultKeyProvider.h"

namespace ob::fileprovider {

VaultKeyProvider::VaultKeyProvider(VaultKeyManager& manager) : manager_(manager) {
  OB_LOG_INFO(logCategory_, "VaultKeyProvider initialized");
}

SecureBytes VaultKeyProvider::getVaultKey(const std::string& userId, const std::string& workspaceId,
                                          const std::string& vaultName, bool useCache) {
  OB_LOG_INFO(logCategory_, "Requesting vault key for user=" + userId + ", ws=" + workspaceId + ", vault=" + vaultName);
  auto key = manager_.getVaultKey(userId, workspaceId, vaultName, useCache);
  OB_LOG_INFO(logCategory_, "Successfully retrieved vault key for vault: " + vaultName);
  OB_LOG_INFO(logCategory_, "✅ [VaultKeyProvider] Retrieved vault key for vault: " + vaultName);
  return key;
}

SecureBytes VaultKeyProvider::getVaultKeyWithFallback(const std::string& userId, const std::string& workspaceId,
                                                      const std::string& vaultName) {
  auto key = manager_.getVaultKey(userId, workspaceId, vaultName, true);
  OB_LOG_INFO(logCategory_, "Retrieved vault key for vault: " + vaultName);
  OB_LOG_INFO(logCategory_, "✅ [VaultKeyProvider] Retrieved vault key for vault: " + vaultName);
  return key;
}

SecureBytes VaultKeyProvider::getEncapsulationKey(const std::string& userId, const std::string& workspaceId,
                                                  const std::string& vaultName, const std::string& slotName,
                                                  bool useCache) {
  OB_LOG_INFO(logCategory_, "Requesting encapsulation key for user=" + userId + ", ws=" + workspaceId +
                                ", vault=" + vaultName + ", slot=" + slotName);
  auto key = manager_.getEncapKey(userId, workspaceId, vaultName, slotName, useCache);
  OB_LOG_INFO(logCategory_, "Successfully retrieved encapsulation key for vault: " + vaultName + ", slot: " + slotName);
  OB_LOG_INFO(logCategory_, "✅ [VaultKeyProvider] Retrieved encapsulation key for vault: " + vaultName +
                                ", slot: " + slotName);
  return key;
}

}  // namespace ob::fileprovider
