#include <gtest/gtest.h>

#include <thread>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/tests/TestSupport.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Logging/UnifiedLog.h"

using namespace ob;
using platform::UnifiedLogType;

namespace {
struct FileRecord {
  std::string text;
  LogLevel level;
};

struct LoggerFixture : ::testing::Test {
  TempFolder tmp;
  std::shared_ptr<platform::RecordingUnifiedLog> unified = std::make_shared<platform::RecordingUnifiedLog>();
  std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(tmp.path() / "std.json");
  std::vector<FileRecord> files;
  std::mutex filesLock;
  std::unique_ptr<AppLogger> make() {
    return std::make_unique<AppLogger>(unified, defaults, [this](std::string_view t, LogLevel l) {
      std::lock_guard g(filesLock);
      files.push_back({std::string(t), l});
    });
  }
};
}  // namespace

TEST_F(LoggerFixture, OffUntilEnabledAndTheSwitchSurvivesARestart) {
  auto log = make();
  EXPECT_FALSE(log->enableLogger());
  log->info("hidden", AppLogCategory(AppLogCategory::vault), "f", "fn", 1);
  EXPECT_TRUE(unified->records().empty());
  EXPECT_TRUE(files.empty());

  log->setEnableLogger(true);
  log->setMinimumLevel(LogLevel::error);  // filters nothing
  log->debug("shown", AppLogCategory(AppLogCategory::vault), "f", "fn", 1);
  ASSERT_EQ(unified->records().size(), 1u);
  EXPECT_EQ(unified->records()[0].text, "\U0001F50D [Vault] shown");
  EXPECT_EQ(unified->records()[0].type, UnifiedLogType::debug);
  EXPECT_FALSE(unified->records()[0].isPrivate);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].text, "\U0001F50D [Vault] shown");

  auto restarted = make();
  EXPECT_TRUE(restarted->enableLogger());
}

TEST_F(LoggerFixture, NonBooleanSwitchValueStartsOff) {
  defaults->set("enableLogger", "yes please");
  EXPECT_FALSE(make()->enableLogger());
}

TEST_F(LoggerFixture, SecureRecordsArePrivateAndNeverReachFiles) {
  auto log = make();
  log->setEnableLogger(true);
  log->errorSecure("seed=abc", CustomLogCategory("com.ombrix.storage", "ConnectionCache"), "f", "fn", 1);
  ASSERT_EQ(unified->records().size(), 1u);
  EXPECT_TRUE(unified->records()[0].isPrivate);
  EXPECT_EQ(unified->records()[0].subsystem, "com.ombrix.storage");
  EXPECT_EQ(unified->records()[0].type, UnifiedLogType::error);
  EXPECT_TRUE(files.empty());
}

TEST_F(LoggerFixture, RequestResponseAndErrorMessages) {
  auto log = make();
  log->setEnableLogger(true);
  log->logRequest("GET", "/v1/user", std::nullopt, "f", "fn", 1);
  log->logRequest("POST", "/v1/token", std::string(R"({"refresh_token":"s3cr3t"})"), "f", "fn", 1);
  log->logResponse(399, "/a", std::nullopt, "f", "fn", 1);
  log->logResponse(400, "/b", 0.1234, "f", "fn", 1);
  log->error(std::runtime_error("disk full"), std::nullopt, AppLogCategory(AppLogCategory::file), "f", "fn", 1);
  log->error(std::runtime_error("disk full"), std::string("Saving"), AppLogCategory(AppLogCategory::file), "f", "fn", 1);
  const std::vector<std::pair<std::string, LogLevel>> expected = {
      {"\u2139\uFE0F [Network] \U0001F4E4 GET /v1/user", LogLevel::info},
      {"\u2139\uFE0F [Network] \U0001F4E4 POST /v1/token | Params: <redacted:parameters chars=26>", LogLevel::info},
      {"\u2139\uFE0F [Network] \U0001F4E5 399 /a", LogLevel::info},
      {"\u274C [Network] \U0001F4E5 400 /b (123ms)", LogLevel::error},
      {"\u274C [File] disk full", LogLevel::error},
      {"\u274C [File] Saving: disk full", LogLevel::error},
  };
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(files[i].text, expected[i].first);
    EXPECT_EQ(files[i].level, expected[i].second);
  }
  for (const auto& r : unified->records()) EXPECT_EQ(r.text.find("s3cr3t"), std::string::npos);
}

