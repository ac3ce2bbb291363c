#include <gtest/gtest.h>

#include <date/date.h>
#include <fstream>
#include <sys/stat.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Logging/FileLogManager.h"
#include "OBCore/tests/ScenarioSupport.h"
#include "OBCore/tests/TestSupport.h"
#include "Platform/Defaults/UserDefaults.h"

using namespace ob;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
// "2025-10-25T12:00:00.007" in UTC.
Clock::WallTime utc(const char* text) {
  int y, mo, d, h, mi, s, ms;
  std::sscanf(text, "%d-%d-%dT%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
  return date::sys_days{date::year{y} / mo / d} + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s) + std::chrono::milliseconds(ms);
}
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
struct ScopedTZ {
  explicit ScopedTZ(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    ::unsetenv("TZ");
    ::tzset();
  }
};
}  // namespace

TEST(LogFileFormat, LineAndFileNameFormats) {
  const auto t = utc("2025-10-25T12:00:00.007");
  EXPECT_EQ(LogFileNaming::fileName("com.ombrix.desktop", t), "com.ombrix.desktop 2025-10-25--12-00-00-007.log");
  EXPECT_TRUE(LogFileNaming::isLogFileOf("com.ombrix.desktop 2025-10-25--12-00-00-007.log", "com.ombrix.desktop"));
  EXPECT_FALSE(LogFileNaming::isLogFileOf("com.ombrix.desktop.fileprovider 2025-10-25--12-00-00-007.log", "com.ombrix.desktop"));

  ScopedTZ tz("Asia/Tokyo");  // lines use the device's zone, names UTC
  struct Case {
    LogLevel level;
    const char* word;
  } cases[] = {{LogLevel::verbose, "VERBOSE"}, {LogLevel::debug, "DEBUG"}, {LogLevel::info, "INFO"},
               {LogLevel::warning, "WARN"},    {LogLevel::error, "ERROR"}, {LogLevel::critical, "ERROR"}};
  for (const auto& c : cases)
    EXPECT_EQ(TimestampLogFormatter::formatLogMessage(t, static_cast<int>(logFlag(c.level)), "msg"),
              std::string("[2025-10-25 21:00:00.007] [") + c.word + "] msg");
  EXPECT_EQ(TimestampLogFormatter::formatLogMessage(t, 32, "m"), "[2025-10-25 21:00:00.007] [LOG] m");
}

