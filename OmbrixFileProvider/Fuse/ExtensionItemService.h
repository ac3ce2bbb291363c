#pragma once
// The mount's item interface served by the extension itself: creation, date answers and
// deletion through its item operations, queued chunk rows through its insertion queue.

#include <memory>

#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Fuse/MountItemService.h"

namespace ob::fileprovider {

class ExtensionItemService final : public MountItemService {
 public:
  explicit ExtensionItemService(std::shared_ptr<FileProviderExtension> extension);

  FileProviderItem createFolder(const NewItemRequest& request) override;
  FileProviderItem createFile(const NewItemRequest& request, int contentsFd) override;
  /// `modifyItem` with the new contents (the content update).
  FileProviderItem updateFile(const std::string& identifier, int contentsFd) override;
  FileProviderItem datesChanged(const FileProviderItem& current) override;
  void deleteItem(const std::string& identifier) override;
  /// Runs queue cycles until the file's batch is written (at most about 5 s).
  void flushPendingRows(const std::string& fileId) override;

  // ---- Renames, rewrites and dates of stored items ----
  /// `modifyItem` with the fields given, or `replaceItem` when an item is in the way.
  FileProviderItem changePlacement(const FileProviderItem& item, const std::string& newParentIdentifier,
                                   const std::string& newName, unsigned changedFields,
                                   const std::optional<std::string>& replacedIdentifier) override;
  /// Through the verified reader, 1 MiB at a time.
  void readContent(const std::string& identifier, int destinationFd) override;
  /// `modifyItem` with the date fields.
  FileProviderItem changeDates(const FileProviderItem& current, unsigned changedFields) override;
  // (end of section)

 private:
  std::shared_ptr<FileProviderExtension> extension_;
};

}  // namespace ob::fileprovider
