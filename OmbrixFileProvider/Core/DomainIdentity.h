#pragma once
// Who a File Provider domain stands for, read from its identifier.
//
// Identifier forms (pieces separated by "."):
//   "com.dulmar.lum.ombrix.vault."       user, workspace, vault name%, hash, slot name%[, vault id]
//   "com.dulmar.lum.ombrix.sharedvault." user, workspace, vault name%, hash, owner, group key
//                                        version, slot id[, slot name%]
//   "com.dulmar.lum.ombrix.drivesharing." user, workspace, share hash
// (% = percent-encoded; an invalid percent sequence leaves the piece unchanged).
//
// The identifier comes from the domain registry, a file another process may write, so the
// daemon refuses one it cannot read instead of serving a made-up folder, and every decoded
// name that becomes a folder name must be exactly one path component. Stateless.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace ob::fileprovider {

inline constexpr const char* vaultDomainPrefix = "com.dulmar.lum.ombrix.vault.";
inline constexpr const char* sharedVaultDomainPrefix = "com.dulmar.lum.ombrix.sharedvault.";
inline constexpr const char* driveSharingDomainPrefix = "com.dulmar.lum.ombrix.drivesharing.";
/// Folder of received drive shares inside a workspace folder.
inline constexpr const char* driveShareFolderName = "drive-share";

struct VaultContext {
  std::string userId, workspaceId, vaultName, slotName, vaultId;
  bool operator==(const VaultContext&) const = default;
};

struct SharedVaultContext {
  std::string userId, workspaceId, vaultName, ownerId, groupKeyVersion, slotId, slotName;
  bool operator==(const SharedVaultContext&) const = default;
};

/// The percent-decoded text, or the text unchanged when it holds an invalid sequence.
std::string percentDecodedPiece(const std::string& piece);

std::optional<VaultContext> extractVaultContext(const std::string& identifier);
std::optional<SharedVaultContext> extractSharedVaultContext(const std::string& identifier);
bool isSharedVaultDomain(const std::string& identifier);

class DomainIdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DomainKind { personalVault, sharedVault, driveSharing };

/// Where slot folders live; the live one asks the user database path services.
struct SlotDirectoryResolver {
  /// The user's workspace folder; throws when it cannot be had.
  std::function<std::filesystem::path(const std::string& userId, const std::string& workspaceId)> workspaceFolder;
  /// The vault folder inside a workspace folder.
  std::function<std::filesystem::path(const std::filesystem::path& workspace, const std::string& vaultName)> vaultFolder;
  /// A shared vault's slot folder; empty when it cannot be had.
  std::function<std::filesystem::path(const std::string& userId, const std::string& workspaceId,
                                      const std::string& ownerId, const std::string& groupKeyVersion,
                                      const std::string& slotId)>
      sharedWithMeFolder;

  static SlotDirectoryResolver live();
};

struct DomainIdentity {
  std::string identifier;
  DomainKind kind = DomainKind::personalVault;
  std::string userId, workspaceId, vaultName, vaultId, groupKeyVersion, slotName, ownerId;

  bool isSharedVault() const { return kind == DomainKind::sharedVault; }
  bool isDriveSharing() const { return kind == DomainKind::driveSharing; }

  /// Throws `DomainIdentityError` (a message naming what is wrong, never a made-up identity)
  /// for an identifier of no known form, too few pieces, or a folder name that is not one
  /// path component.
  static DomainIdentity parse(const std::string& identifier);
  /// The slot folder; throws `DomainIdentityError` when a path service cannot give it.
  std::filesystem::path slotDirectory(const SlotDirectoryResolver& resolver) const;
};

/// True for exactly one path component: not empty, not "." or "..", no "/" and no NUL.
bool isSinglePathComponent(const std::string& name);

}  // namespace ob::fileprovider
