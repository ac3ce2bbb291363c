#include "OmbrixFileProvider/Fuse/ExtensionItemService.h"

#include <unistd.h>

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

namespace {
ItemChangeTemplate changeOf(const FileProviderItem& item) {
  return ItemChangeTemplate{item.identifier, item.filename(), item.parentItemIdentifier(),
                            item.isFolderType() ? std::optional<std::string>(folderContentType) : std::nullopt};
}
}  // namespace

FileProviderItem ExtensionItemService::updateFile(const std::string& identifier, int contentsFd) {
  const FileProviderItem current = extension_->item(identifier);
  Progress progress;
  // The staging file has no name; its descriptor's entry opens it for reading.
  const std::filesystem::path contents = "/proc/self/fd/" + std::to_string(contentsFd);
  auto answer = extension_->modifyItem(changeOf(current), changedField::contents, contents, progress);
  return answer ? *answer : current;
}

FileProviderItem ExtensionItemService::changePlacement(const FileProviderItem& item,
                                                       const std::string& newParentIdentifier,
                                                       const std::string& newName, unsigned changedFields,
                                                       const std::optional<std::string>& replacedIdentifier) {
  ItemChangeTemplate change = changeOf(item);
  change.filename = newName;
  change.parentItemIdentifier = newParentIdentifier;
  Progress progress;
  if (replacedIdentifier) return extension_->replaceItem(change, changedFields, *replacedIdentifier, progress);
  auto answer = extension_->modifyItem(change, changedFields, std::nullopt, progress);
  if (!answer)  // only a move into the trash answers nothing, and the mount never asks for one
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item is gone");
  return *answer;
}

void ExtensionItemService::readContent(const std::string& identifier, int destinationFd) {
  auto reader = extension_->openContent(identifier);
  if (!reader) return;  // recorded as empty
  constexpr std::size_t block = 1024 * 1024;
  for (std::uint64_t at = 0;;) {
    const SecureBytes bytes = reader->read(at, block);
    if (bytes.empty()) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(destinationFd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "fill staging file");
      done += static_cast<std::size_t>(n);
    }
    at += bytes.size();
  }
}

FileProviderItem ExtensionItemService::changeDates(const FileProviderItem& current, unsigned changedFields) {
  Progress progress;
  auto answer = extension_->modifyItem(changeOf(current), changedFields, std::nullopt, progress);
  return answer ? *answer : current;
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
