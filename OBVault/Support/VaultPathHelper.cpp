#include "OBVault/Support/VaultPathHelper.h"

#include "OBCore/Utilities/Hex.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault {

std::string VaultPathHelper::vaultFolderName(const std::string& vaultName) {
  return hexEncodedString(Crypto::hash(view(vaultName), "sha-256"));
}

std::filesystem::path VaultPathHelper::vaultFolderURL(const std::string& workspaceFolderPath,
                                                      const std::string& vaultName) {
  return std::filesystem::path(workspaceFolderPath) / vaultFolderName(vaultName);
}

}  // namespace ob::vault
