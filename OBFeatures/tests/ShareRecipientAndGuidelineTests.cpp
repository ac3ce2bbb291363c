#include <gtest/gtest.h>

#include "OBFeatures/User/Guideline.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;
using Json = nlohmann::json;

TEST(ShareRecipientRecord, RowsPinsAndMigration) {
  const Timestamp t = *parseIso8601Seconds("2025-04-05T06:07:08Z");
  const ShareRecipientRecord plain("ws", "u", "u@x", t);
  EXPECT_EQ(plain.id, "ws:u");
  DatabaseRow row = plain.toDatabaseValues();
  for (const char* c : {"key_version", "signing_public_key", "pinned_time", "status"}) EXPECT_TRUE(row.at(c).isNull());
  EXPECT_EQ(ShareRecipientRecord::fromDatabaseRow(row), plain);
  row["id"] = DatabaseValue("something else");
  EXPECT_EQ(ShareRecipientRecord::fromDatabaseRow(row).id, "ws:u");
  row["last_shared_time"] = DatabaseValue("not a date");
  EXPECT_LT(ShareRecipientRecord::fromDatabaseRow(row).lastSharedTime, t);  // the distant past
  row.erase("email");
  EXPECT_THROW(ShareRecipientRecord::fromDatabaseRow(row), SQLCipherError);

  const std::string key(64, 'a');
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> storedStatus;
    bool tentative;
  };
  for (const auto& c : std::vector<Case>{{key, "TRUST", false},
                                         {key, "TRUST_TMP", true},
                                         {key, std::nullopt, true},
                                         {key, "trust", true},  // unknown: asks again
                                         {std::string(), "TRUST_TMP", false}}) {
    DatabaseRow r = ShareRecipientRecord("ws", "u", "e", t, "kv", c.key).toDatabaseValues();
    r["status"] = c.storedStatus ? DatabaseValue(*c.storedStatus) : DatabaseValue();
    EXPECT_EQ(ShareRecipientRecord::fromDatabaseRow(r).isTentativePin(), c.tentative)
        << c.storedStatus.value_or("(none)");
  }
  EXPECT_EQ(ShareRecipientRecord("w", "u", "e", t, std::nullopt, key).signingPublicKeyData()->size(), 32u);

  EXPECT_EQ(ShareRecipientRecord::currentWorkspaceId(), "");
  ShareRecipientRecord::setCurrentWorkspaceIdProvider([] { return std::string("primary"); });
  EXPECT_EQ(ShareRecipientRecord::currentWorkspaceId(), "primary");
  ShareRecipientRecord::setCurrentWorkspaceIdProvider(nullptr);

  TempFolder dir;
  auto repo = openRepo(dir);
  EXPECT_THROW(ShareRecipientRecord::migrateTableIfNeeded(*repo), SQLCipherError);  // no table yet
  repo->executeSQL("CREATE TABLE shared_recipients (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, user_id TEXT "
                   "NOT NULL, email TEXT NOT NULL, last_shared_time TEXT NOT NULL)");
  CapturedLog log;
  ShareRecipientRecord::migrateTableIfNeeded(*repo);
  EXPECT_EQ(columns(*repo, "shared_recipients"),
            (std::vector<std::string>{"id", "workspace_id", "user_id", "email", "last_shared_time", "key_version",
                                      "signing_public_key", "pinned_time", "status"}));
  EXPECT_TRUE(log.contains("✅ Added 'status' column to shared_recipients table"));
  CapturedLog again;
  ShareRecipientRecord::migrateTableIfNeeded(*repo);
  EXPECT_TRUE(again.lines.empty());
}

TEST(Guideline, Replies) {
  EXPECT_EQ(MyGuidelineCompleteRequest{std::string(GuidelineType(GuidelineType::quickStart).rawValue())}.toJSON().dump(),
            R"({"guideline_type":"Quickstart"})");
  EXPECT_FALSE(GuidelineType::fromRaw("quickstart"));
  const auto two = MyGuidelineCompleteResponse::fromJSON(
      Json::parse(R"({"status":"OK","data":[{"id":"a","completed_guidelines":[]},{"id":"b"}]})"));
  EXPECT_TRUE(two.isSuccess());
  EXPECT_EQ(two.userSetting()->settingId, "a");
  EXPECT_FALSE(MyGuidelineCompleteResponse::fromJSON(Json::parse(R"({"status":"ok","message":"m"})")).isSuccess());
  EXPECT_THROW(MyGuidelineCompleteResponse::fromJSON(Json::parse(R"({"message":"m"})")), std::invalid_argument);
  EXPECT_THROW(MyGuidelineCompleteResponse::fromJSON(Json::parse(R"({"status":"OK","data":[{"id":1}]})")),
               std::invalid_argument);
  EXPECT_FALSE(MyGuidelineCompleteResponse::fromJSON(Json::parse(R"({"status":"OK","data":[]})")).userSetting());
}
