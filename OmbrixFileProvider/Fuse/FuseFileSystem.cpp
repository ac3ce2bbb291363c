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

namespace ob::fileprovider {

struct FuseFileSystem::Request {
  fuse_req_t req;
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

void FuseFileSystem::attach(std::shared_ptr<FileProviderExtension> extension) {
  extension_ = std::move(extension);
  inodes_ = std::make_unique<InodeTable>(rootContainerItemIdentifier);
}

void FuseFileSystem::mount(const std::filesystem::path& mountpoint) {
  if (!extension_) throw std::runtime_error("no extension attached");
  const char* argv[] = {"ombrix-fileprovider", "-o", "fsname=ombrix,subtype=ombrix,default_permissions"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* se = fuse_session_new(&args, &operations(), sizeof(fuse_lowlevel_ops), this);
  if (!se) throw std::runtime_error("cannot start a FUSE session (is /dev/fuse available?)");
  if (fuse_session_mount(se, mountpoint.c_str()) != 0) {
    fuse_session_destroy(se);
    throw std::runtime_error("cannot mount on " + mountpoint.string());
  }
  std::lock_guard lock(workLock_);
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
    std::lock_guard lock(workLock_);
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
  auto entries = shownEntries(extension_->children(*id));
  std::lock_guard lock(listingLock_);
  listings_[ino] = Listing{entries, std::chrono::steady_clock::now()};
  return entries;
}

FileProviderItem FuseFileSystem::itemFor(std::uint64_t ino) {
  auto id = inodes_->identifier(ino);
  if (!id) throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item not found");
  return extension_->item(*id);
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
    p.ino = inodes_->remember(item.identifier, true);
    p.attr_timeout = entryTimeout;
    p.entry_timeout = entryTimeout;
    fillStat(p.attr, p.ino, item);
    {
      std::lock_guard lock(listingLock_);
      parents_[p.ino] = parent;
    }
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
    // Without a fresh listing, a name only one row can own is found by a bound query.
    if (!fresh) {
      auto id = inodes_->identifier(parent);
      if (!id) throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item not found");
      if (auto item = extension_->childNamed(*id, name)) {
        answer(*item);
        return;
      }
    }
    for (const auto& e : listing(parent, false)) {
      if (e.name != name) continue;
      answer(e.item);
      return;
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

// One open file: its verified reader (null for an empty file). Reads go through the reader's
// chunk cache; a chunk that fails verification fails the read with EIO and serves nothing.
struct OpenFile {
  std::shared_ptr<ContentReader> reader;
};

void FuseFileSystem::open(Request& r, std::uint64_t ino, int flags) {
  try {
    // Writing through the mount is not offered yet.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC)) {
      fuse_reply_err(r.req, EROFS);
      return;
    }
    auto item = itemFor(ino);
    if (item.isFolderType()) {
      fuse_reply_err(r.req, EISDIR);
      return;
    }
    auto file = std::make_unique<OpenFile>();
    file->reader = extension_->openContent(item.identifier);
    fuse_file_info fi{};
    fi.fh = reinterpret_cast<std::uint64_t>(file.release());
    fi.keep_cache = 0;
    if (fuse_reply_open(r.req, &fi) != 0) delete reinterpret_cast<OpenFile*>(fi.fh);
  } catch (const FileProviderError& e) {
    fuse_reply_err(r.req, errnoFor(e));
  } catch (const std::exception&) {
    fuse_reply_err(r.req, EIO);
  }
}

void FuseFileSystem::read(Request& r, std::size_t size, off_t off, std::uint64_t fh) {
  auto* file = reinterpret_cast<OpenFile*>(fh);
  if (!file || off < 0) {
    fuse_reply_err(r.req, file ? EINVAL : EBADF);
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

void FuseFileSystem::release(std::uint64_t fh) { delete reinterpret_cast<OpenFile*>(fh); }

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
        std::lock_guard lock(workLock_);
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
  std::lock_guard lock(workLock_);
  if (!session_) return;
  for (const auto& name : changed) fuse_lowlevel_notify_inval_entry(session_, ino, name.c_str(), name.size());
  fuse_lowlevel_notify_inval_inode(session_, ino, 0, 0);
}

}  // namespace ob::fileprovider
