#pragma once
// Where an own vault lives: the workspace folder, then the lower-case hex SHA-256 of the vault
// name's UTF-8 bytes (64 characters). Creates nothing, never fails.

#include <filesystem>
#include <string>

namespace ob::vault {

struct VaultPathHelper {
  static std::string vaultFolderName(const std::string& vaultName);
  static std::filesystem::path vaultFolderURL(const std::string& workspaceFolderPath, const std::string& vaultName);
};

}  // namespace ob::vault
