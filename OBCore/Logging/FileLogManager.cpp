#include "OBCore/Logging/FileLogManager.h"

#include <condition_variable>
#include <cstdlib>
#include <atomic>
#include <thread>
#include <ctime>

#include <fmt/format.h>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/FileUtilities.h"

namespace ob {

namespace fs = std::filesystem;

LogFlag logFlag(LogLevel level) {
  switch (level) {
    case LogLevel::verbose: return LogFlag::verbose;
    case LogLevel::debug: return LogFlag::debug;
    case LogLevel::info: return LogFlag::info;
    case LogLevel::warning: return LogFlag::warning;
    case LogLevel::error:
    case LogLevel::critical: return LogFlag::error;
  }
  return LogFlag::info;
}

std::string_view TimestampLogFormatter::levelWord(int flag) {
  switch (flag) {
    case 1: return "ERROR";
    case 2: return "WARN";
    case 4: return "INFO";
    case 8: return "DEBUG";
    case 16: return "VERBOSE";
    default: return "LOG";
  }
}

std::string TimestampLogFormatter::formatTime(Clock::WallTime time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time);
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
  std::tm local{};
  localtime_r(&secs, &local);
  const auto frac = static_cast<int>((ms.time_since_epoch() % std::chrono::seconds(1)).count());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, frac < 0 ? frac + 1000 : frac);
}

std::string TimestampLogFormatter::formatLogMessage(Clock::WallTime time, int flag, std::string_view text) {
  return "[" + formatTime(time) + "] [" + std::string(levelWord(flag)) + "] " + std::string(text);
}

// Never destroyed, so a record logged while the process exits still finds it; what is queued
// at exit is written by an exit handler, as the destructor of an owned manager would.
FileLogManager& FileLogManager::shared() {
  static NeverDestroyed<FileLogManager> manager;
  static const bool flushAtExit = std::atexit([] { manager.get().flush(); }) == 0;
  (void)flushAtExit;
  return manager.get();
}

struct FileLogManager::Writer {
  static constexpr std::size_t kSliceBytes = 64 * 1024;
  Clock* clock = nullptr;
  std::mutex lock;
  std::condition_variable hasWork;
  std::condition_variable written;
  std::shared_ptr<RotatingFileLogger> sink;  // the file logger records go to; null before set-up
  std::atomic<bool> hasSink{false};          // read without the lock to drop early
  std::vector<std::string> queue;
  std::size_t queuedBytes = 0;
  std::uint64_t accepted = 0;   // records queued so far
  std::uint64_t finished = 0;   // records written (or given up) so far
  std::uint64_t dropped = 0;    // dropped and not yet reported
  bool stopping = false;
  bool held = false;
  bool idle = false;  // the writer waits for work: only then does a record need to wake it
  std::thread thread;

  void setSink(std::shared_ptr<RotatingFileLogger> logger) {
    std::lock_guard g(lock);
    hasSink = logger != nullptr;
    sink = std::move(logger);
  }

  std::shared_ptr<RotatingFileLogger> currentSink() {
    std::lock_guard g(lock);
    return sink;
  }

  void enqueue(std::string line) {
    bool wake;
    {
      std::lock_guard g(lock);
      if (!sink) return;  // not set up (or reset meanwhile): dropped, as before set-up
      if (stopping || queue.size() >= kMaximumQueuedRecords || queuedBytes + line.size() > kMaximumQueuedBytes) {
        ++dropped;
        return;
      }
      queuedBytes += line.size();
      queue.push_back(std::move(line));
      ++accepted;
      wake = idle;
    }
    if (wake) hasWork.notify_one();
  }

  void run() {
    std::unique_lock l(lock);
    std::vector<std::string> batch, slice;
    for (;;) {
      idle = true;
      hasWork.wait(l, [&] { return stopping || (!held && !queue.empty()); });
      idle = false;
      if (queue.empty()) return;
      batch.swap(queue);
      queuedBytes = 0;
      auto target = sink;  // resetForTesting flushes first: the batch belongs to this logger
      l.unlock();
      // In slices small enough that an error record written meanwhile by another thread waits
      // for one slice at most.
      for (std::size_t i = 0; i < batch.size();) {
        slice.clear();
        std::size_t bytes = 0;
        for (; i < batch.size() && bytes < kSliceBytes; ++i) {
          bytes += batch[i].size();
          slice.push_back(std::move(batch[i]));
        }
        if (target) target->writeAll(slice);
      }
      const auto count = batch.size();
      batch.clear();
      slice.clear();
      l.lock();
      finished += count;
      if (queue.empty() && dropped > 0 && target) {
        const auto lost = std::exchange(dropped, 0);
        l.unlock();
        target->write(TimestampLogFormatter::formatLogMessage(
            clock->wallNow(), static_cast<int>(LogFlag::warning),
            std::string(emoji(LogLevel::warning)) + " [General] [FileLogManager] " + std::to_string(lost) +
                " log record(s) dropped: the log writer fell behind"));
        l.lock();
      }
      target.reset();
      written.notify_all();
    }
  }
};

FileLogManager::FileLogManager(Clock& clock, std::string filePrefix, LogRotationPolicy policy)
    : clock_(clock), prefix_(std::move(filePrefix)), policy_(policy), writer_(std::make_shared<Writer>()) {
  writer_->clock = &clock_;
  writer_->thread = std::thread([w = writer_] { w->run(); });
}

FileLogManager::~FileLogManager() {
  holdWriterForTesting(false);
  flush();
  {
    std::lock_guard g(writer_->lock);
    writer_->stopping = true;
  }
  writer_->hasWork.notify_all();
  if (writer_->thread.get_id() == std::this_thread::get_id()) {
    writer_->thread.detach();
  } else {
    writer_->thread.join();
  }
}

