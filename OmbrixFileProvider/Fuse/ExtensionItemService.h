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
  /// Not offered yet: answers ENOTSUP, so close(2) says the later writes were not stored.
  FileProviderItem updateFile(const std::string& identifier, int contentsFd) override;
  FileProviderItem datesChanged(const FileProviderItem& current) override;
  void deleteItem(const std::string& identifier) override;
  /// Runs queue cycles until the file's batch is written (at most about 5 s).
  void flushPendingRows(const std::string& fileId) override;

 private:
  std::shared_ptr<FileProviderExtension> extension_;
};

}  // namespace ob::fileprovider
