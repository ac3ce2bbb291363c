#define FUSE_USE_VERSION 312
#include "OmbrixFileProvider/Fuse/FuseFileSystem.h"

#include <fuse3/fuse_lowlevel.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "OBCore/SharedNotifications/SharedNotificationRecords.h"

namespace ob::fileprovider {

struct FuseFileSystem::Request {
  fuse_req_t req;
  fuse_file_info* fi = nullptr;  // create only
};

// MARK: Names and attributes

std::string shownName(const std::string& filename) {
  std::string out;
  for (char c : filename) {
    if (c == '/')
      out += "\xE2\x88\x95";  // U+2215 DIVISION SLASH
    else if (c != '\0')
      out += c;
  }
  if (out.empty() || out == "." || out == "..") return "unknown";
  return out;
}

std::vector<ShownEntry> shownEntries(const std::vector<FileProviderItem>& items) {
  std::map<std::string, std::vector<std::size_t>> byName;
  std::vector<std::string> names(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    names[i] = shownName(items[i].filename());
    byName[names[i]].push_back(i);
  }
  std::set<std::string> used;
  for (const auto& [name, members] : byName) used.insert(name);
  for (auto& [name, members] : byName) {
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end(),
              [&](std::size_t a, std::size_t b) { return items[a].identifier < items[b].identifier; });
    int n = 2;
    for (std::size_t k = 1; k < members.size(); ++k) {
      std::string candidate;
      do {
        candidate = name + " (" + std::to_string(n++) + ")";
      } while (used.count(candidate));
      used.insert(candidate);
      names[members[k]] = candidate;
    }
  }
  std::vector<ShownEntry> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(ShownEntry{names[i], items[i]});
  return out;
}

int errnoFor(const FileProviderError& error) {
  if (auto cause = error.underlying();
      cause && cause->domain() == FileProviderError::fileProviderDomain &&
      cause->code() == FileProviderError::notAuthenticated)
    return EACCES;
  return error.toErrno();
}

std::vector<std::pair<std::string, std::string>> itemAttributes(const FileProviderItem& item) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("user.ombrix.status", item.statusText());
  for (const auto& [key, value] : item.userInfo()) out.emplace_back("user.ombrix." + key, value);
  out.emplace_back("user.ombrix.id", item.identifier);
  return out;
}

// MARK: Trampolines

namespace {
FuseFileSystem& fsOf(fuse_req_t req) { return *static_cast<FuseFileSystem*>(fuse_req_userdata(req)); }

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  FuseFileSystem::Request r{req};
  fsOf(req).lookup(r, parent, name);
}
void opForget(fuse_req_t req, fuse_ino_t ino, uint64_t n) {
  fsOf(req).forget(ino, n);
  fuse_reply_none(req);
}
void opForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) fsOf(req).forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}
void opGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  FuseFileSystem::Request r{req};
  fsOf(req).getattr(r, ino);
}
void opOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  (void)fi;
  fsOf(req).opendir(r, ino);
}
void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).readdir(r, ino, size, off, fi->fh);
}
void opReleasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  fsOf(req).releasedir(fi->fh);
  fuse_reply_err(req, 0);
}
void opOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).open(r, ino, fi->flags);
}
void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).read(r, size, off, fi->fh);
}
void opRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  fsOf(req).release(fi->fh);
  fuse_reply_err(req, 0);
}
void opGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  FuseFileSystem::Request r{req};
  fsOf(req).getxattr(r, ino, name, size);
}
void opListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  FuseFileSystem::Request r{req};
  fsOf(req).listxattr(r, ino, size);
}
void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req, fi};
  fsOf(req).create(r, parent, name, fi->flags);
}
void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t) {
  FuseFileSystem::Request r{req};
  fsOf(req).mkdir(r, parent, name);
}
void opWrite(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).write(r, buf, size, off, fi->fh);
}
void opFlush(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).commit(r, fi->fh);
}
void opFsync(fuse_req_t req, fuse_ino_t, int, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).commit(r, fi->fh);
}
void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, struct fuse_file_info* fi) {
  FuseFileSystem::Request r{req};
  fsOf(req).setattr(r, ino, *attr, toSet, fi ? fi->fh : 0);
}
void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  FuseFileSystem::Request r{req};
  fsOf(req).unlink(r, parent, name, false);
}
void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  FuseFileSystem::Request r{req};
  fsOf(req).unlink(r, parent, name, true);
}
void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags) {
  FuseFileSystem::Request r{req};
  fsOf(req).rename(r, parent, name, newParent, newName, flags);
}
// The vault holds plain files and folders only.
void opLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void opSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void opMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EPERM); }
void opInit(void*, struct fuse_conn_info* conn) {
  conn->max_write = FuseFileSystem::maxWrite;
  // Every write reaches the daemon at once: close(2) must see the commit of all of them.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  // O_TRUNC reaches open, so a file opened to be overwritten is never decrypted first.
  if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
}
void opSetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { fuse_reply_err(req, EPERM); }
void opRemovexattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void opStatfs(fuse_req_t req, fuse_ino_t) {
  FuseFileSystem::Request r{req};
  fsOf(req).statfs(r);
}

