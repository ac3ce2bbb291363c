#include "OBFeatures/User/UserDataErrors.h"

namespace ob::features {

std::string DatabaseError::describe(Code code) {
  switch (code) {
    case Code::repositoryNotInitialized: return "Database repository not initialized";
    case Code::directoryCreationFailed: return "Failed to create database directory";
    case Code::encryptionKeyGenerationFailed: return "Failed to generate encryption key";
    case Code::encryptionKeyNotFound: return "Database encryption key not found";
    case Code::cannotDecryptExistingDatabase: return "Cannot decrypt existing database";
    case Code::invalidData: return "Invalid data in database";
  }
  return "Invalid data in database";
}

std::string VaultConfigError::describe(Code code) {
  switch (code) {
    case Code::invalidDatabaseRow: return "Invalid database row data for VaultConfig";
    case Code::nameAlreadyExists: return "A vault with this name already exists";
    case Code::vaultConfigNotFound: return "Vault configuration not found";
    case Code::invalidPath: return "Invalid vault path provided";
  }
  return "Invalid database row data for VaultConfig";
}

}  // namespace ob::features
