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

// The engine's records and the manifest records share one codec; each family keeps reading
// and writing exactly its own forms, and neither overflows on a year a Timestamp cannot hold.
TEST(RecordCoding, SharedCodecKeepsEachFamilysFormsAndBoundsTheYear) {
  struct Case {
    const char* text;
    bool engineSeconds, engineFractional, recordSeconds, recordFractional;
  } cases[] = {
      {"2025-01-31T09:15:00Z", true, false, true, false},
      {"2025-01-31T09:15:00.5Z", false, true, false, true},
      {"2025-01-31T09:15:00.1234567891Z", false, true, false, false},  // ten digits
      {"2025-01-31T11:15:00+0200", false, false, true, false},        // offset without colon
      {"2025-01-31T09:14:60Z", false, false, true, false},            // leap second
      {"1012-01-01T00:00:00Z", false, false, false, false},
      {"9999-12-31T23:59:59.999Z", false, false, false, false},
      {"0000-01-01T00:00:00Z", false, false, false, false},
      {"1679-01-01T00:00:00Z", true, false, true, false},
      {"2261-01-01T00:00:00Z", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseISO8601(c.text).has_value(), c.engineSeconds);
    EXPECT_EQ(parseISO8601Fractional(c.text).has_value(), c.engineFractional);
    EXPECT_EQ(parseIso8601Seconds(c.text).has_value(), c.recordSeconds);
    EXPECT_EQ(parseIso8601Fractional(c.text).has_value(), c.recordFractional);
  }
  EXPECT_EQ(parseISO8601Fractional("2025-01-31T09:15:00.1234567891Z"),
            Timestamp(date::sys_days(date::year(2025) / 1 / 31) + 9h + 15min + 123456789ns));

  // Written forms: the same bytes as the date library's own, over the whole Timestamp range.
  std::vector<Timestamp> samples = {Timestamp::min(), Timestamp::max(), Timestamp{}, Timestamp{} - 1ns,
                                    Timestamp{} - 1500ms};
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    samples.push_back(Timestamp(Timestamp::duration(static_cast<std::int64_t>(x))));
  }
  for (const auto t : samples) {
    ASSERT_EQ(iso8601String(t), date::format("%FT%TZ", floor<seconds>(t)));
    ASSERT_EQ(iso8601FractionalString(t), date::format("%FT%TZ", floor<milliseconds>(t)));
  }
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
