#pragma once
// What the mount's write path asks of the item interface: creating folders and files, the
// date answer, permanent deletion, and writing out the chunk rows a creation queued. The daemon wires the extension's own operations behind
// it; tests may put a double in its place.
//
// Every operation may block (database, chunk files) and is called from request threads.
// Failures are thrown: `FileProviderError` (mapped by `errnoFor`) or `std::system_error`
// (its errno is answered as it is, so ENOSPC from the chunk folder reaches close(2)).

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "OmbrixFileProvider/Core/FileProviderItem.h"

namespace ob::fileprovider {

/// A new item as the mount describes it: the identifier the mount shows it under until it is
/// stored, the parent's item identifier and the name.
struct NewItemRequest {
  std::string identifier;
  std::string parentIdentifier;
  std::string filename;
};

class MountItemService {
 public:
  virtual ~MountItemService() = default;

  /// Stores a new folder; answers its item.
  virtual FileProviderItem createFolder(const NewItemRequest& request) = 0;
  /// Stores a new file from the plain content of `contentsFd` (read with pread only): chunk
  /// files fsynced and the manifest row stored before it returns. Answers the stored item
  /// (plain size); its identifier may differ from the request's.
  virtual FileProviderItem createFile(const NewItemRequest& request, int contentsFd) = 0;
  /// Replaces a stored file's content from `contentsFd` (a commit after the first).
  virtual FileProviderItem updateFile(const std::string& identifier, int contentsFd) = 0;
  /// The answer to a change of dates: the item as its stored manifest stands.
  virtual FileProviderItem datesChanged(const FileProviderItem& current) = 0;
  /// Permanent deletion of an item (a folder with everything below it), then the "deleted"
  /// notice; the notice is sent only after a deletion that succeeded.
  virtual void deleteItem(const std::string& identifier) = 0;
  /// Writes the file's queued chunk rows now (so a file created moments ago is complete in the
  /// database before it is deleted).
  virtual void flushPendingRows(const std::string& fileId) = 0;

  // ---- Renames, rewrites and dates of stored items ----
  /// A rename and/or move of `item` to `newName` in `newParentIdentifier`; `changedFields`
  /// holds the item interface's filename (2) and/or parent (4) bits. With
  /// `replacedIdentifier`, the item there is deleted in the same transaction. Answers the
  /// stored item.
  virtual FileProviderItem changePlacement(const FileProviderItem& item, const std::string& newParentIdentifier,
                                           const std::string& newName, unsigned changedFields,
                                           const std::optional<std::string>& replacedIdentifier) {
    (void)item, (void)newParentIdentifier, (void)newName, (void)changedFields, (void)replacedIdentifier;
    throw std::system_error(ENOTSUP, std::generic_category(), "renaming is not offered");
  }
  /// Writes a stored file's whole plaintext into `destinationFd` from offset 0 (pwrite only).
  virtual void readContent(const std::string& identifier, int destinationFd) {
    (void)identifier, (void)destinationFd;
    throw std::system_error(ENOTSUP, std::generic_category(), "rewriting a stored file is not offered");
  }
  /// A change of dates: `changedFields` holds contentModificationDate (128) and/or
  /// lastUsedDate (8). Answers the item as it stands then.
  virtual FileProviderItem changeDates(const FileProviderItem& current, unsigned changedFields) {
    (void)changedFields;
    return datesChanged(current);
  }
  // (end of section)
};

}  // namespace ob::fileprovider
