#pragma once
// What a change of an existing item takes besides the extension: the changed fields, the
// request's template, the route a change takes, and the translation of internal errors into
// the framework's errors.

#include <exception>
#include <optional>
#include <string>

#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "OmbrixFileProvider/Core/FileProviderItem.h"
#include "OmbrixFileProvider/Core/ItemCreation.h"

namespace ob::fileprovider {

/// A folder deletion in which some children failed; the others were deleted.
class PartialDeletionError : public FileProviderError {
 public:
  using FileProviderError::FileProviderError;
};

/// Bits of the changed-fields set; any other bit is carried but ignored.
namespace changedField {
inline constexpr unsigned contents = 1, filename = 2, parentItemIdentifier = 4, lastUsedDate = 8,
                          contentModificationDate = 128;
}

/// The item as the caller wants it after the change.
struct ItemChangeTemplate {
  std::string itemIdentifier;
  std::string filename;
  std::string parentItemIdentifier = rootContainerItemIdentifier;
  /// "public.folder" (exactly) marks a folder.
  std::optional<std::string> contentType;

  bool isFolder() const { return contentType && *contentType == folderContentType; }
};

/// Where a change goes.
enum class ChangeRoute {
  readOnlyRefusal,   // contents, name or parent while the vault is read-only
  trash,             // a new parent that is the trash: a permanent deletion
  general,           // rename, move, content update (or nothing to do)
  folderDateAnswer,  // a folder's modification date: answered without the database
  modificationDate,
  lastUsedDate,
};

ChangeRoute triageChange(unsigned changedFields, const ItemChangeTemplate& item, bool readOnly);

/// The framework's form of any error: database errors by their case, errors already in the
/// framework's or the system's domain unchanged, anything else -1004 with its text (a failure
/// of the file system with its errno beneath, as a system error, so a full disk reads as one).
FileProviderError mapToFileProviderError(const std::exception& error);
FileProviderError mapToFileProviderError(std::exception_ptr error);

}  // namespace ob::fileprovider
