#pragma once
// The mount's write path apart from the kernel protocol: files being written and new items
// the database does not list yet.
//
// A created file is a pending entry under the identifier it will keep (a random UUID),
// shown by lookup, listings and attributes at once, with one open-file state shared by every
// handle of it. Writes land in the state's unnamed staging file. A commit (flush or fsync of
// a dirty state) hands the staging file to the item interface: the first commit creates the
// item, and close(2) returns once its chunk files are fsynced and its manifest stored; a
// failed commit answers its errno and leaves the state dirty, and the last release tries once
// more before the staging file goes. An entry stays shown until a listing of the database
// holds its identifier, so a file never blinks out while its chunk rows wait in the queue.
//
// Threads: every member may be called from any request thread. The table has one mutex; each
// state has its own, held across its writes and commits (never the table's across a call out).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBCore/Logging/AppLogger.h"
#include "OmbrixFileProvider/Fuse/MountItemService.h"
#include "OmbrixFileProvider/Fuse/StagingFile.h"

namespace ob::fileprovider {

/// ".Trash" and ".Trash-<uid>": refused at the mount root, so file managers offer deletion
/// instead of moving into a trash folder inside the vault.
bool isRefusedRootName(std::string_view name);

/// The errno of a failure thrown by the item interface or the file system: a
/// `FileProviderError` by `errnoFor`, a `std::system_error` of the generic or system category
/// by its value, anything else EIO.
int errnoForException(std::exception_ptr error);

struct OpenFileState {
  NewItemRequest request;  // its identifier is the one reserved at creation
  /// The stored item's identifier once committed (under the state's lock).
  std::string storedIdentifier;
  std::mutex lock;  // writes, truncation and commits of this file, one at a time
  std::unique_ptr<StagingFile> staging;
  bool dirty = true;  // a new file needs its first commit even when nothing was written
  bool committed = false;
  bool unlinked = false;
  int handles = 0;
  /// The staging file's length, readable without the lock (attributes while writes run).
  std::atomic<std::int64_t> size{0};
};

class MountWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  MountWriter(std::filesystem::path stagingFolder, std::shared_ptr<MountItemService> service,
              Clock now = [] { return std::chrono::system_clock::now(); });

  MountItemService& service() { return *service_; }

  /// A new file in `parentIdentifier` with one handle; throws `std::system_error` when the
  /// staging file cannot be made.
  std::shared_ptr<OpenFileState> create(const std::string& parentIdentifier, const std::string& name);
  /// The open state of a pending file, with one more handle; null when it has none.
  std::shared_ptr<OpenFileState> reopen(const std::string& identifier);
  /// The identifier the state's file was stored under; empty before its first commit.
  std::string storedIdentifier(OpenFileState& state);
  /// The open state of a pending file without taking a handle (attribute changes).
  std::shared_ptr<OpenFileState> openState(const std::string& identifier);

  /// 0 or the errno.
  int write(OpenFileState& state, const char* data, std::size_t size, off_t offset);
  int truncate(OpenFileState& state, off_t size);
  /// The count read, or -errno.
  ssize_t read(OpenFileState& state, char* data, std::size_t size, off_t offset);
  /// Commits a dirty state (nothing to do for a clean or unlinked one); 0 or the errno.
  int commit(OpenFileState& state);
  /// Drops one handle; the last one tries a dirty state's commit once more, then drops the
  /// staging file, and forgets an entry that never got stored. Answers the commit's errno.
  int release(const std::shared_ptr<OpenFileState>& state);

  /// Entries are found by the reserved identifier and, once stored, by the stored one too.
  /// The pending entry's item (size: the staging file's while open, else the stored size).
  std::optional<FileProviderItem> pendingItem(const std::string& identifier);
  bool isPending(const std::string& identifier);
  /// True when the pending entry was stored by a commit (its rows may still be queued).
  bool isCommitted(const std::string& identifier);
  std::vector<FileProviderItem> pendingChildren(const std::string& parentIdentifier);
  std::optional<FileProviderItem> pendingChild(const std::string& parentIdentifier, const std::string& name);
  /// Forgets the entries that a listing of the database now shows.
  void settle(const std::vector<FileProviderItem>& listed);
  /// Forgets an entry (it was deleted); an open state is marked so it never commits.
  void forget(const std::string& identifier);

  // ---- Stored files opened for writing, renamed entries (MountRewrite.cpp) ----
  /// The open state of stored file `item`, with one more handle: the one already open, or a
  /// new one whose staging file holds the file's decrypted content (nothing with `truncate`,
  /// which also marks it dirty). Its commits replace the stored content. Throws as the
  /// service and `StagingFile` do; nothing stays of a failed fill.
  std::shared_ptr<OpenFileState> openStored(const FileProviderItem& item, bool truncate);
  /// Shows (and, before its first commit, stores) a pending entry under `name` in `parent`.
  void renamePending(const std::string& identifier, const std::string& parentIdentifier, const std::string& name);
  // (end of section)

 private:
  struct Entry {
    NewItemRequest request;
    std::shared_ptr<OpenFileState> state;
    std::optional<FileProviderItem> stored;
    std::chrono::system_clock::time_point created;
  };
  FileProviderItem itemOf(const Entry& entry) const;
  std::map<std::string, Entry>::iterator find(const std::string& identifier);
  void erase(std::map<std::string, Entry>::iterator it);
  int commitLocked(OpenFileState& state);

  const std::filesystem::path stagingFolder_;
  const std::shared_ptr<MountItemService> service_;
  const Clock now_;
  std::mutex lock_;
  std::map<std::string, Entry> entries_;      // by reserved identifier
  std::map<std::string, std::string> stored_;  // stored identifier → reserved identifier
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "FuseFileSystem"};
};

}  // namespace ob::fileprovider
