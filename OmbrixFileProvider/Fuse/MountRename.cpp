// rename(2) and the writing of stored files through the mount.
//
// A rename derives its changed fields per call (the name, the parent, or both in one update)
// and replaces an item in the way as POSIX asks: a file, or an empty folder, is deleted in the
// same transaction as the rename. A file not stored yet is renamed in memory; when it is to
// take another item's place it is stored first, so the item it replaces is never lost to a
// file that exists only in memory.
#define FUSE_USE_VERSION 312
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <linux/fs.h>

#include <cerrno>
#include <system_error>

#include "OmbrixFileProvider/Core/ItemChange.h"
#include "OmbrixFileProvider/Fuse/FuseFileSystem.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace ob::fileprovider {

namespace {
[[noreturn]] void refuse(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }
}  // namespace

int FuseFileSystem::renameItem(std::uint64_t parent, const std::string& name, std::uint64_t newParent,
                               const std::string& newName, unsigned flags) {
  // Swapping two entries has no counterpart in the item interface.
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) return EINVAL;
  if (!writer_ || extension_->isReadOnlyMode()) return EROFS;
  if (newParent == InodeTable::rootInode && isRefusedRootName(newName)) return EPERM;
  if (!extension_->getSlotKey()) return EACCES;
  auto source = childItem(parent, name);
  if (!source) return ENOENT;
  if (!itemFor(newParent).isFolderType()) return ENOTDIR;
  if (newParent != parent && newParent == InodeTable::rootInode && extension_->identity().isDriveSharing())
    return EPERM;
  const std::string parentId = identifierOf(parent), newParentId = identifierOf(newParent);
  const bool folder = source->isFolderType();

  auto target = [&]() -> std::optional<FileProviderItem> {
    // Moving many files into a big folder must not list it once per file: a name no row can
    // show under is absent without the listing, as in lookup.
    if (auto pending = writer_->pendingChild(newParentId, newName)) return pending;
    auto found = extension_->lookupChildNamed(newParentId, newName);
    if (found.item || !found.needsListing) return found.item;
    for (const auto& e : listing(newParent, false))
      if (e.name == newName) return e.item;
    return std::nullopt;
  }();
  if (target && target->identifier == source->identifier) return 0;  // the same entry
  if (target) {
    if (flags & RENAME_NOREPLACE) return EEXIST;
    if (folder && !target->isFolderType()) return ENOTDIR;
    if (!folder && target->isFolderType()) return EISDIR;
    if (target->isFolderType() &&
        (extension_->hasLiveChildren(target->identifier) || !writer_->pendingChildren(target->identifier).empty()))
      return ENOTEMPTY;
  }
  const bool renamed = newName != name, moved = newParentId != parentId;
  // An unchanged name keeps the stored one (the shown name may carry a clash suffix).
  const std::string nameToStore = renamed ? newName : source->filename();

  std::string id = source->identifier;
  if (!folder && writer_->isPending(id) && !writer_->isCommitted(id)) {
    if (!target) {
      writer_->renamePending(id, newParentId, nameToStore);
      forgetListing(parent);
      forgetListing(newParent);
      return 0;
    }
    // It takes a stored item's place: it is stored first, where it stands.
    auto state = writer_->openState(id);
    if (!state) return ENOENT;
    if (const int error = writer_->commit(*state)) return error;
    rebindStored(*state);
    auto stored = writer_->pendingItem(id);
    if (!stored) return ENOENT;
    source = stored;
    id = stored->identifier;
  }

  // A file in the way that was never stored is dropped once the rename is stored; one whose
  // chunk rows are still queued gets them written first, so its deletion is whole.
  std::optional<std::string> replaced;
  if (target && (!writer_->isPending(target->identifier) || writer_->isCommitted(target->identifier))) {
    if (writer_->isPending(target->identifier)) writer_->service().flushPendingRows(target->identifier);
    replaced = target->identifier;
  }
  unsigned fields = (renamed ? changedField::filename : 0u) | (moved ? changedField::parentItemIdentifier : 0u);
  if (fields == 0) fields = changedField::filename;  // a shown clash name taken over: the name is stored again
  const FileProviderItem stored = writer_->service().changePlacement(*source, newParentId, nameToStore, fields, replaced);
  if (target) writer_->forget(target->identifier);  // shown no more; an open state never commits
  if (writer_->isPending(id)) writer_->renamePending(id, newParentId, stored.filename());
  if (auto ino = inodes_->inode(id)) {
    std::lock_guard lock(listingLock_);
    parents_[*ino] = newParent;
  }
  forgetListing(parent);
  forgetListing(newParent);
  return 0;
}

std::shared_ptr<OpenFileState> FuseFileSystem::writableState(std::uint64_t ino, int flags) {
  if (!writer_ || extension_->isReadOnlyMode()) refuse(EROFS, "the vault is read-only");
  const bool truncate = flags & O_TRUNC;
  const std::string id = identifierOf(ino);
  if (auto state = writer_->reopen(id)) {
    if (truncate)
      if (const int error = writer_->truncate(*state, 0)) {
        writer_->release(state);
        refuse(error, "truncate on open");
      }
    return state;
  }
  const FileProviderItem item = itemFor(ino);
  if (item.isFolderType()) refuse(EISDIR, "a folder");
  if (!extension_->getSlotKey()) refuse(EACCES, "no key");
  return writer_->openStored(item, truncate);
}

int FuseFileSystem::truncateStored(std::uint64_t ino, off_t size) {
  if (size < 0) return EINVAL;
  if (!writer_ || extension_->isReadOnlyMode()) return EROFS;
  const FileProviderItem item = itemFor(ino);
  if (item.isFolderType()) return EISDIR;
  // Cut to nothing needs none of the old content.
  auto state = writer_->openStored(item, size == 0);
  int error = size == 0 ? 0 : writer_->truncate(*state, size);
  const int commitError = writer_->release(state);  // the last handle stores it
  if (error == 0) error = commitError;
  if (auto parentIno = inodes_->inode(item.parentItemIdentifier())) forgetListing(*parentIno);
  return error;
}

}  // namespace ob::fileprovider
