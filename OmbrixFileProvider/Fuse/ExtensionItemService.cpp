#include "OmbrixFileProvider/Fuse/ExtensionItemService.h"

#include <cerrno>
#include <system_error>
#include <thread>

namespace ob::fileprovider {

ExtensionItemService::ExtensionItemService(std::shared_ptr<FileProviderExtension> extension)
    : extension_(std::move(extension)) {}

FileProviderItem ExtensionItemService::createFolder(const NewItemRequest& request) {
  Progress progress;
  return extension_->createItem(ItemTemplate{request.filename, request.parentIdentifier, folderContentType},
                                std::nullopt, progress);
}

FileProviderItem ExtensionItemService::createFile(const NewItemRequest& request, int contentsFd) {
  Progress progress;
  return extension_->createItem(ItemTemplate{request.filename, request.parentIdentifier, std::nullopt}, contentsFd,
                                progress);
}

FileProviderItem ExtensionItemService::updateFile(const std::string&, int) {
  throw std::system_error(ENOTSUP, std::generic_category(), "rewriting a stored file is not offered yet");
}

FileProviderItem ExtensionItemService::datesChanged(const FileProviderItem& current) {
  return current.isFolderType() ? extension_->handleLastUsedDateChange(current)
                                : extension_->handleContentModificationDateChange(current);
}

void ExtensionItemService::deleteItem(const std::string& identifier) {
  Progress progress;
  extension_->deleteItem(identifier, progress);
}

void ExtensionItemService::flushPendingRows(const std::string& fileId) {
  auto queue = extension_->chunkInsertionQueue();
  if (!queue) return;
  // A flush returns at once while a cycle runs on the timer; a cycle takes at most 50 rows.
  for (int i = 0; i < 500 && queue->batch(fileId); ++i) {
    queue->flush();
    if (queue->batch(fileId)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ob::fileprovider
