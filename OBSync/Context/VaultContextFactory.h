#pragma once
// Where the application's background sync creates vault contexts. Checks nothing; never fails.

#include <memory>
#include <string>

#include "OBFeatures/User/VaultConfig.h"
#include "OBSync/Context/MyVaultContext.h"

namespace ob {

struct VaultContextFactory {
  VaultContextFactory() = delete;

  /// The personal context; a password vault exactly when the configuration type is `vault`.
  static std::shared_ptr<VaultContextProtocol> createMyVaultContext(
      std::string vaultId, std::string userId, std::string vaultName, std::string slotName, SecureBytes encapSeed,
      std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository, features::VaultConfigType vaultConfigType,
      MyVaultContextEnvironment environment = MyVaultContextEnvironment());
};

}  // namespace ob
