#pragma once
// A logging front of `VaultKeyManager`; answers its bytes unchanged (empty: no key).

#include "OmbrixFileProvider/Core/VaultKeyManager.h"

namespace ob::fileprovider {

class VaultKeyProvider {
 public:
  explicit VaultKeyProvider(VaultKeyManager& manager = VaultKeyManager::shared());
  SecureBytes getVaultKey(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
                          bool useCache);
  SecureBytes getVaultKeyWithFallback(const std::string& userId, const std::string& workspaceId,
                                      const std::string& vaultName);
  SecureBytes getEncapsulationKey(const std::string& userId, const std::string& workspaceId,
                                  const std::string& vaultName, const std::string& slotName, bool useCache);

 private:
  VaultKeyManager& manager_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "VaultKeyProvider"};
};

}  // namespace ob::fileprovider