TEST(RotatingFileLogger, RollsByAgeAndSizeAndKeepsQuotas) {
  TempFolder tmp;
  ManualClock clock(utc("2025-10-25T12:00:00.000"));
  LogRotationPolicy policy;
  policy.maximumFileSize = 100;
  policy.maximumNumberOfFiles = 3;
  policy.logFilesDiskQuota = 1000;
  RotatingFileLogger logger(tmp.path(), "app", policy, clock);

  logger.write("first");
  clock.advance(86'399s);
  logger.write("same file");
  EXPECT_EQ(logger.sortedLogFilePaths().size(), 1u);
  clock.advance(1s);
  logger.write("next day");
  auto files = logger.sortedLogFilePaths();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(read(files[0]), "next day\n");
  EXPECT_EQ(read(files[1]), "first\nsame file\n");
  EXPECT_EQ(modeOf(files[0]), 0600u);

  // 60-byte lines: a file reaches 100 bytes after two lines and is closed.
  const std::string line(59, 'x');
  for (int i = 0; i < 10; ++i) {
    clock.advance(1ms);
    logger.write(line);
  }
  files = logger.sortedLogFilePaths();
  EXPECT_EQ(files.size(), 3u);  // file count quota
  for (const auto& f : files) EXPECT_LE(fs::file_size(f), 120u);
}

TEST(RotatingFileLogger, DiskQuotaNeverDeletesTheCurrentFileAndOthersAreLeftAlone) {
  TempFolder tmp;
  ManualClock clock;
  std::ofstream(tmp.path() / "other 2020-01-01--00-00-00-000.log") << std::string(500, 'o');
  LogRotationPolicy policy;
  policy.maximumFileSize = 100;
  policy.logFilesDiskQuota = 250;
  RotatingFileLogger logger(tmp.path(), "app", policy, clock);
  for (int i = 0; i < 8; ++i) {
    clock.advance(1ms);
    logger.write(std::string(99, 'a'));
  }
  std::uint64_t total = 0;
  for (const auto& f : logger.sortedLogFilePaths()) total += fs::file_size(f);
  EXPECT_LE(total, 250u);
  EXPECT_TRUE(fs::exists(tmp.path() / "other 2020-01-01--00-00-00-000.log"));

  // A current file deleted from outside: the next record starts a new one.
  clock.advance(1ms);
  logger.write("x");
  fs::remove(*logger.currentFile());
  clock.advance(1ms);
  logger.write("after delete");
  EXPECT_EQ(read(*logger.currentFile()), "after delete\n");
}

struct FileLogFixture : ::testing::Test {
  TempFolder tmp;
  ManualClock clock{utc("2025-10-25T12:00:00.000")};
};

TEST_F(FileLogFixture, SetupOnceExportAndCounts) {
  FileLogManager m(clock, "app");
  m.writeToFile("dropped before setup", LogLevel::error);
  EXPECT_EQ(m.logFileCount(), 0);
  EXPECT_TRUE(m.exportAllLogs().empty());
  EXPECT_EQ(m.totalLogSize(), 0u);

  m.setupLogsDirectory(tmp.path() / "a" / "Logs");
  m.setupLogsDirectory(tmp.path() / "b");  // changes nothing
  EXPECT_EQ(m.logsDirectory(), tmp.path() / "a" / "Logs");
  EXPECT_EQ(modeOf(tmp.path() / "a" / "Logs"), 0700u);

  m.writeToFile("\u2139\uFE0F [Vault] old", LogLevel::info);
  m.flush();
  clock.advance(86'400s);
  m.writeToFile("\U0001F525 [Vault] new", LogLevel::critical);  // synchronous
  ASSERT_EQ(m.logFileCount(), 2);
  const auto exported = m.exportAllLogs();
  const std::string text(exported.begin(), exported.end());
  EXPECT_NE(text.find("] [INFO] \u2139\uFE0F [Vault] old\n\n["), std::string::npos);
  const std::string tail = "[ERROR] \U0001F525 [Vault] new\n\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(m.totalLogSize() + 2, exported.size());

  m.exportAllLogsToFile(tmp.path() / "export.log");
  EXPECT_EQ(read(tmp.path() / "export.log"), text);
  EXPECT_EQ(modeOf(tmp.path() / "export.log"), 0600u);

  m.resetForTesting();
  m.setupLogsDirectory(tmp.path() / "b");
  EXPECT_EQ(m.logsDirectory(), tmp.path() / "b");
}

TEST_F(FileLogFixture, PurgeOnceForTheGroupAcrossBothPrograms) {
  const std::string group = "group.test.purge." + tmp.path().filename().string();
  const auto folder = tmp.path() / "Logs";
  FileLogManager app(clock, "com.ombrix.desktop"), extension(clock, "com.ombrix.desktop.fileprovider");
  app.setupLogsDirectory(folder);
  extension.setupLogsDirectory(folder);
  app.writeToFile("a", LogLevel::error);
  extension.writeToFile("e", LogLevel::error);
  std::ofstream(folder / "stray.log") << "x";
  std::ofstream(folder / "notes.txt") << "x";

  EXPECT_EQ(app.purgeAllLogs(), 3);  // its file, the extension's and the stray one
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));

  app.writeToFile("a2", LogLevel::error);
  extension.purgeAllLogsIfNeeded(group);
  EXPECT_EQ(app.logFileCount(), 0);
  auto shared = platform::UserDefaults::suite(group);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->boolForKey(FileLogManager::kPurgeFlagKey));

  app.writeToFile("a3", LogLevel::error);
  app.purgeAllLogsIfNeeded(group);  // flag set: nothing deleted
  EXPECT_EQ(app.logFileCount(), 1);
}

TEST(FileLogManager, GroupSetupUsesThePrivateLogsFolderOfTheContainer) {
  FileLogManager m(SystemClock::shared(), "setup-test");
  m.setup("group.test.setup");
  ASSERT_TRUE(m.logsDirectory());
  const char* home = std::getenv("OMBRIX_HOME");
  ASSERT_NE(home, nullptr) << "tests run with OMBRIX_HOME set";
  EXPECT_EQ(*m.logsDirectory(), fs::path(home) / "Logs");
  EXPECT_EQ(modeOf(*m.logsDirectory()), 0700u);
}

