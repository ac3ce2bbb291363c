#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "OBSync/Exchange/OBExchainService.h"
#include "OBSync/tests/RegistryTestSupport.h"

using namespace ob;
using namespace ob::sync;

namespace {

// Pins TZ for the test's life, so nothing depends on the machine's zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

ExchangeDate at(const char* text) { return *parseExchangeTime(text); }

}  // namespace

TEST(TransferPairingTest, RoundingRowsInEveryZone) {
  const OBExchainService service;
  struct Row {
    const char* time;
    const char* start;
  };
  const std::vector<Row> rows{{"12:00:00", "12:00:00"}, {"12:01:05", "12:00:00"}, {"12:02:00", "12:02:00"},
                              {"12:03:06", "12:02:00"}, {"12:04:30", "12:04:00"}, {"12:05:59", "12:04:00"},
                              {"12:06:00", "12:06:00"}, {"12:07:15", "12:06:00"}, {"12:08:45", "12:08:00"},
                              {"12:09:30", "12:08:00"}};
  // The window used to follow local time, so +05:45 disagreed with whole-hour zones.
  for (const char* zone : {"UTC0", "Asia/Kathmandu", "Asia/Kolkata", "America/New_York"}) {
    ScopedTimeZone tz(zone);
    for (const auto& row : rows) {
      const auto t = at((std::string("2025-10-09T") + row.time + ".250Z").c_str());
      EXPECT_EQ(service.getRoundedTimestamp(t), at((std::string("2025-10-09T") + row.start + ".000Z").c_str()))
          << zone << " " << row.time;
    }
  }
  ob::sync::testing::RecordedLog log;
  EXPECT_TRUE(service.testRoundedTimestamp());
  const auto all = log.all();
  EXPECT_NE(all.find("\u2705 12:03:06 -> 12:02:00 (expected minute: 2)"), std::string::npos) << all;
  EXPECT_EQ(all.find("\u274C 12:"), std::string::npos);
  EXPECT_EQ(EXIT_SUCCESS, runTransferPairingSelfTest({}));
}

TEST(TransferPairingTest, CodesOfKeyAndWindow) {
  const ExchangeDate now = at("2025-10-09T12:03:06.000Z");
  const OBExchainService service(ExchainDependencies{"http://h", nullptr, [&] { return now; }});
  EXPECT_FALSE(service.generateCodeFrom(""));
  const auto code = service.generateCodeFrom("pk-text");
  ASSERT_TRUE(code);
  EXPECT_TRUE(std::regex_match(*code, std::regex(R"(\d{4} - \d{4} - \d{4} - \d{4})"))) << *code;
  EXPECT_EQ(code, service.generateCodeFrom("pk-text", at("2025-10-09T12:02:00.000Z")));
  EXPECT_NE(code, service.generateCodeFrom("pk-text", now)) << "the time is not rounded here";
  EXPECT_NE(code, service.generateCodeFrom("pk-text2"));
}

// The public-key code proves nothing about the receiving device; the session code binds its key
// and the session as well.
TEST(TransferPairingTest, SessionCodeBindsReceiverAndSession) {
  const OBExchainService service;
  const auto window = at("2025-10-09T12:02:00.000Z");
  const auto code = service.generateSessionCodeFrom("user-pk", "receiver-pk", "session-1", window);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "3312 - 3328 - 6036 - 9747");
  EXPECT_NE(code, service.generateSessionCodeFrom("user-pk", "other-receiver", "session-1", window));
  EXPECT_NE(code, service.generateSessionCodeFrom("user-pk", "receiver-pk", "session-2", window));
  EXPECT_NE(code, service.generateSessionCodeFrom("user-pk", "receiver-pk", "session-1", at("2025-10-09T12:04:00.000Z")));
  // Field boundaries count: moving text from one field to the next changes the code.
  EXPECT_NE(code, service.generateSessionCodeFrom("user-pkr", "eceiver-pk", "session-1", window));
  EXPECT_NE(code, service.generateCodeFrom("user-pk", window));
  EXPECT_FALSE(service.generateSessionCodeFrom("user-pk", "", "session-1", window));
  EXPECT_FALSE(service.generateSessionCodeFrom("", "receiver-pk", "session-1", window));
  EXPECT_FALSE(service.generateSessionCodeFrom("user-pk", "receiver-pk", "", window));
}
