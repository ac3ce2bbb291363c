#include "OBCore/Logging/RotatingFileLogger.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <date/date.h>

namespace ob {

namespace fs = std::filesystem;

namespace {
constexpr const char* kSequenceAttribute = "user.ombrix.log-sequence";

std::uint64_t readSequence(const fs::path& file) {
  char buf[24] = {};
  const ssize_t n = ::getxattr(file.c_str(), kSequenceAttribute, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  std::uint64_t v = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] < '0' || buf[i] > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(buf[i] - '0');
  }
  return v;
}
}  // namespace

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
  for (const auto& f : sortedLocked()) nextSequence_ = std::max(nextSequence_, sequenceOf(f) + 1);
  trim();  // the limits apply from set-up on
}

RotatingFileLogger::~RotatingFileLogger() {
  std::lock_guard g(lock_);
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t RotatingFileLogger::sequenceOf(const fs::path& file) const {
  // Caller holds lock_.
  const auto name = file.filename().string();
  auto it = sequences_.find(name);
  if (it == sequences_.end()) it = sequences_.emplace(name, readSequence(file)).first;
  return it->second;
}

std::vector<fs::path> RotatingFileLogger::sortedLogFilePaths() const {
  std::lock_guard g(lock_);
  return sortedLocked();
}

std::vector<fs::path> RotatingFileLogger::sortedLocked() const {
  std::vector<std::pair<std::uint64_t, fs::path>> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (LogFileNaming::isLogFileOf(name, prefix_) && it->is_regular_file(ec)) files.emplace_back(sequenceOf(it->path()), it->path());
  }
  // Newest first: by creation sequence, then (files without one) by the UTC time in the name.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.filename() > b.second.filename();
  });
  std::vector<fs::path> out;
  out.reserve(files.size());
  for (auto& f : files) out.push_back(std::move(f.second));
  return out;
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
      const std::uint64_t sequence = nextSequence_++;
      const std::string value = std::to_string(sequence);
      (void)::fsetxattr(fd, kSequenceAttribute, value.data(), value.size(), 0);  // best effort
      sequences_[p.filename().string()] = sequence;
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
  std::lock_guard g(lock_);
  std::string pending;
  writeLocked(line, pending);
  flushPending(pending);
}

void RotatingFileLogger::writeAll(const std::vector<std::string>& lines) {
  std::lock_guard g(lock_);
  std::string pending;
  for (const auto& line : lines) {
    writeLocked(line, pending);
    if (pending.size() >= 64 * 1024) flushPending(pending);
  }
  flushPending(pending);
}

// Adds `line` to the bytes pending for the current file, rotating first when the file is
// unusable or the line would take it past the size limit. Caller holds lock_.
void RotatingFileLogger::writeLocked(std::string_view line, std::string& pending) {
  const std::uint64_t length = line.size() + (line.empty() || line.back() != '\n' ? 1 : 0);
  if (fd_ >= 0 && !pending.empty() && size_ + pending.size() + length > policy_.maximumFileSize) flushPending(pending);
  if (fd_ >= 0 && size_ > 0 && size_ + length > policy_.maximumFileSize) closeCurrent();
  if (pending.empty() && !currentIsUsable()) {
    closeCurrent();
    openNew();
  }
  if (fd_ < 0) return;
  pending.append(line);
  if (line.empty() || line.back() != '\n') pending.push_back('\n');
}

void RotatingFileLogger::flushPending(std::string& pending) {
  // Caller holds lock_.
  if (pending.empty()) return;
  std::string_view rest(pending);
  while (fd_ >= 0 && !rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  pending.clear();
  if (fd_ >= 0 && size_ >= policy_.maximumFileSize) closeCurrent();
}

void RotatingFileLogger::trim() {
  // Caller holds lock_.
  std::uint64_t total = 0;
  std::size_t kept = 0;
  bool overLimit = false;
  for (const auto& f : sortedLocked()) {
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
    if (fs::remove(f, ec)) sequences_.erase(f.filename().string());
  }
}

}  // namespace ob