TEST_F(LoggerFixture, OneHandlePerPairEvenWhenThreadsRace) {
  auto log = make();
  log->setEnableLogger(true);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { log->info("x", CustomLogCategory("RaceCategory"), "f", "fn", 1); });
  for (auto& t : threads) t.join();
  log->info("y", AppLogCategory(AppLogCategory::sync), "f", "fn", 1);
  EXPECT_EQ(unified->handlesMade(), 2);
  EXPECT_EQ(unified->records().size(), 9u);
}

TEST(LogMacros, TakeBareCasesAndCustomCategories) {
  // Compiles with either form; logging is off in this process, so nothing is written.
  OB_LOG_INFO(AppLogCategory::vault, "x");
  OB_LOG_ERROR_SECURE(CustomLogCategory("Cat"), "y");
  SUCCEED();
}

TEST(LogTypes, LevelsAndCategoriesFromRawValues) {
  EXPECT_EQ(logLevelFromRaw(0), LogLevel::verbose);
  EXPECT_EQ(logLevelFromRaw(5), LogLevel::critical);
  EXPECT_EQ(logLevelFromRaw(6), std::nullopt);
  EXPECT_EQ(logLevelFromRaw(-1), std::nullopt);
  EXPECT_TRUE(LogLevel::debug < LogLevel::info);
  EXPECT_EQ(osLogType(LogLevel::verbose), UnifiedLogType::debug);
  EXPECT_EQ(osLogType(LogLevel::warning), UnifiedLogType::defaultType);
  EXPECT_EQ(osLogType(LogLevel::critical), UnifiedLogType::fault);
  EXPECT_EQ(AppLogCategory::fromRaw("network"), std::nullopt);
  EXPECT_EQ(AppLogCategory::fromRaw("Network")->value(), AppLogCategory::network);
  EXPECT_EQ(AppLogCategory::allCases().size(), 12u);
  EXPECT_EQ(AppLogCategory(AppLogCategory::sso).category(), "SSO");
  EXPECT_EQ(AppLogCategory(AppLogCategory::ui).subsystem(), "com.ombrix");
  EXPECT_EQ(CustomLogCategory("Cat").subsystem(), "com.ombrix");
}

TEST(LogRedaction, KeyMaterialBecomesAFixedMark) {
  const Bytes key(32, 0xAB);
  struct Case {
    std::optional<std::string> text;
    std::string label, expected;
  } texts[] = {
      {"secret", "seed", "<redacted:seed chars=6>"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "emoji", "<redacted:emoji chars=1>"},
      {"e\u0301", "combined", "<redacted:combined chars=1>"},
      {"x", "!!!", "<redacted:key-material chars=1>"},
      {"x", "", "<redacted:key-material chars=1>"},
      {"x", "vault key", "<redacted:vaultkey chars=1>"},
      {"x", "sl\u00F6t_2-\u0661:", "<redacted:sl\u00F6t_2-\u0661 chars=1>"},
      {std::nullopt, "pin", "<redacted:pin nil>"},
  };
  for (const auto& c : texts) {
    std::optional<std::string_view> v;
    if (c.text) v = *c.text;
    EXPECT_EQ(LogRedaction::redacted(v, c.label), c.expected);
  }
  EXPECT_EQ(LogRedaction::redacted(std::optional<ByteView>(key), "dek"), "<redacted:dek bytes=32>");
  EXPECT_EQ(LogRedaction::redacted(std::optional<ByteView>(ByteView{}), "dek"), "<redacted:dek bytes=0>");
  EXPECT_EQ(LogRedaction::redacted(std::optional<ByteView>(), "dek"), "<redacted:dek nil>");
  EXPECT_EQ(AppLogger::redactedString(std::string_view("ab"), "x"), "<redacted:x chars=2>");
}
