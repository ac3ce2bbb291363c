#pragma once
// Names the folders of vaults inside a workspace folder:
//
//   <workspace>/H(vault name)/<slot name>/Data
//   <workspace>/share[/H(owner)][/H(group key version)][/H(slot id)]
//
// H is the lower-case hex SHA-256 of the UTF-8 text (names are hashed exactly as given: no
// case folding or normalisation). A slot name is used as it stands, so it must be one path
// component; anything else is refused with `VaultConfigError::invalidPath` before any folder
// is made. Stateless; callable from any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace ob::features {

struct VaultPathHelper {
  static std::filesystem::path vaultFolderURL(const std::string& workspaceFolderPath, const std::string& vaultName);
  static std::string hashedVaultFolderName(const std::string& vaultName);
  /// Throws the workspace path's error.
  static std::filesystem::path vaultFolderURL(const std::string& userId, const std::string& workspaceId,
                                              const std::string& vaultName);
  static std::filesystem::path slotDirectoryURL(const std::string& workspaceFolderPath, const std::string& vaultName,
                                                const std::string& slotName);
  static std::filesystem::path dataDirectoryURL(const std::string& workspaceFolderPath, const std::string& vaultName,
                                                const std::string& slotName);
  /// In the signed-in user's current workspace (created when missing); "" without one.
  static std::string sharedWithMeFolderURLStr(const std::optional<std::string>& ownerId,
                                              const std::optional<std::string>& groupKeyVersion,
                                              const std::optional<std::string>& slotId);
  /// "" when the workspace path cannot be had.
  static std::string sharedWithMeFolderURLStr(const std::string& userId, const std::string& workspaceId,
                                              const std::optional<std::string>& ownerId,
                                              const std::optional<std::string>& groupKeyVersion,
                                              const std::optional<std::string>& slotId);

  /// True for a name that is exactly one path component (not empty, ".", "..", no "/" or NUL).
  static bool isSinglePathComponent(const std::string& name);

 private:
  static std::string buildSharedWithMePath(const std::string& workspaceFolderPath,
                                           const std::optional<std::string>& ownerId,
                                           const std::optional<std::string>& groupKeyVersion,
                                           const std::optional<std::string>& slotId, bool createDirectory);
};

}  // namespace ob::features
