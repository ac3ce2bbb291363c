#include "OBStorage/Queue/BFSQueueItem.h"

namespace ob {

std::vector<std::string> BFSQueueItem::tableSchema() {
  return {"id TEXT PRIMARY KEY", "parent_id TEXT NOT NULL", "parent_dek TEXT NOT NULL",
          "status TEXT NOT NULL DEFAULT 'pending'", "created_time TEXT NOT NULL", "processed_time TEXT"};
}

RowValues BFSQueueItem::toDatabaseValues() const {
  return {{"id", id},
          {"parent_id", parentId},
          {"parent_dek", parentDek},
          {"status", std::string(rawValue(status))},
          {"created_time", iso8601Seconds(createdTime)},
          {"processed_time", secondsOrNull(processedTime)}};
}

BFSQueueItem BFSQueueItem::fromDatabaseRow(const Row& row) {
  BFSQueueItem item;
  item.id = rowRequiredText(row, "id");
  item.parentId = rowRequiredText(row, "parent_id");
  item.parentDek = rowRequiredText(row, "parent_dek");
  item.status = rowRequiredText(row, "status") == "completed" ? BFSQueueStatus::completed : BFSQueueStatus::pending;
  auto created = parseIso8601Seconds(rowRequiredText(row, "created_time"));
  if (!created) throwInvalidData();
  item.createdTime = *created;
  if (auto t = rowText(row, "processed_time")) item.processedTime = parseIso8601Seconds(*t);
  return item;
}

Json BFSQueueItem::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.put("parentId", parentId);
  w.put("parentDek", parentDek);
  w.putRaw("status", status);
  w.putDate("createdTime", createdTime);
  w.putDateIfPresent("processedTime", processedTime);
  return w.take();
}

BFSQueueItem BFSQueueItem::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "BFSQueueItem");
  return {r.text("id"), r.text("parentId"), r.text("parentDek"), r.rawEnum<BFSQueueStatus>("status"),
          r.date("createdTime"), r.optionalDate("processedTime")};
}

}  // namespace ob