const fuse_lowlevel_ops& operations() {
  static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.lookup = opLookup;
    o.forget = opForget;
    o.forget_multi = opForgetMulti;
    o.getattr = opGetattr;
    o.opendir = opOpendir;
    o.readdir = opReaddir;
    o.releasedir = opReleasedir;
    o.open = opOpen;
    o.read = opRead;
    o.release = opRelease;
    o.getxattr = opGetxattr;
    o.listxattr = opListxattr;
    o.setxattr = opSetxattr;
    o.removexattr = opRemovexattr;
    o.statfs = opStatfs;
    o.init = opInit;
    o.create = opCreate;
    o.mkdir = opMkdir;
    o.write = opWrite;
    o.flush = opFlush;
    o.fsync = opFsync;
    o.setattr = opSetattr;
    o.unlink = opUnlink;
    o.rmdir = opRmdir;
    o.rename = opRename;
    o.link = opLink;
    o.symlink = opSymlink;
    o.mknod = opMknod;
    return o;
  }();
  return ops;
}
}  // namespace

// MARK: Life

FuseFileSystem::FuseFileSystem() {
  notifier_ = std::jthread([this](std::stop_token stop) { notifierLoop(stop); });
}

FuseFileSystem::~FuseFileSystem() {
  notifier_.request_stop();
  workChanged_.notify_all();
  if (notifier_.joinable()) notifier_.join();
  if (session_) {
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
  }
}

void FuseFileSystem::attach(std::shared_ptr<FileProviderExtension> extension, std::shared_ptr<MountItemService> items) {
  extension_ = std::move(extension);
  inodes_ = std::make_unique<InodeTable>(rootContainerItemIdentifier);
  if (items) writer_ = std::make_unique<MountWriter>(extension_->slotDirectory() / "Staging", std::move(items));
}

