#pragma once
// One file or folder of a vault slot as the extension shows it: an immutable snapshot built
// once from a manifest row (or the root and trash), answering the attribute reads of the
// file system layer without touching any database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Status/SharedStatus.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob::fileprovider {

inline constexpr const char* rootContainerItemIdentifier = "NSFileProviderRootContainerItemIdentifier";
inline constexpr const char* workingSetContainerItemIdentifier = "NSFileProviderWorkingSetContainerItemIdentifier";
inline constexpr const char* trashContainerItemIdentifier = "NSFileProviderTrashContainerItemIdentifier";

/// The extension's bundle identifier, the stem of the decoration identifiers.
inline constexpr const char* extensionBundleIdentifier = "com.ombrix.desktop.fileprovider";

/// The kind of domain an item belongs to, which decides the Finder flags.
struct DomainFlags {
  bool isSharedVault = false, isDriveSharing = false, isMyDrive = false;
  bool isMyVault() const { return !isSharedVault && !isDriveSharing && !isMyDrive; }
};

struct FinderFlags {
  bool share = false, quickLock = false, shareVault = false, unmount = false;
  bool operator==(const FinderFlags&) const = default;
  /// The flags of an item of a domain of this kind whose sync flag is `isSynced`.
  static FinderFlags forDomain(const DomainFlags& domain, bool isSynced);
};

namespace capability {
inline constexpr int allowsReading = 1, allowsWriting = 2, allowsReparenting = 4, allowsRenaming = 8,
                     allowsTrashing = 16, allowsDeleting = 32;
}

struct FileProviderItem {
  using Date = std::chrono::system_clock::time_point;

  std::string identifier;
  bool isDirectory = false;
  std::optional<std::string> explicitParentIdentifier;
  std::string name;
  std::optional<std::int64_t> fileSize;
  Date createdDate{};
  Date modifiedDate{};
  std::optional<std::string> contentVersion, metadataVersion;
  bool isDownloadedFlag = false;
  bool isReadOnlyMode = false;
  FileDecorationState itemDecorationState = FileDecorationState::none;
  std::optional<std::string> errorReason;
  FinderFlags flags;

  /// Normalises the name (trimmed; "unknown" when empty) and absent dates (`now`).
  FileProviderItem(std::string identifier, bool isDirectory, std::optional<std::string> parent, std::string name,
                   std::optional<std::int64_t> fileSize, std::optional<Date> created, std::optional<Date> modified,
                   std::optional<std::string> contentVersion, std::optional<std::string> metadataVersion,
                   bool isDownloaded, bool isReadOnlyMode, FileDecorationState state,
                   std::optional<std::string> errorReason, FinderFlags flags, Date now);

  std::string itemIdentifier() const { return identifier; }
  std::string parentItemIdentifier() const { return explicitParentIdentifier.value_or(rootContainerItemIdentifier); }
  int capabilities() const;
  /// Content and metadata version bytes (as text).
  std::pair<std::string, std::string> itemVersion() const;
  std::string filename() const { return name; }
  bool isFolderType() const { return isDirectory || identifier == rootContainerItemIdentifier; }
  /// "public.folder", or "public.data" tagged with the lower-cased extension ("public.data;ext=pdf").
  std::string contentType() const;
  /// user read/write (6), plus execute (1) for folders.
  int fileSystemFlags() const { return isFolderType() ? 7 : 6; }
  /// The one decoration identifier, or nothing in state none.
  std::optional<std::string> decoration() const;
  /// The "status" badge text: encrypting, waitingSync, syncing, error, or synced.
  std::string statusText() const;
  /// The custom information, keys in order; empty means none.
  std::vector<std::pair<std::string, std::string>> userInfo() const;

  /// The root container for an absent or empty parent id, or "ROOT" in any case.
  static std::string containerIdentifier(const std::optional<std::string>& parentId);
  static std::string trimmed(const std::string& text);
};

}  // namespace ob::fileprovider
