#include "OmbrixFileProvider/Fuse/StagingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ob::fileprovider {

namespace {
[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

void prepareFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "create staging folder");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) fail(errno, "inspect staging folder");
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "staging folder is not a folder");
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) fail(errno, "tighten staging folder");
}
}  // namespace

StagingFile::StagingFile(const std::filesystem::path& stagingFolder) {
  prepareFolder(stagingFolder);
  fd_ = ::open(stagingFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
  if (fd_ >= 0) {
    unnamed_ = true;
    return;
  }
  // EOPNOTSUPP/EISDIR/EINVAL: no O_TMPFILE here. Any other failure is the real answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(errno, "create staging file");
  std::string name = (stagingFolder / ".w.XXXXXX").string();
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) fail(errno, "create staging file");
  const int unlinkError = ::unlink(name.c_str()) == 0 ? 0 : errno;
  if (unlinkError != 0 || ::fchmod(fd_, 0600) != 0) {
    const int error = unlinkError ? unlinkError : errno;
    ::unlink(name.c_str());
    ::close(fd_);
    fd_ = -1;
    fail(error, "unlink staging file");
  }
}

StagingFile::~StagingFile() {
  if (fd_ >= 0) ::close(fd_);
}

int StagingFile::pwriteAll(const void* data, std::size_t size, off_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

ssize_t StagingFile::pread(void* data, std::size_t size, off_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, data, size, offset);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

int StagingFile::truncate(off_t size) { return ::ftruncate(fd_, size) == 0 ? 0 : errno; }

std::uint64_t StagingFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::filesystem::path StagingFile::readablePath() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace ob::fileprovider
