#pragma once
// Rotating log files in one folder.
//
// Owns the file being written; the folder may hold files of other programs, told apart by
// their name prefix. Files are named "<prefix> yyyy-MM-dd--HH-mm-ss-SSS.log" with the
// creation time in UTC, created 0600. A file is closed and a new one started when it is older
// than the rolling frequency, before a line would take it past the maximum size (a single
// longer line gets a file of its own), or when it was deleted or moved under us. When a file
// is closed or a new one is started, this program's files are trimmed to the newest ones that
// fit both the file count and the disk quota; the file being written is never deleted.
// "Newest" follows a creation sequence, not the time in the names, so a wall clock set back
// never makes the newest files look old: each file carries its sequence number in the
// extended attribute "user.ombrix.log-sequence" (files without one, or on a file system
// without extended attributes, count as older than those with one and sort by name; the
// files made by this logger are ordered by it in any case). `write` is synchronous and
// serialised by an internal lock; write failures are swallowed (logging must never fail
// its caller).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"

namespace ob {

struct LogRotationPolicy {
  Clock::Duration rollingFrequency = std::chrono::seconds(86'400);
  std::uint64_t maximumFileSize = 10'485'760;
  std::size_t maximumNumberOfFiles = 7;
  std::uint64_t logFilesDiskQuota = 20'971'520;
};

struct LogFileNaming {
  /// "<prefix> 2025-10-25--12-00-00-000.log" (UTC).
  static std::string fileName(const std::string& prefix, Clock::WallTime created);
  /// Whether `name` is one of `prefix`'s log files.
  static bool isLogFileOf(const std::string& name, const std::string& prefix);
};

class RotatingFileLogger {
 public:
  RotatingFileLogger(std::filesystem::path folder, std::string prefix, LogRotationPolicy policy, Clock& clock);
  ~RotatingFileLogger();
  RotatingFileLogger(const RotatingFileLogger&) = delete;
  RotatingFileLogger& operator=(const RotatingFileLogger&) = delete;

  /// Appends `line` (a line feed is added when missing).
  void write(std::string_view line);
  /// Appends each of `lines` as `write` would, with as few system calls as rotation allows.
  void writeAll(const std::vector<std::string>& lines);
  /// This program's log files, newest first.
  std::vector<std::filesystem::path> sortedLogFilePaths() const;
  std::optional<std::filesystem::path> currentFile() const;
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& prefix() const { return prefix_; }

 private:
  bool currentIsUsable();
  void openNew();
  void closeCurrent();
  void trim();
  std::vector<std::filesystem::path> sortedLocked() const;
  std::uint64_t sequenceOf(const std::filesystem::path& file) const;
  void writeLocked(std::string_view line, std::string& pending);
  void flushPending(std::string& pending);
  std::filesystem::path folder_;
  std::string prefix_;
  LogRotationPolicy policy_;
  Clock& clock_;
  mutable std::mutex lock_;
  int fd_ = -1;
  std::filesystem::path path_;
  Clock::TimePoint openedAt_{};
  std::uint64_t size_ = 0;
  std::uint64_t inode_ = 0;
  // Creation sequence by file name (0: none known); read from the files, cached.
  mutable std::map<std::string, std::uint64_t> sequences_;
  std::uint64_t nextSequence_ = 1;
};

}  // namespace ob
