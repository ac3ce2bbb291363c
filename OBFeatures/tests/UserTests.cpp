#include <gtest/gtest.h>

#include "OBFeatures/User/User.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {
Timestamp at(const char* iso) { return *parseIso8601Fractional(iso); }
}  // namespace

TEST(WorkspaceRow, RoundTripAndReaderRules) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->ensureTableExists<Workspace>();
  Workspace w("w1", "One", std::string("org"), std::nullopt, std::string("active"), {WorkspaceFeature::omBasic}, true,
              at("2025-01-02T03:04:05.678Z"), at("2025-01-03T03:04:05.5Z"));
  w.createdByAccountId = 5;
  repo->create(w);
  const auto back = repo->get<Workspace>(std::string("w1"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isDefault);
  EXPECT_TRUE(back->features.empty());
  EXPECT_FALSE(back->createdByAccountId);
  EXPECT_FALSE(back->workspaceCode);
  EXPECT_EQ(back->createdTime, wholeSeconds(w.createdTime));

  DatabaseRow row = w.toDatabaseValues();
  EXPECT_EQ(*row["is_default"].integer(), 1);
  row["is_default"] = DatabaseValue(2);
  EXPECT_FALSE(Workspace::fromDatabaseRow(row).isDefault);
  for (const char* bad : {"2025-01-02T03:04:05.5Z", "2025-01-02T03:04:05", "yesterday"}) {
    DatabaseRow r = w.toDatabaseValues();
    r["created_time"] = DatabaseValue(bad);
    EXPECT_THROW(Workspace::fromDatabaseRow(r), SQLCipherError) << bad;
  }
  EXPECT_EQ(Workspace::dummyWorkspaces().size(), 4u);
  EXPECT_TRUE(Workspace::dummyWorkspace().isDefault);
}

TEST(UserRow, RoundTripWorkspacesAndPanicTime) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->ensureTableExists<User>();
  User none("u0", "Nobody", std::nullopt, std::nullopt, std::nullopt, {}, at("2025-01-01T00:00:00.9Z"),
            at("2025-01-01T00:00:01.1Z"));
  EXPECT_TRUE(none.toDatabaseValues().at("workspaces_json").isNull());
  repo->create(none);
  const auto noneBack = repo->get<User>(std::string("u0"));
  ASSERT_TRUE(noneBack);
  EXPECT_TRUE(noneBack->workspaces.empty());
  EXPECT_EQ(noneBack->createdTime, wholeSeconds(none.createdTime));

  User u = User::dummyUser();
  u.lastPanicTime = User::panicTimeString(at("2025-05-06T07:08:09.123Z"));
  u.createdTime = wholeSeconds(u.createdTime);
  u.lastUpdatedTime = wholeSeconds(u.lastUpdatedTime);
  for (auto& w : u.workspaces) {  // dates inside the JSON are seconds since 2001: whole ones round-trip exactly
    w.createdTime = wholeSeconds(w.createdTime);
    w.lastUpdatedTime = wholeSeconds(w.lastUpdatedTime);
  }
  repo->create(u);
  const auto back = repo->get<User>(u.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, u);
  EXPECT_EQ(u.lastPanicTime, "2025-05-06T07:08:09.123Z");
  EXPECT_EQ(back->lastPanicDate(), at("2025-05-06T07:08:09.123Z"));
  User whole = u;
  whole.lastPanicTime = "2025-05-06T07:08:09Z";
  EXPECT_TRUE(whole.lastPanicDate());
  whole.lastPanicTime = "May 6";
  EXPECT_FALSE(whole.lastPanicDate());

  // Unreadable workspaces: the user without them and one line; unwritable ones: no row at all.
  DatabaseRow row = u.toDatabaseValues();
  row["workspaces_json"] = DatabaseValue("{not json");
  CapturedLog log;
  EXPECT_TRUE(User::fromDatabaseRow(row).workspaces.empty());
  EXPECT_TRUE(log.contains("❌ Failed to decode workspaces: "));
  User badText = u;
  badText.workspaces.front().name = "\xFF\xFE";
  EXPECT_THROW(repo->update(badText), SQLCipherError);
  EXPECT_EQ(repo->get<User>(u.id)->workspaces.front().name, u.workspaces.front().name);

  User withAccount = u;
  withAccount.createdByAccountId = 1;
  EXPECT_NE(withAccount, u);
  EXPECT_EQ(u.updated(u.workspaces).createdTime, u.createdTime);
}

TEST(UserRow, ColumnMigration) {
  TempFolder dir;
  auto repo = openRepo(dir);
  repo->executeSQL("CREATE TABLE users (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT, username TEXT, "
                   "workspaces_json TEXT, created_time TEXT NOT NULL, last_updated_time TEXT NOT NULL)");
  repo->executeSQL("INSERT INTO users (id, name, created_time, last_updated_time) VALUES "
                   "('u1','Old','2024-01-01T00:00:00Z','2024-01-01T00:00:00Z')");
  CapturedLog log;
  FailingRepository failing(*repo, "last_panic_time");
  User::runColumnMigration(failing);
  EXPECT_EQ(columns(*repo, "users").size(), 8u);  // picture first, then the failure
  EXPECT_TRUE(log.contains("⚠️ Could not check/add columns to users table: "));
  User::migrateTableIfNeeded(*repo);
  EXPECT_EQ(columns(*repo, "users").size(), 9u);
  EXPECT_EQ(repo->get<User>(std::string("u1"))->name, "Old");
}
