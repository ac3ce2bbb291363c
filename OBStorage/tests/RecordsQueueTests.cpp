#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/SlotDataRecords.h"
#include "OBStorage/Queue/BFSQueueItem.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"

namespace ob {
namespace {

using namespace std::chrono_literals;
Timestamp at(const char* text) { return *parseIso8601Seconds(text); }

Row rowOf(const RowValues& values) {
  Row row;
  for (const auto& [k, v] : values)
    if (!v.isNull()) row[k] = v;
  return row;
}

TEST(BFSQueueItemRow, StrictRequiredTolerantStatusAndProcessedTime) {
  const BFSQueueItem item{"q1", "p1", "dek-text", BFSQueueStatus::completed, at("2025-03-01T12:00:00Z"),
                          at("2025-03-01T12:05:00Z")};
  EXPECT_EQ(BFSQueueItem::fromDatabaseRow(rowOf(item.toDatabaseValues())), item);

  Row row = rowOf(item.toDatabaseValues());
  row["status"] = std::string("done");
  row["processed_time"] = std::string("2025-03-01T12:00:00.250Z");
  const auto tolerant = BFSQueueItem::fromDatabaseRow(row);
  EXPECT_EQ(tolerant.status, BFSQueueStatus::pending);
  EXPECT_FALSE(tolerant.processedTime.has_value());

  const std::pair<const char*, RowValue> invalid[] = {{"parent_dek", RowValue()},
                                                      {"created_time", std::string("2025-03-01T12:00:00.250Z")},
                                                      {"status", std::int64_t{1}},
                                                      {"id", RowValue()}};
  for (const auto& [column, value] : invalid) {
    Row bad = rowOf(item.toDatabaseValues());
    if (value.isNull()) bad.erase(column);
    else bad[column] = value;
    EXPECT_THROW(BFSQueueItem::fromDatabaseRow(bad), SQLCipherError) << column;
  }
}

TEST(BFSQueueItemRow, UpdateClearsProcessedTime) {
  ob::testing::TempFolder folder;
  auto repo = LiveSQLCipherRepository::open(folder.file("q.db"), ob::testing::fixedKey(5));
  repo->ensureTableExists<BFSQueueItem>();
  BFSQueueItem item{"q1", "p1", "k", BFSQueueStatus::completed, at("2025-03-01T12:00:00Z") + 400ms,
                    at("2025-03-01T12:05:00Z")};
  repo->create(item);
  item.processedTime.reset();
  item.status = BFSQueueStatus::pending;
  repo->update(item);
  const auto back = repo->get<BFSQueueItem>(std::string("q1"));
  EXPECT_FALSE(back->processedTime.has_value());
  EXPECT_EQ(back->createdTime, at("2025-03-01T12:00:00Z"));  // whole seconds
  EXPECT_EQ(BFSQueueItem::fromJson(item.toJson()), BFSQueueItem(item.id, item.parentId, item.parentDek, item.status,
                                                                 item.createdTime, std::nullopt));
}

TEST(ParentDecorationQueueItemRow, ActionsAreExact) {
  for (auto action : {ParentDecorationAction::add, ParentDecorationAction::remove}) {
    const ParentDecorationQueueItem item{"d1", "item", "parent", action};
    EXPECT_EQ(ParentDecorationQueueItem::fromDatabaseRow(rowOf(item.toDatabaseValues())), item);
    EXPECT_EQ(ParentDecorationQueueItem::fromJson(item.toJson()), item);
  }
  for (const char* action : {"add", "UPDATE"}) {
    Row row{{"id", "d"}, {"item_id", "i"}, {"parent_identifier", "p"}, {"action", action}};
    EXPECT_THROW(ParentDecorationQueueItem::fromDatabaseRow(row), SQLCipherError) << action;
  }
  EXPECT_THROW(ParentDecorationQueueItem::fromDatabaseRow({{"id", "d"}, {"item_id", "i"}, {"action", "ADD"}}),
               SQLCipherError);
  EXPECT_THROW(ParentDecorationQueueItem::fromJson(Json{{"id", "d"}, {"itemId", "i"}, {"parentIdentifier", "p"},
                                                        {"action", "add"}}),
               RecordCodingError);
}

TEST(SlotDataRecords, SchemaCreatesTheFiveTables) {
  ob::testing::TempFolder folder;
  auto repo = LiveSQLCipherRepository::open(folder.file("slot-data.db"), ob::testing::fixedKey(6));
  SlotDatabaseProvider::applySchema(slotDataRecordsSchema(), *repo);
  SlotDatabaseProvider::applySchema(slotDataRecordsSchema(), *repo);  // repeating changes nothing
  std::vector<std::string> tables;
  for (const auto& row : repo->executeRawSQL("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
    tables.push_back(*row.at("name").text());
  EXPECT_EQ(tables, (std::vector<std::string>{"chunk_metadata", "decoy_chunk", "file_manifest_conflict",
                                              "file_manifests", "parent_decoration_queue"}));
  // Two queue rows of one item stay apart.
  repo->create(ParentDecorationQueueItem{"a", "item", "p", ParentDecorationAction::add});
  repo->create(ParentDecorationQueueItem{"b", "item", "p", ParentDecorationAction::remove});
  EXPECT_EQ(repo->getAllWithWhere<ParentDecorationQueueItem>("item_id = ?", Bindings{"item"}).size(), 2u);
}

}  // namespace
}  // namespace ob

#include <unordered_set>

#include "OBStorage/Records/RecordHashes.h"

namespace ob {
namespace {

TEST(RecordsHashing, EqualRecordsHashEqually) {
  const BFSQueueItem a{"q", "p", "k", BFSQueueStatus::pending, Timestamp{}, std::nullopt};
  BFSQueueItem b = a;
  EXPECT_EQ(std::hash<BFSQueueItem>{}(a), std::hash<BFSQueueItem>{}(b));
  b.status = BFSQueueStatus::completed;
  std::unordered_set<BFSQueueItem> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  std::unordered_set<FileManifest> manifests{FileManifest{.id = "m", .fileName = std::string("a")},
                                             FileManifest{.id = "m", .fileName = std::string("b")}};
  EXPECT_EQ(manifests.size(), 1u);  // identity is the id
}

}  // namespace
}  // namespace ob