void FuseFileSystem::mount(const std::filesystem::path& mountpoint) {
  if (!extension_) throw std::runtime_error("no extension attached");
  const char* argv[] = {"ombrix-fileprovider", "-o", "fsname=ombrix,subtype=ombrix,default_permissions"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* se = fuse_session_new(&args, &operations(), sizeof(fuse_lowlevel_ops), this);
  fuse_opt_free_args(&args);  // the session keeps what it parsed; the copies libfuse made go
  if (!se) throw std::runtime_error("cannot start a FUSE session (is /dev/fuse available?)");
  if (fuse_session_mount(se, mountpoint.c_str()) != 0) {
    fuse_session_destroy(se);
    throw std::runtime_error("cannot mount on " + mountpoint.string());
  }
  std::lock_guard lock(sessionLock_);
  session_ = se;
  mountpoint_ = mountpoint;
}

int FuseFileSystem::run() {
  if (!session_) return 1;
  if (fuse_set_signal_handlers(session_) != 0) return 1;
  fuse_loop_config* config = fuse_loop_cfg_create();
  const int rc = fuse_session_loop_mt(session_, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(session_);
  drainNotifier();
  fuse_session* se = session_;
  {
    std::lock_guard lock(sessionLock_);
    session_ = nullptr;  // the notifier no longer talks to the kernel
  }
  fuse_session_unmount(se);
  fuse_session_destroy(se);
  return rc < 0 ? 1 : 0;
}

void FuseFileSystem::requestExit() {
  // The loop ends the way a SIGTERM ends it: the handler libfuse installed marks the session
  // exited and interrupts the wait.
  ::kill(::getpid(), SIGTERM);
}

// MARK: Listings

std::vector<ShownEntry> FuseFileSystem::listing(std::uint64_t ino, bool fresh) {
  {
    std::lock_guard lock(listingLock_);
    auto it = listings_.find(ino);
    if (!fresh && it != listings_.end() &&
        std::chrono::steady_clock::now() - it->second.fetched < std::chrono::milliseconds(1000))
      return it->second.entries;
  }
  auto id = inodes_->identifier(ino);
  if (!id) throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item not found");
  auto items = extension_->children(*id);
  if (writer_) {
    writer_->settle(items);
    std::set<std::string> listed;
    for (const auto& item : items) listed.insert(item.identifier);
    for (auto& pending : writer_->pendingChildren(*id))
      if (!listed.count(pending.identifier)) items.push_back(std::move(pending));
  }
  auto entries = shownEntries(items);
  std::lock_guard lock(listingLock_);
  listings_[ino] = Listing{entries, std::chrono::steady_clock::now()};
  return entries;
}

std::string FuseFileSystem::identifierOf(std::uint64_t ino) const {
  auto id = inodes_->identifier(ino);
  if (!id) throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item not found");
  return *id;
}

FileProviderItem FuseFileSystem::itemFor(std::uint64_t ino) {
  const std::string id = identifierOf(ino);
  if (writer_)
    if (auto pending = writer_->pendingItem(id)) return *pending;
  return extension_->item(id);
}

void FuseFileSystem::fillStat(struct stat& st, std::uint64_t ino, const FileProviderItem& item) const {
  std::memset(&st, 0, sizeof st);
  st.st_ino = ino;
  const bool dir = item.isFolderType();
  st.st_mode = dir ? (S_IFDIR | 0700) : (S_IFREG | 0600);
  st.st_nlink = dir ? 2 : 1;
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  st.st_size = dir ? 0 : item.fileSize.value_or(0);
  st.st_blksize = 4096;
  st.st_blocks = (st.st_size + 511) / 512;
  auto toSpec = [](FileProviderItem::Date d) {
    timespec ts{};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d.time_since_epoch()).count();
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1'000'000'000;
      --ts.tv_sec;
    }
    return ts;
  };
  st.st_mtim = toSpec(item.modifiedDate);
  st.st_ctim = st.st_mtim;
  st.st_atim = st.st_mtim;
}

// MARK: Handlers

