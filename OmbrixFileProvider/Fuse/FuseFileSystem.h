#pragma once
// The mount of one domain: kernel requests (libfuse low-level API, multi-threaded loop)
// mapped onto the extension's item interface, and the notifier that turns refresh signals
// into kernel invalidations.
//
// Folders show 0700, files 0600, sizes are the plain sizes; names come from the items with
// "/" shown as "∕" and sibling clashes told apart deterministically, and lookups go through
// that shown-name map. A directory opened for reading is a snapshot of its complete listing,
// and readdir offsets index the snapshot, so changes meanwhile never skip or repeat entries.
// Badges are read-only extended attributes "user.ombrix.*".
//
// Writing (with a write path attached; without one every change answers EROFS): mkdir
// creates the folder at once; create makes a pending entry with an open-file state that
// flush and fsync commit (MountWriter); opening a stored file for writing fills such a state
// with its content, and a commit replaces the stored content. unlink and rmdir delete
// permanently (rmdir only an empty folder). rename replaces an item in the way as POSIX asks,
// in one transaction with the rename. Times set on a stored item are answered from its
// manifest; chmod succeeds and changes nothing; chown to another user, link, symlink and mknod answer EPERM. ".Trash" and
// ".Trash-<uid>" cannot be made at the root (EPERM). Refusals: read-only vault EROFS, root of a
// drive share EPERM, no key EACCES. Writes may be up to 1 MiB each.
//
// Signals and the clearing of keys are queued and handled by one notifier thread, never
// inside a request handler: each changed folder's complete new listing is compared with the
// last one and the names that came or went are invalidated.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Fuse/InodeReaders.h"
#include "OmbrixFileProvider/Fuse/InodeTable.h"
#include "OmbrixFileProvider/Fuse/MountWriter.h"

struct fuse_session;
struct fuse_entry_param;

namespace ob::fileprovider {

struct ShownEntry {
  std::string name;
  FileProviderItem item;
};

/// The name a file name is shown under: "/" becomes "∕", NUL is dropped, "." and ".." and
/// the empty name become "unknown".
std::string shownName(const std::string& filename);
/// The folder's entries under unique names: the first of a clash (by identifier) keeps the
/// name, the others get " (2)", " (3)", ... (skipping names in use). Order follows `items`.
std::vector<ShownEntry> shownEntries(const std::vector<FileProviderItem>& items);
/// The errno of an answer of the extension (a missing key, also as the cause, is EACCES).
int errnoFor(const FileProviderError& error);
/// The extended attributes of an item, in order.
std::vector<std::pair<std::string, std::string>> itemAttributes(const FileProviderItem& item);

class FuseFileSystem {
 public:
  static constexpr double entryTimeout = 1.0;
  static constexpr unsigned maxWrite = 1024 * 1024;

  FuseFileSystem();
  ~FuseFileSystem();
  FuseFileSystem(const FuseFileSystem&) = delete;
  FuseFileSystem& operator=(const FuseFileSystem&) = delete;

  /// `items`: the write path's item interface; null keeps the mount read-only.
  void attach(std::shared_ptr<FileProviderExtension> extension, std::shared_ptr<MountItemService> items = nullptr);
  /// Mounts (fsname=ombrix, subtype=ombrix, default_permissions; never allow_other).
  /// Throws `std::runtime_error` with the reason.
  void mount(const std::filesystem::path& mountpoint);
  /// Serves until unmounted, SIGTERM/SIGINT or `requestExit`; then unmounts. Returns 0 on a
  /// clean end.
  int run();
  void requestExit();

  /// Queues the containers whose listings may have changed (never blocks on the kernel).
  void signal(const std::vector<std::string>& containers);
  /// Queues the invalidation of everything shown (after the keys were cleared).
  void keysCleared();
  /// Waits until the notifier has handled everything queued so far (tests, shutdown).
  void drainNotifier();

