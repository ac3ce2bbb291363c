#pragma once
// The log files of a program, in the "Logs" folder of the application group container that
// both programs share (folder 0700, files 0600).
//
// `setup` (once; later calls change nothing until `resetForTesting`) starts a rotating file
// logger: a new file every 86,400 s or 10 MiB, at most 7 files and 20 MiB of this program's
// files. `writeToFile` takes one record: below error it is queued and written by the
// manager's writer thread; error and critical are written on the caller's thread and
// returned from once written, without waiting behind the queue (so they may land ahead of
// older queued records). The queue is bounded (`kMaximumQueuedRecords`, `kMaximumQueuedBytes`):
// when it is full a record below error is dropped and counted, and once the queue has
// drained the writer logs how many were dropped. `flush` waits for the records queued when
// it was called, not for those queued later. Records handed over before set-up are dropped. The export concatenates this program's files oldest first;
// the purge deletes every ".log" file of the folder, the other program's included, and
// `purgeAllLogsIfNeeded` does so once per application group, remembered in the group's
// shared user defaults. Thread-safe: one lock guards the logger and the folder; it is not
// taken by `writeToFile` and `flush`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Logging/RotatingFileLogger.h"

namespace ob {

/// Level flags of a log record, as the file sink knows them.
enum class LogFlag : int { error = 1, warning = 2, info = 4, debug = 8, verbose = 16 };
LogFlag logFlag(LogLevel level);

class TimestampLogFormatter {
 public:
  /// "[yyyy-MM-dd HH:mm:ss.SSS] [WORD] text", the time in the device's time zone.
  static std::string formatLogMessage(Clock::WallTime time, int flag, std::string_view text);
  static std::string formatTime(Clock::WallTime time);
  static std::string_view levelWord(int flag);
};

class FileLogManager {
 public:
  static constexpr const char* kPurgeFlagKey = "securityLogPurge.KEY04.v1";
  static constexpr std::size_t kMaximumQueuedRecords = 50'000;
  static constexpr std::size_t kMaximumQueuedBytes = 16 * 1024 * 1024;

  static FileLogManager& shared();
  /// `filePrefix` names this program's files (the bundle identifier, else the process name).
  explicit FileLogManager(Clock& clock = SystemClock::shared(), std::string filePrefix = defaultFilePrefix(),
                          LogRotationPolicy policy = {});
  ~FileLogManager();

  static std::string defaultFilePrefix();

  void setup(const std::string& appGroupIdentifier);
  void setupLogsDirectory(const std::filesystem::path& logsDirectory);
  void writeToFile(std::string_view text, LogLevel level);
  std::vector<std::string> sortedLogFilePaths() const;
  Bytes exportAllLogs() const;
  /// Writes the export to `destination` atomically, readable by the user only.
  void exportAllLogsToFile(const std::filesystem::path& destination) const;
  std::uint64_t totalLogSize() const;
  int logFileCount() const;
  void flush();
  /// Records dropped because the queue was full and not yet reported in the files.
  std::uint64_t droppedRecords() const;
  int purgeAllLogs();
  void purgeAllLogsIfNeeded(const std::string& appGroupIdentifier);
  void resetForTesting();
  /// Holds the writer thread before its next batch while `hold` is true (a stalled disk, in
  /// tests).
  void holdWriterForTesting(bool hold);
  std::optional<std::filesystem::path> logsDirectory() const;

 private:
  void configure(const std::filesystem::path& folder);
  Clock& clock_;
  std::string prefix_;
  LogRotationPolicy policy_;
  mutable std::mutex lock_;
  std::shared_ptr<RotatingFileLogger> fileLogger_;
  std::optional<std::filesystem::path> logsDirectory_;
  // The writer thread and its bounded queue; declared last so it stops first.
  struct Writer;
  std::shared_ptr<Writer> writer_;
};

}  // namespace ob
