#pragma once
// A queued change of the sync badges of an item's parent folders
// ("parent_decoration_queue"), kept so the work outlasts a lock or a restart. Rows are read
// strictly: an unknown action is invalid data.

#include <string>
#include <vector>

#include "OBStorage/Records/RecordJson.h"
#include "OBStorage/Records/RecordRow.h"

namespace ob {

enum class ParentDecorationAction { add, remove };

template <>
struct RawCases<ParentDecorationAction> {
  static constexpr std::array<std::pair<ParentDecorationAction, std::string_view>, 2> cases{
      {{ParentDecorationAction::add, "ADD"}, {ParentDecorationAction::remove, "REMOVE"}}};
};

struct ParentDecorationQueueItem {
  std::string id{};
  std::string itemId{};
  std::string parentIdentifier{};
  ParentDecorationAction action = ParentDecorationAction::add;

  bool operator==(const ParentDecorationQueueItem&) const = default;

  static std::string tableName() { return "parent_decoration_queue"; }
  static std::vector<std::string> tableSchema() {
    return {"id TEXT PRIMARY KEY", "item_id TEXT NOT NULL", "parent_identifier TEXT NOT NULL", "action TEXT NOT NULL"};
  }
  RowValues toDatabaseValues() const {
    return {{"id", id}, {"item_id", itemId}, {"parent_identifier", parentIdentifier},
            {"action", std::string(rawValue(action))}};
  }
  static ParentDecorationQueueItem fromDatabaseRow(const Row& row) {
    ParentDecorationQueueItem item;
    item.id = rowRequiredText(row, "id");
    item.itemId = rowRequiredText(row, "item_id");
    item.parentIdentifier = rowRequiredText(row, "parent_identifier");
    auto action = fromRaw<ParentDecorationAction>(rowRequiredText(row, "action"));
    if (!action) throwInvalidData();
    item.action = *action;
    return item;
  }

  Json toJson() const {
    JsonObjectWriter w(DateCoding::secondsSinceReferenceDate);
    w.put("id", id);
    w.put("itemId", itemId);
    w.put("parentIdentifier", parentIdentifier);
    w.putRaw("action", action);
    return w.take();
  }
  static ParentDecorationQueueItem fromJson(const Json& json) {
    JsonObjectReader r(json, DateCoding::secondsSinceReferenceDate, "ParentDecorationQueueItem");
    return {r.text("id"), r.text("itemId"), r.text("parentIdentifier"), r.rawEnum<ParentDecorationAction>("action")};
  }
};

}  // namespace ob
