#include <gtest/gtest.h>

#include "OBFeatures/User/UserPin.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

TEST(UserPin, DigestCreateAndVerify) {
  // sha256sum of "1234" and of nothing.
  EXPECT_EQ(pinDigest("1234"), "03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4");
  EXPECT_EQ(pinDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const UserPin p = UserPin::create("u-1", "1234");
  EXPECT_EQ(p.id, "pin_u-1");
  EXPECT_TRUE(p.verifyPin("1234"));
  EXPECT_FALSE(p.verifyPin("1235"));
  UserPin upper = p.updated(std::string("03AC674216F3E15C761EE1A5E255F067953623C8B388B4459E13F978D7C846F4"));
  EXPECT_FALSE(upper.verifyPin("1234"));
  EXPECT_EQ(upper.createdTime, p.createdTime);
  UserPin zero = p;
  zero.createdByAccountId = 0;
  EXPECT_NE(zero, p);
  const UserPin fixed("pin_x", "x", p.pin, *parseIso8601Seconds("2025-01-01T00:00:00Z"),
                      *parseIso8601Seconds("2025-01-02T00:00:00Z"), 4);
  EXPECT_EQ(UserPin::fromJSON(fixed.toJSON()), fixed);

  UserPreference pref{"u-1", std::string("ws"), p.createdTime};
  const auto cleared = pref.updated(std::nullopt);
  EXPECT_FALSE(cleared.defaultWorkspaceId);
  EXPECT_EQ(cleared.toJSON().size(), 2u);
}

TEST(UserPin, RowsAndReaderRules) {
  const UserPin p("pin_u", "u", "abc", *parseIso8601Seconds("2025-03-01T08:15:30Z"),
                  *parseIso8601Seconds("2025-03-01T08:15:30Z"));
  DatabaseRow row = p.toDatabaseValues();
  EXPECT_TRUE(row.at("created_by_account_id").isNull());
  EXPECT_EQ(UserPin::fromDatabaseRow(row), p);
  row["created_by_account_id"] = DatabaseValue("7");
  EXPECT_FALSE(UserPin::fromDatabaseRow(row).createdByAccountId);
  row["last_updated_time"] = DatabaseValue("2025-03-01T08:15:30.250Z");
  EXPECT_THROW(UserPin::fromDatabaseRow(row), SQLCipherError);
  DatabaseRow pref = UserPreference{"u", std::nullopt, p.createdTime}.toDatabaseValues();
  EXPECT_FALSE(UserPreference::fromDatabaseRow(pref).defaultWorkspaceId);
  pref.erase("id");
  EXPECT_THROW(UserPreference::fromDatabaseRow(pref), SQLCipherError);
}

TEST(UserPin, LegacyRowsAreHashedOnce) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->ensureTableExists<UserPin>();
  const Timestamp t = *parseIso8601Seconds("2024-01-01T00:00:00Z");
  const std::string digest64(64, 'a');
  struct Row {
    const char* id;
    std::string pin;
    bool plain;
  };
  const std::vector<Row> rows = {{"a", "1234", true},          {"b", "7", true},
                                 {"c", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},  // four accented letters
                                 {"d", "12345", false},        {"e", "", false},
                                 {"f", digest64, false}};
  for (const auto& r : rows) repo->create(UserPin(r.id, std::string("user-") + r.id, r.pin, t, t, 3));
  CapturedLog log;
  UserPin::migrateToHashedPin(*repo);
  EXPECT_TRUE(log.contains("✅ [Migration] PIN migration complete - 3 records updated"));
  EXPECT_FALSE(log.contains("1234"));  // the PIN never reaches the log
  for (const auto& r : rows) {
    const auto back = repo->get<UserPin>(std::string(r.id));
    ASSERT_TRUE(back);
    if (r.plain) {
      EXPECT_EQ(back->pin, *pinDigest(r.pin)) << r.id;
      EXPECT_EQ(back->createdByAccountId, 3);
      EXPECT_EQ(back->createdTime, t);
      EXPECT_GT(back->lastUpdatedTime, t);
    } else {
      EXPECT_EQ(back->pin, r.pin) << r.id;
    }
  }
  CapturedLog again;
  UserPin::migrateToHashedPin(*repo);
  EXPECT_TRUE(again.contains("complete - 0 records updated"));

  // A failing update is logged and thrown; what was done stays done.
  repo->update(UserPin("a", "user-a", "9999", t, t));
  FailingRepository failing(*repo, "UPDATE");
  CapturedLog failed;
  EXPECT_ANY_THROW(UserPin::migrateToHashedPin(failing));
  EXPECT_TRUE(failed.contains("⚠️ [Migration] Error during PIN migration: "));
}
