#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Records/RotationQueueRecords.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {
namespace {

RotationQueueItem failingItem() {
  RotationQueueItem item{};
  item.id = "Q1";
  item.rotationId = "r1";
  item.itemType = RotationQueueItemType::fileManifest;
  item.itemId = "m1";
  item.status = RotationQueueItemStatus::failed;
  item.vaultId = "v1";
  item.encryptedDEK = "enc";
  item.mlKemCiphertext = "ct";
  item.encryptedDekByParent = "byParent";
  item.dekRaw = "RAW-DEK";
  item.retryCount = 3;
  item.createdTime = item.lastUpdatedTime = std::chrono::system_clock::now();
  return item;
}

TEST(RecordsDeadLetter, MadeFromAQueueItemWithoutTheRawKey) {
  const auto item = failingItem();
  const auto letter = RotationDeadLetter::fromQueueItem(item, DeadLetterFailureReason::maxRetriesExceeded,
                                                        std::string("timeout"), 503);
  EXPECT_NE(letter.id, item.id);
  EXPECT_EQ(letter.originalQueueItemId, "Q1");
  EXPECT_EQ(letter.attemptCount, 3);
  EXPECT_EQ(letter.encryptedDekByParent, "byParent");
  const auto values = letter.toDatabaseValues();
  EXPECT_EQ(values.size(), 13u);
  for (const auto& [column, value] : values) EXPECT_NE(value, DatabaseValue("RAW-DEK")) << column;

  for (auto reason : {DeadLetterFailureReason::maxRetriesExceeded, DeadLetterFailureReason::serverError}) {
    auto l = letter;
    l.failureReason = reason;
    EXPECT_TRUE(l.isRetryable());
  }
  for (auto reason : {DeadLetterFailureReason::authenticationFailed, DeadLetterFailureReason::invalidData,
                      DeadLetterFailureReason::unknown}) {
    auto l = letter;
    l.failureReason = reason;
    EXPECT_FALSE(l.isRetryable());
  }
}

TEST(RecordsDeadLetter, JsonKeysFollowTheFieldOrder) {
  auto letter = RotationDeadLetter::fromQueueItem(failingItem(), DeadLetterFailureReason::serverError,
                                                  std::string("boom"), 502);
  letter.createdTime = std::chrono::sys_seconds{std::chrono::seconds{1735689600}};  // JSON keeps milliseconds
  const nlohmann::ordered_json j = letter;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "rotationId", "originalQueueItemId", "itemType", "itemId",
                                            "failureReason", "errorMessage", "httpStatusCode", "attemptCount",
                                            "encryptedDEK", "mlKemCiphertext", "encryptedDekByParent", "createdTime"}));
  EXPECT_EQ(j.get<RotationDeadLetter>(), letter);
}

TEST(RecordsDeadLetter, TolerantAndStrictRows) {
  ob::testing::TempFolder folder;
  auto repo = LiveSQLCipherRepository::open(folder.file("rotation.db"), ob::testing::fixedKey(8));
  repo->ensureTableExists<RotationDeadLetter>();
  repo->create(RotationDeadLetter::fromQueueItem(failingItem(), DeadLetterFailureReason::serverError, std::nullopt,
                                                 std::nullopt));
  repo->executeSQL(
      "INSERT INTO rotation_dead_letter (id, rotation_id, original_queue_item_id, item_type, item_id, failure_reason, "
      "attempt_count, http_status_code, created_time) VALUES ('x', 'r', 'q', 'ROOT_DEK', 'i', 'timeout', 2, 'abc', "
      "'yesterday')");
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  auto all = repo->getAll<RotationDeadLetter>();
  ASSERT_EQ(all.size(), 2u);
  const auto& odd = all[0].id == "x" ? all[0] : all[1];
  const auto& plain = all[0].id == "x" ? all[1] : all[0];
  EXPECT_EQ(odd.itemType, RotationQueueItemType::fileManifest);
  EXPECT_EQ(odd.failureReason, DeadLetterFailureReason::unknown);
  EXPECT_FALSE(odd.httpStatusCode.has_value());
  EXPECT_GE(odd.createdTime, before);
  EXPECT_FALSE(plain.errorMessage.has_value());
  EXPECT_FALSE(plain.httpStatusCode.has_value());

  DatabaseRow missing{{"id", "x"}, {"rotation_id", "r"}, {"original_queue_item_id", "q"}, {"item_type", "root_dek"},
                      {"item_id", "i"}, {"failure_reason", "unknown"}};
  EXPECT_THROW(RotationDeadLetter::fromDatabaseRow(missing), SQLCipherError);
  missing["created_time"] = std::int64_t{5};
  EXPECT_THROW(RotationDeadLetter::fromDatabaseRow(missing), SQLCipherError);
  missing["created_time"] = "2025-01-01T00:00:00Z";
  const auto ok = RotationDeadLetter::fromDatabaseRow(missing);
  EXPECT_EQ(ok.itemType, RotationQueueItemType::rootDEK);
  EXPECT_EQ(ok.attemptCount, 0);
}

}  // namespace
}  // namespace ob
