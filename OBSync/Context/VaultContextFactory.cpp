#include "OBSync/Context/VaultContextFactory.h"

namespace ob {

std::shared_ptr<VaultContextProtocol> VaultContextFactory::createMyVaultContext(
    std::string vaultId, std::string userId, std::string vaultName, std::string slotName, SecureBytes encapSeed,
    std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository, features::VaultConfigType vaultConfigType,
    MyVaultContextEnvironment environment) {
  return std::make_shared<MyVaultContext>(std::move(vaultId), std::move(userId), std::move(vaultName),
                                          std::move(slotName), std::move(encapSeed), std::move(infoRepository),
                                          vaultConfigType == features::VaultConfigType::vault, std::move(environment));
}

std::shared_ptr<VaultContextProtocol> VaultContextFactory::createSharedVaultContext(
    std::string vaultId, std::string userId, std::string vaultName, std::string slotName, SecureBytes rootDek,
    std::string groupKeyVersion, std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository,
    SharedVaultContextEnvironment environment) {
  return std::make_shared<SharedVaultContext>(std::move(vaultId), std::move(userId), std::move(vaultName),
                                              std::move(slotName), std::move(rootDek), std::move(groupKeyVersion),
                                              std::move(dataRepository), std::move(environment));
}

}  // namespace ob