void FuseFileSystem::lookup(Request& r, std::uint64_t parent, const char* name) {
  auto answer = [&](const FileProviderItem& item) {
    fuse_entry_param p{};
    fillEntry(p, parent, item, false);
    fuse_reply_entry(r.req, &p);
  };
  try {
    bool fresh = false;
    {
      std::lock_guard lock(listingLock_);
      auto it = listings_.find(parent);
      fresh = it != listings_.end() &&
              std::chrono::steady_clock::now() - it->second.fetched < std::chrono::milliseconds(1000);
    }
    if (writer_)
      if (auto pending = writer_->pendingChild(identifierOf(parent), name)) {
        answer(*pending);
        return;
      }
    // Without a fresh listing, a name only one row can own is found by a bound query, and a
    // name no row can show under is absent (a new file's name before create): neither needs
    // the folder's complete listing.
    if (!fresh) {
      auto id = inodes_->identifier(parent);
      if (!id) throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item not found");
      auto found = extension_->lookupChildNamed(*id, name);
      if (found.item) {
        answer(*found.item);
        return;
      }
      if (!found.needsListing) {
        fuse_reply_err(r.req, ENOENT);
        return;
      }
    }
    for (const auto& e : listing(parent, false)) {
      if (e.name != name) continue;
      answer(e.item);
      return;
    }
    // A listing kept from a moment ago can predate a row listed since (a file whose chunk
    // rows were just completed after a restart): the bound query has the last word.
    if (fresh) {
      if (auto id = inodes_->identifier(parent))
        if (auto found = extension_->lookupChildNamed(*id, name); found.item) {
          answer(*found.item);
          return;
        }
    }
    fuse_reply_err(r.req, ENOENT);  // no negative entry is cached
  } catch (const FileProviderError& e) {
    fuse_reply_err(r.req, errnoFor(e));
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

void FuseFileSystem::forget(std::uint64_t ino, std::uint64_t n) { inodes_->forget(ino, n); }

void FuseFileSystem::getattr(Request& r, std::uint64_t ino) {
  try {
    auto item = itemFor(ino);
    struct stat st;
    fillStat(st, ino, item);
    fuse_reply_attr(r.req, &st, entryTimeout);
  } catch (const FileProviderError& e) {
    fuse_reply_err(r.req, errnoFor(e));
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

void FuseFileSystem::opendir(Request& r, std::uint64_t ino) {
  try {
    auto entries = listing(ino, true);
    auto snap = std::make_unique<Snapshot>();
    snap->self = ino;
    {
      std::lock_guard lock(listingLock_);
      auto it = parents_.find(ino);
      snap->parent = it == parents_.end() ? InodeTable::rootInode : it->second;
    }
    for (const auto& e : entries)
      snap->entries.push_back({e.name, {inodes_->remember(e.item.identifier, false), e.item.isFolderType()}});
    fuse_file_info fi{};
    fi.fh = reinterpret_cast<std::uint64_t>(snap.release());
    fi.cache_readdir = 0;
    if (fuse_reply_open(r.req, &fi) != 0) delete reinterpret_cast<Snapshot*>(fi.fh);
  } catch (const FileProviderError& e) {
    fuse_reply_err(r.req, errnoFor(e));
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

// One open file: its verified reader (null for an empty file), or the open-file state of a
// file being written. Reads go through the reader's chunk cache; a chunk that fails
// verification fails the read with EIO and serves nothing.
struct OpenFile {
  std::shared_ptr<ContentReader> reader;
  std::shared_ptr<OpenFileState> state;
};

namespace {
std::uint64_t handleOf(std::unique_ptr<OpenFile> file) { return reinterpret_cast<std::uint64_t>(file.release()); }
}  // namespace

void FuseFileSystem::open(Request& r, std::uint64_t ino, int flags) {
  try {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    const std::string id = identifierOf(ino);
    if (writing) {
      // Every handle of a file being written shares its one state (MountRename.cpp).
      auto state = writableState(ino, flags);
      fuse_file_info fi{};
      fi.fh = handleOf(std::make_unique<OpenFile>(OpenFile{nullptr, state}));
      fi.keep_cache = 0;
      if (fuse_reply_open(r.req, &fi) != 0) {
        writer_->release(state);
        delete reinterpret_cast<OpenFile*>(fi.fh);
      }
      return;
    }
    if (writer_) {
      // A file being written: every handle shares its one state.
      if (auto state = writer_->reopen(id)) {
        fuse_file_info fi{};
        fi.fh = handleOf(std::make_unique<OpenFile>(OpenFile{nullptr, state}));
        if (fuse_reply_open(r.req, &fi) != 0) {
          writer_->release(state);
          delete reinterpret_cast<OpenFile*>(fi.fh);
        }
        return;
      }
    }
    auto item = itemFor(ino);
    if (item.isFolderType()) {
      fuse_reply_err(r.req, EISDIR);
      return;
    }
    auto file = std::make_unique<OpenFile>();
    // A file stored moments ago reads through the rows its insertion queue still holds.
    file->reader = readers_.share(ino, extension_->openContent(item.identifier));
    fuse_file_info fi{};
    fi.fh = handleOf(std::move(file));
    fi.keep_cache = 0;
    if (fuse_reply_open(r.req, &fi) != 0) delete reinterpret_cast<OpenFile*>(fi.fh);
  } catch (...) {
    fuse_reply_err(r.req, errnoForException(std::current_exception()));
  }
}

void FuseFileSystem::read(Request& r, std::size_t size, off_t off, std::uint64_t fh) {
  auto* file = reinterpret_cast<OpenFile*>(fh);
  if (!file || off < 0) {
    fuse_reply_err(r.req, file ? EINVAL : EBADF);
    return;
  }
  if (file->state) {
    std::vector<char> buf(size);
    const ssize_t n = writer_->read(*file->state, buf.data(), size, off);
    if (n < 0)
      fuse_reply_err(r.req, static_cast<int>(-n));
    else
      fuse_reply_buf(r.req, buf.data(), static_cast<std::size_t>(n));
    return;
  }
  if (!file->reader) {
    fuse_reply_buf(r.req, nullptr, 0);
    return;
  }
  try {
    const SecureBytes bytes = file->reader->read(static_cast<std::uint64_t>(off), size);
    fuse_reply_buf(r.req, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

void FuseFileSystem::release(std::uint64_t fh) {
  std::unique_ptr<OpenFile> file(reinterpret_cast<OpenFile*>(fh));
  if (!file || !file->state) return;
  // close(2) has had the commit's answer through flush; this is the last try.
  const std::string parent = file->state->request.parentIdentifier;
  writer_->release(file->state);
  rebindStored(*file->state);
  if (auto ino = inodes_->inode(parent)) forgetListing(*ino);
}

void FuseFileSystem::write(Request& r, const char* buf, std::size_t size, off_t off, std::uint64_t fh) {
  auto* file = reinterpret_cast<OpenFile*>(fh);
  if (!file || !file->state) {
    fuse_reply_err(r.req, EBADF);
    return;
  }
  const int error = writer_->write(*file->state, buf, size, off);
  if (error != 0)
    fuse_reply_err(r.req, error);
  else
    fuse_reply_write(r.req, size);
}

void FuseFileSystem::commit(Request& r, std::uint64_t fh) {
  auto* file = reinterpret_cast<OpenFile*>(fh);
  if (!file || !file->state) {
    fuse_reply_err(r.req, 0);
    return;
  }
  const int error = writer_->commit(*file->state);
  if (error == 0) rebindStored(*file->state);
  fuse_reply_err(r.req, error);
}

void FuseFileSystem::rebindStored(OpenFileState& state) {
  const std::string stored = writer_->storedIdentifier(state);
  if (!stored.empty()) inodes_->rebind(state.request.identifier, stored);
}

// MARK: Changes

void FuseFileSystem::forgetListing(std::uint64_t ino) {
  std::lock_guard lock(listingLock_);
  listings_.erase(ino);
}

void FuseFileSystem::fillEntry(fuse_entry_param& p, std::uint64_t parent, const FileProviderItem& item,
                               bool parentChanged) {
  p = fuse_entry_param{};
  p.ino = inodes_->remember(item.identifier, true);
  p.attr_timeout = entryTimeout;
  p.entry_timeout = entryTimeout;
  fillStat(p.attr, p.ino, item);
  std::lock_guard lock(listingLock_);
  parents_[p.ino] = parent;
  if (parentChanged) listings_.erase(parent);
}

void FuseFileSystem::replyEntry(Request& r, std::uint64_t parent, const FileProviderItem& item) {
  fuse_entry_param p{};
  fillEntry(p, parent, item, true);
  if (r.fi) {
    if (fuse_reply_create(r.req, &p, r.fi) != 0) {
      // The creator is gone: what it made is dropped unstored.
      std::unique_ptr<OpenFile> file(reinterpret_cast<OpenFile*>(r.fi->fh));
      writer_->forget(item.identifier);
      writer_->release(file->state);
    }
  } else {
    fuse_reply_entry(r.req, &p);
  }
}

std::optional<FileProviderItem> FuseFileSystem::childItem(std::uint64_t parent, const std::string& name) {
  if (writer_)
    if (auto pending = writer_->pendingChild(identifierOf(parent), name)) return pending;
  // A name one row owns outright is found by a bound query: rm -r and mv of many items never
  // read their folder's whole listing once per item.
  if (auto item = extension_->childNamed(identifierOf(parent), name)) return item;
  for (const auto& e : listing(parent, false))
    if (e.name == name) return e.item;
  return std::nullopt;
}

int FuseFileSystem::creationRefusal(std::uint64_t parent, const std::string& name) {
  if (!writer_) return EROFS;
  if (parent == InodeTable::rootInode && isRefusedRootName(name)) return EPERM;
  if (extension_->isReadOnlyMode()) return EROFS;
  if (parent == InodeTable::rootInode && extension_->identity().isDriveSharing()) return EPERM;
  if (!extension_->getSlotKey()) return EACCES;
  return 0;
}

void FuseFileSystem::create(Request& r, std::uint64_t parent, const char* name, int) {
  try {
    if (const int refusal = creationRefusal(parent, name)) {
      fuse_reply_err(r.req, refusal);
      return;
    }
    if (!itemFor(parent).isFolderType()) {
      fuse_reply_err(r.req, ENOTDIR);
      return;
    }
    auto state = writer_->create(identifierOf(parent), name);
    r.fi->fh = handleOf(std::make_unique<OpenFile>(OpenFile{nullptr, state}));
    r.fi->keep_cache = 0;
    replyEntry(r, parent, *writer_->pendingItem(state->request.identifier));
  } catch (...) {
    fuse_reply_err(r.req, errnoForException(std::current_exception()));
  }
}

void FuseFileSystem::mkdir(Request& r, std::uint64_t parent, const char* name) {
  try {
    if (const int refusal = creationRefusal(parent, name)) {
      fuse_reply_err(r.req, refusal);
      return;
    }
    if (!itemFor(parent).isFolderType()) {
      fuse_reply_err(r.req, ENOTDIR);
      return;
    }
    const auto item = writer_->service().createFolder(
        NewItemRequest{SharedNotificationFiles::newUUIDText(), identifierOf(parent), name});
    replyEntry(r, parent, item);
  } catch (...) {
    fuse_reply_err(r.req, errnoForException(std::current_exception()));
  }
}

void FuseFileSystem::setattr(Request& r, std::uint64_t ino, const struct stat& attr, int toSet, std::uint64_t fh) {
  try {
    // Ownership is the mounting user's; handing it to anyone else is refused.
    if (((toSet & FUSE_SET_ATTR_UID) && attr.st_uid != ::getuid()) ||
        ((toSet & FUSE_SET_ATTR_GID) && attr.st_gid != ::getgid())) {
      fuse_reply_err(r.req, EPERM);
      return;
    }
    const std::string id = identifierOf(ino);
    std::shared_ptr<OpenFileState> state;
    if (auto* file = reinterpret_cast<OpenFile*>(fh); file && file->state)
      state = file->state;
    else if (writer_)
      state = writer_->openState(id);
    if (toSet & FUSE_SET_ATTR_SIZE) {
      int error = 0;
      if (state)
        error = writer_->truncate(*state, attr.st_size);
      else if (itemFor(ino).isFolderType())
        error = EISDIR;
      else
        error = truncateStored(ino, attr.st_size);
      if (error != 0) {
        fuse_reply_err(r.req, error);
        return;
      }
    }
    auto item = itemFor(ino);
    // Dates are not stored: a stored item answers with the dates of its manifest, through the
    // change of the modification date (128) and/or the last-used date (8). Modes are fixed
    // (0600 files, 0700 folders), so chmod changes nothing.
    const unsigned dateFields =
        ((toSet & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) ? changedField::contentModificationDate : 0u) |
        ((toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_ATIME_NOW)) ? changedField::lastUsedDate : 0u);
    if (dateFields && writer_ && ino != InodeTable::rootInode && !writer_->isPending(id))
      item = writer_->service().changeDates(item, dateFields);
    struct stat st;
    fillStat(st, ino, item);
    fuse_reply_attr(r.req, &st, entryTimeout);
  } catch (...) {
    fuse_reply_err(r.req, errnoForException(std::current_exception()));
  }
}

void FuseFileSystem::unlink(Request& r, std::uint64_t parent, const char* name, bool folder) {
  try {
    if (!writer_ || extension_->isReadOnlyMode()) {
      fuse_reply_err(r.req, EROFS);
      return;
    }
    auto child = childItem(parent, name);
    if (!child) {
      fuse_reply_err(r.req, ENOENT);
      return;
    }
    if (child->isFolderType() != folder) {
      fuse_reply_err(r.req, folder ? ENOTDIR : EISDIR);
      return;
    }
    const std::string id = child->identifier;
    if (folder) {
      // rmdir removes an empty folder only; deletion of a folder takes everything below it,
      // so files not listed yet (still being pulled) count as content too.
      if (extension_->hasLiveChildren(id) || !writer_->pendingChildren(id).empty()) {
        fuse_reply_err(r.req, ENOTEMPTY);
        return;
      }
      writer_->service().deleteItem(id);
    } else if (writer_->isPending(id) && !writer_->isCommitted(id)) {
      // Never stored: dropping the entry is the whole deletion.
    } else {
      // A file stored moments ago is made complete first, or the queue would bring it back.
      if (writer_->isPending(id)) writer_->service().flushPendingRows(id);
      writer_->service().deleteItem(id);
    }
    writer_->forget(id);
    forgetListing(parent);
    fuse_reply_err(r.req, 0);
  } catch (...) {
    fuse_reply_err(r.req, errnoForException(std::current_exception()));
  }
}

void FuseFileSystem::rename(Request& r, std::uint64_t parent, const char* name, std::uint64_t newParent,
                            const char* newName, unsigned flags) {
  try {
    fuse_reply_err(r.req, renameItem(parent, name, newParent, newName, flags));
  } catch (...) {
    fuse_reply_err(r.req, errnoForException(std::current_exception()));
  }
}

void FuseFileSystem::readdir(Request& r, std::uint64_t, std::size_t size, off_t off, std::uint64_t fh) {
  auto* snap = reinterpret_cast<Snapshot*>(fh);
  if (!snap) {
    fuse_reply_err(r.req, EBADF);
    return;
  }
  std::vector<char> buf(size);
  std::size_t used = 0;
  const std::size_t total = snap->entries.size() + 2;
  for (std::size_t i = off < 0 ? 0 : static_cast<std::size_t>(off); i < total; ++i) {
    struct stat st {};
    std::string name;
    if (i == 0) {
      name = ".";
      st.st_ino = snap->self;
      st.st_mode = S_IFDIR;
    } else if (i == 1) {
      name = "..";
      st.st_ino = snap->parent;
      st.st_mode = S_IFDIR;
    } else {
      const auto& e = snap->entries[i - 2];
      name = e.first;
      st.st_ino = e.second.first;
      st.st_mode = e.second.second ? S_IFDIR : S_IFREG;
    }
    const std::size_t need = fuse_add_direntry(r.req, buf.data() + used, size - used, name.c_str(), &st,
                                               static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(r.req, buf.data(), used);
}

void FuseFileSystem::releasedir(std::uint64_t fh) { delete reinterpret_cast<Snapshot*>(fh); }

void FuseFileSystem::getxattr(Request& r, std::uint64_t ino, const char* name, std::size_t size) {
  try {
    for (const auto& [key, value] : itemAttributes(itemFor(ino))) {
      if (key != name) continue;
      if (size == 0)
        fuse_reply_xattr(r.req, value.size());
      else if (size < value.size())
        fuse_reply_err(r.req, ERANGE);
      else
        fuse_reply_buf(r.req, value.data(), value.size());
      return;
    }
    fuse_reply_err(r.req, ENODATA);
  } catch (const FileProviderError& e) {
    fuse_reply_err(r.req, errnoFor(e));
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

void FuseFileSystem::listxattr(Request& r, std::uint64_t ino, std::size_t size) {
  try {
    std::string names;
    for (const auto& [key, value] : itemAttributes(itemFor(ino))) {
      names += key;
      names += '\0';
    }
    if (size == 0)
      fuse_reply_xattr(r.req, names.size());
    else if (size < names.size())
      fuse_reply_err(r.req, ERANGE);
    else
      fuse_reply_buf(r.req, names.data(), names.size());
  } catch (const FileProviderError& e) {
    fuse_reply_err(r.req, errnoFor(e));
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

void FuseFileSystem::statfs(Request& r) {
  struct statvfs st {};
  if (::statvfs(extension_->slotDirectory().c_str(), &st) != 0) {
    fuse_reply_err(r.req, errno);
    return;
  }
  fuse_reply_statfs(r.req, &st);
}

// MARK: Notifier

void FuseFileSystem::signal(const std::vector<std::string>& containers) {
  {
    std::lock_guard lock(workLock_);
    work_.push_back(Work{false, containers});
  }
  workChanged_.notify_all();
}

void FuseFileSystem::keysCleared() {
  {
    std::lock_guard lock(workLock_);
    work_.push_back(Work{true, {}});
  }
  workChanged_.notify_all();
}

void FuseFileSystem::drainNotifier() {
  std::unique_lock lock(workLock_);
  workChanged_.wait(lock, [&] { return work_.empty() && !working_; });
}

void FuseFileSystem::notifierLoop(std::stop_token stop) {
  for (;;) {
    Work item;
    {
      std::unique_lock lock(workLock_);
      workChanged_.wait(lock, stop, [&] { return !work_.empty(); });
      if (work_.empty()) return;  // stop requested
      item = std::move(work_.front());
      work_.pop_front();
      working_ = true;
    }
    try {
      if (!inodes_) {
      } else if (item.everything) {
        std::map<std::uint64_t, Listing> old;
        {
          std::lock_guard lock(listingLock_);
          old.swap(listings_);
        }
        std::lock_guard lock(sessionLock_);
        if (session_) {
          for (const auto& [dir, l] : old)
            for (const auto& e : l.entries)
              fuse_lowlevel_notify_inval_entry(session_, dir, e.name.c_str(), e.name.size());
          for (auto ino : inodes_->all()) fuse_lowlevel_notify_inval_inode(session_, ino, 0, 0);
        }
      } else {
        std::set<std::uint64_t> dirs;
        for (const auto& c : item.containers) {
          if (c == workingSetContainerItemIdentifier) {
            std::lock_guard lock(listingLock_);
            for (const auto& [dir, l] : listings_) dirs.insert(dir);
            dirs.insert(InodeTable::rootInode);
          } else if (auto ino = inodes_->inode(c)) {
            dirs.insert(*ino);
          }
        }
        for (auto dir : dirs) refreshDirectory(dir);
      }
    } catch (const std::exception& e) {
      OB_LOG_WARNING(logCategory_, std::string("⚠️ [FUSE] Refresh failed: ") + e.what());
    }
    {
      std::lock_guard lock(workLock_);
      working_ = false;
    }
    workChanged_.notify_all();
  }
}

void FuseFileSystem::refreshDirectory(std::uint64_t ino) {
  std::vector<ShownEntry> before;
  {
    std::lock_guard lock(listingLock_);
    if (auto it = listings_.find(ino); it != listings_.end()) before = it->second.entries;
  }
  std::vector<ShownEntry> after;
  try {
    after = listing(ino, true);
  } catch (const FileProviderError&) {
    std::lock_guard lock(listingLock_);
    listings_.erase(ino);
  }
  std::map<std::string, std::string> oldNames, newNames;
  for (const auto& e : before) oldNames[e.name] = e.item.identifier;
  for (const auto& e : after) newNames[e.name] = e.item.identifier;
  std::vector<std::string> changed;
  for (const auto& [name, id] : oldNames)
    if (auto it = newNames.find(name); it == newNames.end() || it->second != id) changed.push_back(name);
  for (const auto& [name, id] : newNames)
    if (!oldNames.count(name)) changed.push_back(name);
  std::lock_guard lock(sessionLock_);
  if (!session_) return;
  for (const auto& name : changed) fuse_lowlevel_notify_inval_entry(session_, ino, name.c_str(), name.size());
  fuse_lowlevel_notify_inval_inode(session_, ino, 0, 0);
}

}  // namespace ob::fileprovider
