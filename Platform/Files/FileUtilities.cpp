#include "Platform/Files/FileUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ob::platform {

namespace fs = std::filesystem;

namespace {
std::string errnoText(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

void ensureDirectory(const fs::path& path, mode_t mode) {
  // Find the missing tail of the path, then make it folder by folder. Only what mkdir made
  // here gets its mode set: an existing folder may be shared (the system's temporary folder)
  // or deliberately laid out by the user.
  fs::path target = path;
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();  // trailing "/"
  std::vector<fs::path> missing;
  for (fs::path cur = target; !cur.empty(); cur = cur.parent_path()) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(cur);
    if (cur == cur.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: not ours to change
      throw PlatformFileError(PlatformFileError::Code::createFolderFailed, errnoText("cannot create folder", *it));
    }
    // The umask may have taken bits away; a created folder gets exactly `mode`.
    const int fd = ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::fchmod(fd, mode);
      ::close(fd);
    }
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw PlatformFileError(PlatformFileError::Code::createFolderFailed, errnoText("cannot create folder", target));
}

namespace {
std::mutex gHookLock;
std::function<void(const fs::path&)> gAtomicWriteHook;

bool isLeftoverOf(const std::string& name, const std::string& prefix) {
  // mkstemp replaces exactly six X characters.
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

void setAtomicWriteHookForTesting(std::function<void(const fs::path&)> hook) {
  std::lock_guard g(gHookLock);
  gAtomicWriteHook = std::move(hook);
}

std::size_t removeAtomicWriteLeftovers(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = "." + path.filename().string() + ".";
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isLeftoverOf(it->path().filename().string(), prefix)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void writeFileAtomically(const fs::path& path, std::string_view content, mode_t mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw PlatformFileError(PlatformFileError::Code::writeFailed, errnoText("cannot create temporary file for", path));
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::function<void(const fs::path&)> hook;
    {
      std::lock_guard g(gHookLock);
      hook = gAtomicWriteHook;
    }
    if (hook) hook(fs::path(tmpl));
  }
  if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
    const std::string why = errnoText("cannot write", path);
    ::unlink(tmpl.c_str());
    throw PlatformFileError(PlatformFileError::Code::writeFailed, why);
  }
  // Make the rename itself durable.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<std::string> readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

FileLock::FileLock(const fs::path& lockFile, std::chrono::milliseconds timeout) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw PlatformFileError(PlatformFileError::Code::lockFailed, errnoText("cannot open lock", lockFile));
  // flock has no timed wait: try without blocking and back off between tries, up to 50 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    const std::string why = busy ? "timed out waiting for lock " + lockFile.string() : errnoText("cannot lock", lockFile);
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd_);
      fd_ = -1;
      throw PlatformFileError(PlatformFileError::Code::lockFailed, why);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

fs::path programPath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::string programName() {
  auto p = programPath();
  if (!p.empty()) return p.filename().string();
  return program_invocation_short_name ? program_invocation_short_name : "ombrix";
}

}  // namespace ob::platform
