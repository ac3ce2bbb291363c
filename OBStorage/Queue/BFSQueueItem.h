#pragma once
// An entry of a breadth-first work queue over parent items ("bfs_queue"): the parent, its
// data-encryption key as text, a status and the creation and processing times.

#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Records/RecordJson.h"
#include "OBStorage/Records/RecordRow.h"

namespace ob {

enum class BFSQueueStatus { pending, completed };

template <>
struct RawCases<BFSQueueStatus> {
  static constexpr std::array<std::pair<BFSQueueStatus, std::string_view>, 2> cases{
      {{BFSQueueStatus::pending, "pending"}, {BFSQueueStatus::completed, "completed"}}};
};

struct BFSQueueItem {
  std::string id{};
  std::string parentId{};
  std::string parentDek{};
  BFSQueueStatus status = BFSQueueStatus::pending;
  Timestamp createdTime{};
  std::optional<Timestamp> processedTime{};

  bool operator==(const BFSQueueItem&) const = default;

  static std::string tableName() { return "bfs_queue"; }
  static std::vector<std::string> tableSchema();
  /// An absent processed time is written as NULL, so an update clears a stored one.
  RowValues toDatabaseValues() const;
  static BFSQueueItem fromDatabaseRow(const Row& row);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static BFSQueueItem fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);
};

}  // namespace ob
