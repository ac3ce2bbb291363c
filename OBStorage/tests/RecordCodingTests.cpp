#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <date/date.h>

#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {
namespace {

using namespace std::chrono;

TEST(RecordCoding, TimestampForms) {
  const Timestamp t = date::sys_days(date::year(2025) / 1 / 31) + 9h + 15min + 0s + 123ms;
  EXPECT_EQ(iso8601String(t), "2025-01-31T09:15:00Z");
  EXPECT_EQ(iso8601FractionalString(t), "2025-01-31T09:15:00.123Z");
  EXPECT_EQ(parseISO8601("2025-01-31T09:15:00Z"), wholeSeconds(t));
  EXPECT_EQ(parseISO8601("2025-01-31T11:15:00+02:00"), wholeSeconds(t));
  EXPECT_EQ(parseISO8601Fractional("2025-01-31T09:15:00.123Z"), t);

  for (const char* bad : {"2025-01-31T09:15:00.123Z", "2025-01-31 09:15:00Z", "2025-02-30T00:00:00Z",
                          "2025-01-31T09:15:00", "", "garbage", "2025-01-31T24:00:00Z"})
    EXPECT_FALSE(parseISO8601(bad)) << bad;
  EXPECT_FALSE(parseISO8601Fractional("2025-01-31T09:15:00Z"));
}

TEST(RecordCoding, UUIDsAreCanonicalUpperCaseAndFresh) {
  std::set<std::string> seen;
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  for (int i = 0; i < 100; ++i) {
    auto u = makeUUIDString();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace ob
