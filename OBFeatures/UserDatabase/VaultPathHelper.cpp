#include "OBFeatures/UserDatabase/VaultPathHelper.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/UserSessionProviding.h"
#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "OBSecurity/OBSecurity.h"
#include "Platform/Files/FileUtilities.h"

namespace fs = std::filesystem;

namespace ob::features {

bool VaultPathHelper::isSinglePathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string VaultPathHelper::hashedVaultFolderName(const std::string& vaultName) {
  return hashedName(OBSecurity::shared(), vaultName);
}

fs::path VaultPathHelper::vaultFolderURL(const std::string& workspaceFolderPath, const std::string& vaultName) {
  return fs::path(workspaceFolderPath) / hashedVaultFolderName(vaultName);
}

fs::path VaultPathHelper::vaultFolderURL(const std::string& userId, const std::string& workspaceId,
                                         const std::string& vaultName) {
  return vaultFolderURL(UserDatabasePathService::shared().getWorkspaceFolderPath(userId, workspaceId), vaultName);
}

fs::path VaultPathHelper::slotDirectoryURL(const std::string& workspaceFolderPath, const std::string& vaultName,
                                           const std::string& slotName) {
  // The slot name can come from the service or a peer: it must not climb out of the vault.
  if (!isSinglePathComponent(slotName)) throw VaultConfigError(VaultConfigError::Code::invalidPath);
  return vaultFolderURL(workspaceFolderPath, vaultName) / slotName;
}

fs::path VaultPathHelper::dataDirectoryURL(const std::string& workspaceFolderPath, const std::string& vaultName,
                                           const std::string& slotName) {
  return slotDirectoryURL(workspaceFolderPath, vaultName, slotName) / "Data";
}

std::string VaultPathHelper::buildSharedWithMePath(const std::string& workspaceFolderPath,
                                                   const std::optional<std::string>& ownerId,
                                                   const std::optional<std::string>& groupKeyVersion,
                                                   const std::optional<std::string>& slotId, bool createDirectory) {
  std::string path = workspaceFolderPath + "/share";
  for (const auto* part : {&ownerId, &groupKeyVersion, &slotId})
    if (*part) path += "/" + hashedVaultFolderName(**part);
  if (createDirectory) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      try {
        platform::ensureDirectory(path, 0700);
      } catch (const std::exception& e) {
        OB_LOG_INFO(AppLogCategory::file, std::string("❌ ENUMERATION ERROR: ") + e.what());
      }
    }
  }
  return path;
}

std::string VaultPathHelper::sharedWithMeFolderURLStr(const std::optional<std::string>& ownerId,
                                                      const std::optional<std::string>& groupKeyVersion,
                                                      const std::optional<std::string>& slotId) {
  auto session = UserSessionProviding::installed();
  if (!session) return {};
  auto workspace = session->getWorkspacePath();
  if (!workspace || workspace->empty()) return {};
  return buildSharedWithMePath(*workspace, ownerId, groupKeyVersion, slotId, true);
}

std::string VaultPathHelper::sharedWithMeFolderURLStr(const std::string& userId, const std::string& workspaceId,
                                                      const std::optional<std::string>& ownerId,
                                                      const std::optional<std::string>& groupKeyVersion,
                                                      const std::optional<std::string>& slotId) {
  std::string workspace;
  try {
    workspace = UserDatabasePathService::shared().getWorkspaceFolderPath(userId, workspaceId);
  } catch (const std::exception&) {
    return {};
  }
  return buildSharedWithMePath(workspace, ownerId, groupKeyVersion, slotId, true);
}

}  // namespace ob::features
