#include "Platform/Files/FileUtilities.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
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
  std::error_code ec;
  fs::create_directories(path, ec);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw PlatformFileError(PlatformFileError::Code::createFolderFailed, errnoText("cannot create folder", path));
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode) ::chmod(path.c_str(), mode);
}

void writeFileAtomically(const fs::path& path, std::string_view content, mode_t mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw PlatformFileError(PlatformFileError::Code::writeFailed, errnoText("cannot create temporary file for", path));
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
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

FileLock::FileLock(const fs::path& lockFile) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw PlatformFileError(PlatformFileError::Code::lockFailed, errnoText("cannot open lock", lockFile));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string why = errnoText("cannot lock", lockFile);
    ::close(fd_);
    fd_ = -1;
    throw PlatformFileError(PlatformFileError::Code::lockFailed, why);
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
