#pragma once
// Where the application's background sync creates vault contexts. Checks nothing; never fails.

#include <memory>
#include <string>

#include "OBFeatures/User/VaultConfig.h"
#include "OBSync/Context/MyVaultContext.h"
#include "OBSync/Context/SharedVaultContext.h"

namespace ob {

struct VaultContextFactory {
  VaultContextFactory() = delete;

  /// The personal context; a password vault exactly when the configuration type is `vault`.
  static std::shared_ptr<VaultContextProtocol> createMyVaultContext(
      std::string vaultId, std::string userId, std::string vaultName, std::string slotName, SecureBytes encapSeed,
      std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository, features::VaultConfigType vaultConfigType,
      MyVaultContextEnvironment environment = MyVaultContextEnvironment());
  /// The context of a vault shared with the user; its receiver key version is the group key's.
  static std::shared_ptr<VaultContextProtocol> createSharedVaultContext(
      std::string vaultId, std::string userId, std::string vaultName, std::string slotName, SecureBytes rootDek,
      std::string groupKeyVersion, std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository,
      SharedVaultContextEnvironment environment = SharedVaultContextEnvironment());
};

}  // namespace ob
