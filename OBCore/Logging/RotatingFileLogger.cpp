#include "OBCore/Logging/RotatingFileLogger.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <date/date.h>

namespace ob {

namespace fs = std::filesystem;

std::string LogFileNaming::fileName(const std::string& prefix, Clock::WallTime created) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(created);
  return prefix + " " + date::format("%Y-%m-%d--%H-%M-%S", std::chrono::floor<std::chrono::seconds>(ms)) + "-" +
         [&] {
           const auto frac = (ms.time_since_epoch() % std::chrono::seconds(1)).count();
           char buf[4];
           std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(frac < 0 ? frac + 1000 : frac));
           return std::string(buf);
         }() +
         ".log";
}

bool LogFileNaming::isLogFileOf(const std::string& name, const std::string& prefix) {
  const std::string start = prefix + " ";
  return name.size() > start.size() + 4 && name.compare(0, start.size(), start) == 0 &&
         name.compare(name.size() - 4, 4, ".log") == 0;
}

RotatingFileLogger::RotatingFileLogger(fs::path folder, std::string prefix, LogRotationPolicy policy, Clock& clock)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), policy_(policy), clock_(clock) {
  std::lock_guard g(lock_);
  trim();  // the limits apply from set-up on
}

RotatingFileLogger::~RotatingFileLogger() {
  std::lock_guard g(lock_);
  if (fd_ >= 0) ::close(fd_);
}

std::vector<fs::path> RotatingFileLogger::sortedLogFilePaths() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (LogFileNaming::isLogFileOf(name, prefix_) && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // The fixed-width UTC time in the name sorts like the creation time.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return files;
}

std::optional<fs::path> RotatingFileLogger::currentFile() const {
  std::lock_guard g(lock_);
  if (fd_ < 0) return std::nullopt;
  return path_;
}

bool RotatingFileLogger::currentIsUsable() {
  if (fd_ < 0) return false;
  struct stat byPath {}, byFd {};
  if (::fstat(fd_, &byFd) != 0 || byFd.st_nlink == 0) return false;           // deleted
  if (::stat(path_.c_str(), &byPath) != 0 || byPath.st_ino != inode_) return false;  // moved or replaced
  if (clock_.now() - openedAt_ >= policy_.rollingFrequency) return false;
  return size_ < policy_.maximumFileSize;
}

void RotatingFileLogger::closeCurrent() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  trim();
}

void RotatingFileLogger::openNew() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  auto created = clock_.wallNow();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path p = folder_ / LogFileNaming::fileName(prefix_, created);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      struct stat st {};
      ::fstat(fd, &st);
      fd_ = fd;
      path_ = p;
      inode_ = st.st_ino;
      size_ = 0;
      openedAt_ = clock_.now();
      trim();
      return;
    }
    if (errno != EEXIST) return;
    created += std::chrono::milliseconds(1);  // two files in one millisecond: keep names unique
  }
}

void RotatingFileLogger::write(std::string_view line) {
  std::string out(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::lock_guard g(lock_);
  if (!currentIsUsable()) {
    closeCurrent();
    openNew();
  }
  if (fd_ < 0) return;
  std::string_view rest(out);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  if (size_ >= policy_.maximumFileSize) closeCurrent();
}

void RotatingFileLogger::trim() {
  // Caller holds lock_.
  std::uint64_t total = 0;
  std::size_t kept = 0;
  bool overLimit = false;
  for (const auto& f : sortedLogFilePaths()) {
    const bool isCurrent = fd_ >= 0 && f == path_;
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    const std::uint64_t bytes = ec ? 0 : size;
    if (!overLimit && kept < policy_.maximumNumberOfFiles && total + bytes <= policy_.logFilesDiskQuota) {
      ++kept;
      total += bytes;
      continue;
    }
    if (isCurrent) {
      ++kept;
      total += bytes;
      continue;
    }
    overLimit = true;
    fs::remove(f, ec);
  }
}

}  // namespace ob