TEST_F(FileLogFixture, PurgeReportsItsCountUnderSecurity) {
  const std::string group = "group.test.purgelog." + tmp.path().filename().string();
  FileLogManager m(clock, "app");
  m.setupLogsDirectory(tmp.path() / "Logs");
  m.writeToFile("a", LogLevel::error);
  std::ofstream(tmp.path() / "Logs" / "stray.log") << "x";
  CapturedLog log;
  m.purgeAllLogsIfNeeded(group);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "\u2139\uFE0F [Security] \U0001F9F9 [SecurityLogPurge] Purged 2 log file(s) \u2014 KEY-04 remediation complete");
}

TEST(RotatingFileLogger, NewestFollowsCreationOrderEvenWhenTheClockIsSetBack) {
  TempFolder tmp;
  ManualClock clock(utc("2025-10-25T12:00:00.000"));
  LogRotationPolicy policy;
  policy.maximumFileSize = 100;
  policy.maximumNumberOfFiles = 2;
  RotatingFileLogger logger(tmp.path(), "app", policy, clock);
  logger.write(std::string(99, 'a'));  // fills its file
  clock.setWallTime(utc("2025-10-24T12:00:00.000"));  // the wall clock goes back a day
  logger.write(std::string(99, 'b'));
  logger.write(std::string(99, 'c'));
  const auto files = logger.sortedLogFilePaths();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(read(files[0]), std::string(99, 'c') + "\n");
  EXPECT_EQ(read(files[1]), std::string(99, 'b') + "\n");

  // A later logger on the folder (the next start) sees the same order.
  RotatingFileLogger next(tmp.path(), "app", policy, clock);
  EXPECT_EQ(next.sortedLogFilePaths(), files);
}

TEST(RotatingFileLogger, RotatesBeforeALineWouldCrossTheSizeLimitSoTheQuotaIsUsed) {
  TempFolder tmp;
  ManualClock clock;
  LogRotationPolicy policy;
  policy.maximumFileSize = 100;
  policy.maximumNumberOfFiles = 10;
  policy.logFilesDiskQuota = 200;
  RotatingFileLogger logger(tmp.path(), "app", policy, clock);
  std::vector<std::string> batch;
  for (int i = 0; i < 20; ++i) {
    clock.advance(1ms);
    if (i % 2) {
      logger.write(std::string(39, 'x'));
    } else {
      batch.assign(1, std::string(39, 'y'));
      logger.writeAll(batch);
    }
  }
  std::uint64_t total = 0;
  for (const auto& f : logger.sortedLogFilePaths()) {
    EXPECT_LE(fs::file_size(f), 100u);
    total += fs::file_size(f);
  }
  EXPECT_GE(total, 160u);  // two full 80-byte files, not one oversized file
  logger.write(std::string(150, 'z'));  // longer than a file: it gets one of its own
  const auto files = logger.sortedLogFilePaths();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(read(files.front()), std::string(150, 'z') + "\n");
}

TEST_F(FileLogFixture, TheWriterQueueIsBoundedAndErrorsDoNotWaitBehindIt) {
  runWithin("log backlog", [&] {
    FileLogManager m(clock, "app");
    m.setupLogsDirectory(tmp.path());
    m.holdWriterForTesting(true);  // the disk stalls
    for (std::size_t i = 0; i < FileLogManager::kMaximumQueuedRecords + 25; ++i) m.writeToFile("backlog", LogLevel::info);
    EXPECT_EQ(m.droppedRecords(), 25u);
    m.writeToFile("\u274C [Sync] failed", LogLevel::error);  // written now, ahead of the backlog
    const auto early = read(m.sortedLogFilePaths().front());
    EXPECT_NE(early.find("[ERROR] \u274C [Sync] failed"), std::string::npos);
    EXPECT_EQ(early.find("backlog"), std::string::npos);

    m.holdWriterForTesting(false);
    m.flush();
    const auto text = read(m.sortedLogFilePaths().front());
    EXPECT_NE(text.find("[WARN] \u26A0\uFE0F [General] [FileLogManager] 25 log record(s) dropped"), std::string::npos);
    EXPECT_EQ(m.droppedRecords(), 0u);
  });
}