  // Request handlers (static trampolines call these).
  struct Request;
  void lookup(Request& r, std::uint64_t parent, const char* name);
  void forget(std::uint64_t ino, std::uint64_t n);
  void getattr(Request& r, std::uint64_t ino);
  void opendir(Request& r, std::uint64_t ino);
  void readdir(Request& r, std::uint64_t ino, std::size_t size, off_t off, std::uint64_t fh);
  void releasedir(std::uint64_t fh);
  void open(Request& r, std::uint64_t ino, int flags);
  void read(Request& r, std::size_t size, off_t off, std::uint64_t fh);
  void release(std::uint64_t fh);
  void create(Request& r, std::uint64_t parent, const char* name, int flags);
  void mkdir(Request& r, std::uint64_t parent, const char* name);
  void write(Request& r, const char* buf, std::size_t size, off_t off, std::uint64_t fh);
  /// flush and fsync: both commit a dirty file.
  void commit(Request& r, std::uint64_t fh);
  void setattr(Request& r, std::uint64_t ino, const struct stat& attr, int toSet, std::uint64_t fh);
  void unlink(Request& r, std::uint64_t parent, const char* name, bool folder);
  /// rename(2), and renameat2(2) with RENAME_NOREPLACE; the work is `renameItem`.
  void rename(Request& r, std::uint64_t parent, const char* name, std::uint64_t newParent, const char* newName,
              unsigned flags);
  void getxattr(Request& r, std::uint64_t ino, const char* name, std::size_t size);
  void listxattr(Request& r, std::uint64_t ino, std::size_t size);
  void statfs(Request& r);

 private:
  struct Snapshot {
    std::uint64_t self, parent;
    std::vector<std::pair<std::string, std::pair<std::uint64_t, bool>>> entries;  // name → (ino, dir)
  };
  struct Listing {
    std::vector<ShownEntry> entries;
    std::chrono::steady_clock::time_point fetched;
  };
  std::vector<ShownEntry> listing(std::uint64_t ino, bool fresh);
  FileProviderItem itemFor(std::uint64_t ino);
  std::string identifierOf(std::uint64_t ino) const;
  /// The child shown under `name` (pending entries first), or nothing.
  std::optional<FileProviderItem> childItem(std::uint64_t parent, const std::string& name);
  /// 0 when a new item may be made in `parent` under `name`, else the refusal's errno.
  int creationRefusal(std::uint64_t parent, const std::string& name);
  void forgetListing(std::uint64_t ino);
  /// Moves a committed file's inode to the identifier it was stored under.
  void rebindStored(OpenFileState& state);
  /// Fills the kernel's entry for `item` under `parent`, its inode remembered with that parent; a
  /// change in the parent (`parentChanged`) also drops the parent's cached listing.
  void fillEntry(fuse_entry_param& p, std::uint64_t parent, const FileProviderItem& item, bool parentChanged);
  void replyEntry(Request& r, std::uint64_t parent, const FileProviderItem& item);
  void fillStat(struct stat& st, std::uint64_t ino, const FileProviderItem& item) const;
  void notifierLoop(std::stop_token stop);
  void refreshDirectory(std::uint64_t ino);

  // ---- Renames and rewrites of stored items (MountRename.cpp) ----
  /// 0 or the errno of a rename.
  int renameItem(std::uint64_t parent, const std::string& name, std::uint64_t newParent, const std::string& newName,
                 unsigned flags);
  /// The shared open state of a file opened for writing (O_TRUNC empties it). Throws
  /// `std::system_error` with the errno of a refusal, or the item interface's error.
  std::shared_ptr<OpenFileState> writableState(std::uint64_t ino, int flags);
  /// truncate(2) of a file no handle holds open: the new length is stored at once. 0 or the errno.
  int truncateStored(std::uint64_t ino, off_t size);
  // (end of section)

  std::shared_ptr<FileProviderExtension> extension_;
  std::unique_ptr<MountWriter> writer_;
  std::unique_ptr<InodeTable> inodes_;
  InodeReaders readers_;  // handles reading one inode share its reader
  fuse_session* session_ = nullptr;
  // Held across the notifier's calls into the kernel, which wait for the locks of folders a
  // request holds: never needed by a request handler (the queue below has its own lock), so
  // a handler that signals while the notifier waits on its folder cannot deadlock.
  std::mutex sessionLock_;
  std::filesystem::path mountpoint_;
  std::mutex listingLock_;
  std::map<std::uint64_t, Listing> listings_;
  std::map<std::uint64_t, std::uint64_t> parents_;

  struct Work {
    bool everything = false;
    std::vector<std::string> containers;
  };
  std::mutex workLock_;
  std::condition_variable_any workChanged_;
  std::deque<Work> work_;
  bool working_ = false;
  std::jthread notifier_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "FuseFileSystem"};
};

}  // namespace ob::fileprovider