std::string FileLogManager::defaultFilePrefix() {
  auto id = platform::BundleInfo::main()->bundleIdentifier();
  if (id.empty() || id.find('/') != std::string::npos) id = platform::programName();
  return id;
}

void FileLogManager::setup(const std::string& appGroupIdentifier) {
  std::lock_guard g(lock_);
  if (fileLogger_) return;
  fs::path folder;
  if (auto container = platform::groupContainerPath(appGroupIdentifier)) {
    folder = *container / "Logs";
  } else if (auto root = platform::programDataRoot()) {
    folder = *root / "Logs" / platform::programName();
  } else if (auto fallback = platform::privateFallbackFolder()) {
    // No home: a folder of this process alone, never a fixed name in the shared temporary folder.
    folder = *fallback / "Logs" / platform::programName();
  } else {
    return;  // no file log; the unified log still records
  }
  configure(folder);
}

void FileLogManager::setupLogsDirectory(const fs::path& logsDirectory) {
  std::lock_guard g(lock_);
  if (fileLogger_) return;
  configure(logsDirectory);
}

void FileLogManager::configure(const fs::path& folder) {
  // Caller holds lock_. The folder holds both programs' records: keep it private.
  try {
    platform::ensureDirectory(folder, 0700);
  } catch (const platform::PlatformFileError&) {
    // Unusable folder: the logger simply writes nothing.
  }
  fileLogger_ = std::make_shared<RotatingFileLogger>(folder, prefix_, policy_, clock_);
  logsDirectory_ = folder;
  writer_->setSink(fileLogger_);
}

void FileLogManager::writeToFile(std::string_view text, LogLevel level) {
  if (!writer_->hasSink.load(std::memory_order_relaxed)) return;
  std::string line = TimestampLogFormatter::formatLogMessage(clock_.wallNow(), static_cast<int>(logFlag(level)), text);
  if (level == LogLevel::error || level == LogLevel::critical) {
    // Written here and now: an error must not wait behind a backlog of lesser records.
    if (auto sink = writer_->currentSink()) sink->write(line);
  } else {
    writer_->enqueue(std::move(line));
  }
}

void FileLogManager::flush() {
  std::unique_lock l(writer_->lock);
  const auto target = writer_->accepted;  // later records are not waited for
  writer_->written.wait(l, [&] { return writer_->finished >= target || writer_->stopping; });
}

void FileLogManager::holdWriterForTesting(bool hold) {
  {
    std::lock_guard g(writer_->lock);
    writer_->held = hold;
  }
  writer_->hasWork.notify_all();
}

std::uint64_t FileLogManager::droppedRecords() const {
  std::lock_guard g(writer_->lock);
  return writer_->dropped;
}

std::vector<std::string> FileLogManager::sortedLogFilePaths() const {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  if (!fileLogger_) return out;
  for (const auto& p : fileLogger_->sortedLogFilePaths()) out.push_back(p.string());
  return out;
}

Bytes FileLogManager::exportAllLogs() const {
  const auto files = sortedLogFilePaths();
  Bytes out;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    auto content = platform::readWholeFile(*it);
    if (!content) continue;
    out.insert(out.end(), content->begin(), content->end());
    out.push_back('\n');
  }
  return out;
}

void FileLogManager::exportAllLogsToFile(const fs::path& destination) const {
  const Bytes all = exportAllLogs();
  platform::writeFileAtomically(destination, std::string_view(reinterpret_cast<const char*>(all.data()), all.size()), 0600);
}

std::uint64_t FileLogManager::totalLogSize() const {
  std::uint64_t total = 0;
  for (const auto& f : sortedLogFilePaths()) {
    std::error_code ec;
    const auto n = fs::file_size(f, ec);
    if (!ec) total += n;
  }
  return total;
}

int FileLogManager::logFileCount() const { return static_cast<int>(sortedLogFilePaths().size()); }

int FileLogManager::purgeAllLogs() {
  std::lock_guard g(lock_);
  int deleted = 0;
  std::vector<fs::path> listed;
  if (fileLogger_) listed = fileLogger_->sortedLogFilePaths();
  for (const auto& f : listed) {
    std::error_code ec;
    if (fs::remove(f, ec)) ++deleted;
  }
  if (logsDirectory_) {
    std::error_code ec;
    for (fs::directory_iterator it(*logsDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
      const auto path = it->path();
      const auto name = path.filename().string();
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
      if (std::find(listed.begin(), listed.end(), path) != listed.end()) continue;
      std::error_code rm;
      if (fs::remove(path, rm)) ++deleted;
    }
  }
  return deleted;
}

void FileLogManager::purgeAllLogsIfNeeded(const std::string& appGroupIdentifier) {
  auto defaults = platform::UserDefaults::suite(appGroupIdentifier);
  if (!defaults) defaults = platform::UserDefaults::standard();
  if (defaults->boolForKey(kPurgeFlagKey)) return;
  const int count = purgeAllLogs();
  try {
    defaults->set(kPurgeFlagKey, true);
  } catch (const std::exception&) {
    // Not stored: the purge runs again at the next start, which loses nothing.
  }
  OB_LOG_INFO(AppLogCategory::security, "\U0001F9F9 [SecurityLogPurge] Purged " + std::to_string(count) +
                                            " log file(s) \u2014 KEY-04 remediation complete");
}

void FileLogManager::resetForTesting() {
  flush();
  std::lock_guard g(lock_);
  writer_->setSink(nullptr);
  fileLogger_.reset();
  logsDirectory_.reset();
}

std::optional<fs::path> FileLogManager::logsDirectory() const {
  std::lock_guard g(lock_);
  return logsDirectory_;
}

}  // namespace ob
