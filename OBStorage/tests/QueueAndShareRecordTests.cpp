#include <gtest/gtest.h>

#include <unordered_set>

#include "OBStorage/Database/Records/RecordHash.h"
#include "OBStorage/Database/Records/RotationQueueRecords.h"
#include "OBStorage/Database/Records/ShareRecord.h"
#include "RecordTestSupport.h"

namespace ob {
namespace {

using testing::at;
using testing::sqlErrorCode;
using Code = SQLCipherError::Code;
using RecordDatabaseTest = testing::RecordDatabaseTest;

// MARK: Rotation queue

TEST(RotationQueueRecord, FactoriesAndRetries) {
  auto root = RotationQueueItem::forRootDEK("v", "r", "e", "m", "raw");
  EXPECT_EQ(root.itemId, "root");
  EXPECT_EQ(root.itemType, RotationQueueItemType::rootDEK);
  EXPECT_EQ(root.queueOrder, 0);
  EXPECT_FALSE(root.encryptedDekByParent);
  EXPECT_NE(root.id, RotationQueueItem::forRootDEK("v", "r", "e", "m", "raw").id);

  auto item = RotationQueueItem::forFileManifest("v", "r", "manifest", "e", "m", "", std::nullopt, 7);
  EXPECT_EQ(item.queueOrder, 7);
  EXPECT_EQ(item.encryptedDekByParent, "");
  EXPECT_FALSE(item.withRetry("a").withRetry("b").isMaxRetriesExceeded());
  auto thrice = item.withRetry("a").withRetry("b").withRetry("c");
  EXPECT_TRUE(thrice.isMaxRetriesExceeded());
  EXPECT_EQ(thrice.lastError, "c");
  EXPECT_EQ(thrice.withStatus(RotationQueueItemStatus::failed).lastError, "c");
  EXPECT_EQ(thrice.withStatus(RotationQueueItemStatus::failed, "d").lastError, "d");
  EXPECT_EQ(item.withServerManifestId("srv").status, RotationQueueItemStatus::pending);

  auto dead = RotationDeadLetter::fromQueueItem(thrice, DeadLetterFailureReason::maxRetriesExceeded, "boom", 503);
  EXPECT_NE(dead.id, thrice.id);
  EXPECT_EQ(dead.originalQueueItemId, thrice.id);
  EXPECT_EQ(dead.attemptCount, 3);
  EXPECT_TRUE(dead.isRetryable());
  dead.failureReason = DeadLetterFailureReason::authenticationFailed;
  EXPECT_FALSE(dead.isRetryable());
}

TEST_F(RecordDatabaseTest, RotationQueueRowsRoundTripAndReadTolerantly) {
  repo->ensureTableExists<RotationQueueItem>();
  repo->ensureTableExists<RotationDeadLetter>();
  auto item = RotationQueueItem::forFileManifest("v", "r", "m1", "e", "k", "p", std::nullopt, 2);
  item.createdTime = item.lastUpdatedTime = at("2025-02-02T02:02:02Z");
  repo->create(item);
  EXPECT_EQ(repo->get<RotationQueueItem>(item.id), item);
  auto stored = repo->executeRawSQL("SELECT server_manifest_id FROM rotation_queue");
  EXPECT_EQ(stored[0].count("server_manifest_id"), 0u);  // absent stores NULL

  const DatabaseRow base{{"id", "q"},        {"vault_id", "v"}, {"rotation_id", "r"},
                         {"item_type", "x"}, {"item_id", "i"},  {"status", "x"},
                         {"created_time", "2025-01-02T03:04:05.678Z"}, {"last_updated_time", "2025-01-02T03:04:05Z"}};
  auto q = RotationQueueItem::fromDatabaseRow(base);
  EXPECT_EQ(q.itemType, RotationQueueItemType::fileManifest);
  EXPECT_EQ(q.status, RotationQueueItemStatus::pending);
  EXPECT_GT(q.createdTime, at("2026-01-01T00:00:00Z"));
  EXPECT_EQ(q.queueOrder, 0);
  EXPECT_EQ(q.retryCount, 0);
  DatabaseRow upper = base;
  upper["item_type"] = "ROOT_DEK";
  EXPECT_EQ(RotationQueueItem::fromDatabaseRow(upper).itemType, RotationQueueItemType::fileManifest);
  for (const auto& [column, value] : base) {
    DatabaseRow row = base;
    row.erase(column);
    EXPECT_EQ(sqlErrorCode([&] { RotationQueueItem::fromDatabaseRow(row); }), Code::invalidData) << column;
  }

  auto dead = RotationDeadLetter::fromQueueItem(item, DeadLetterFailureReason::serverError, std::nullopt, std::nullopt);
  dead.createdTime = at("2025-02-02T02:02:02Z");
  repo->create(dead);
  EXPECT_EQ(repo->get<RotationDeadLetter>(dead.id), dead);
  DatabaseRow deadRow = dead.toDatabaseValues();
  deadRow["failure_reason"] = "gremlins";
  deadRow.erase("attempt_count");
  auto read = RotationDeadLetter::fromDatabaseRow(deadRow);
  EXPECT_EQ(read.failureReason, DeadLetterFailureReason::unknown);
  EXPECT_EQ(read.attemptCount, 0);
}

TEST(RotationQueueRecord, JSONUsesFieldNamesAndOmitsAbsentValues) {
  auto item = RotationQueueItem::forRootDEK("v", "r", "e", "m", "raw");
  item.createdTime = item.lastUpdatedTime = at("2025-02-02T02:02:02Z");
  nlohmann::ordered_json j = item;
  EXPECT_EQ(j.at("encryptedDEK"), "e");
  EXPECT_EQ(j.at("itemType"), "root_dek");
  EXPECT_FALSE(j.contains("serverManifestId"));
  EXPECT_FALSE(j.contains("encryptedDekByParent"));
  EXPECT_EQ(j.get<RotationQueueItem>(), item);
  j["status"] = "bogus";
  EXPECT_ANY_THROW(j.get<RotationQueueItem>());
}

// MARK: Share record

ShareRecord share() {
  return ShareRecord("s", "vault", std::nullopt, "file", "Name", true, false, "me", std::nullopt, "dek",
                     at("2025-05-05T05:05:05Z"), at("2025-05-06T05:05:05Z"), std::nullopt, false);
}

TEST_F(RecordDatabaseTest, ShareRecordRowsAndFlags) {
  repo->ensureTableExists<ShareRecord>();
  repo->create(share());
  auto raw = repo->executeRawSQL("SELECT is_file_owner, is_share_point FROM share_records");
  EXPECT_EQ(*raw[0]["is_file_owner"].integer(), 1);
  EXPECT_EQ(*raw[0]["is_share_point"].integer(), 0);
  EXPECT_EQ(repo->get<ShareRecord>("s"), share());

  DatabaseRow row = share().toDatabaseValues();
  row["is_file_owner"] = 2;
  row.erase("created_by_system");
  row.erase("vault_id");
  auto read = ShareRecord::fromDatabaseRow(row);
  EXPECT_FALSE(read.isFileOwner);
  EXPECT_FALSE(read.createdBySystem);
  EXPECT_FALSE(read.vaultId);
  row.erase("id");
  EXPECT_EQ(sqlErrorCode([&] { ShareRecord::fromDatabaseRow(row); }), Code::invalidData);
}

TEST(ShareRecordValue, UpdatedAndBaseEntity) {
  auto s = share();
  auto same = s.updated();
  EXPECT_GT(same.lastUpdatedTime, s.lastUpdatedTime);
  same.lastUpdatedTime = s.lastUpdatedTime;
  EXPECT_EQ(same, s);
  ShareRecord::Changes notOwner;
  notOwner.isFileOwner = false;
  auto changed = s.updated(notOwner);
  EXPECT_FALSE(changed.isFileOwner);
  EXPECT_EQ(changed.nameRaw, "Name");

  static_assert(BaseEntity<ShareRecord>);
  struct Plain {
    std::string id;
    Timestamp createdTime, lastUpdatedTime;
    std::optional<std::int64_t> createdByAccountId;
  };
  static_assert(BaseEntity<Plain>);
  EXPECT_FALSE(createdBySystem(Plain{}));
  s.createdBySystem = true;
  EXPECT_TRUE(createdBySystem(s));
}

TEST(ShareRecordValue, JSONRequiresTheFlags) {
  nlohmann::ordered_json j = share();
  EXPECT_FALSE(j.contains("userId"));
  EXPECT_EQ(j.get<ShareRecord>(), share());
  j.erase("vaultId");
  j.erase("createdByAccountId");
  EXPECT_FALSE(j.get<ShareRecord>().vaultId);
  j.erase("createdBySystem");
  EXPECT_ANY_THROW(j.get<ShareRecord>());
}

TEST(ShareRecordValue, HashFollowsEquality) {
  std::unordered_set<ShareRecord> set{share(), share()};
  EXPECT_EQ(set.size(), 1u);
  auto other = share();
  other.encryptedDek = std::nullopt;
  set.insert(other);
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace ob
