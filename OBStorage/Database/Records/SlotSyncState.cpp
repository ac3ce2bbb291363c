#include "OBStorage/Database/Records/SlotSyncState.h"

namespace ob {

SlotSyncState SlotSyncState::withSyncCompleted() const {
  SlotSyncState copy = *this;
  const auto now = currentTime();
  copy.pulledTree = true;
  copy.lastSyncTime = now;
  copy.lastUpdatedTime = now;
  return copy;
}

SlotSyncState SlotSyncState::withPulledTree(bool pulled) const {
  SlotSyncState copy = *this;
  copy.pulledTree = pulled;
  copy.lastUpdatedTime = currentTime();
  return copy;
}

std::vector<std::string> SlotSyncState::tableSchema() {
  return {"id TEXT PRIMARY KEY", "pulled_tree INTEGER NOT NULL DEFAULT 0", "last_sync_time TEXT",
          "created_time TEXT NOT NULL", "last_updated_time TEXT NOT NULL"};
}

DatabaseValues SlotSyncState::toDatabaseValues() const {
  DatabaseValues v{{"id", id},
                   {"pulled_tree", pulledTree ? 1 : 0},
                   {"created_time", iso8601String(createdTime)},
                   {"last_updated_time", iso8601String(lastUpdatedTime)}};
  // Left out when absent, so an update keeps the stored pull position.
  if (lastSyncTime) v["last_sync_time"] = iso8601FractionalString(*lastSyncTime);
  return v;
}

SlotSyncState SlotSyncState::fromDatabaseRow(const DatabaseRow& row) {
  const std::string* id = rowText(row, "id");
  const std::string* created = rowText(row, "created_time");
  const std::string* updated = rowText(row, "last_updated_time");
  if (!id || !created || !updated) throw RecordError("SlotSyncState", -1, "Missing required fields in database row");
  SlotSyncState s;
  s.id = *id;
  s.pulledTree = rowInteger(row, "pulled_tree").value_or(0) != 0;
  auto c = parseISO8601(*created);
  auto u = parseISO8601(*updated);
  if (!c || !u) throw RecordError("SlotSyncState", -2, "Invalid date format");
  s.createdTime = *c;
  s.lastUpdatedTime = *u;
  if (const std::string* last = rowText(row, "last_sync_time")) {
    s.lastSyncTime = parseISO8601Fractional(*last);
    if (!s.lastSyncTime) s.lastSyncTime = parseISO8601(*last);
  }
  return s;
}

void to_json(nlohmann::ordered_json& j, const SlotSyncState& s) {
  j = nlohmann::ordered_json{{"id", s.id}, {"pulled_tree", s.pulledTree}};
  putOptionalTimestamp(j, "last_sync_time", s.lastSyncTime);
  j["created_time"] = timestampJSON(s.createdTime);
  j["last_updated_time"] = timestampJSON(s.lastUpdatedTime);
}

void from_json(const nlohmann::ordered_json& j, SlotSyncState& s) {
  s.id = j.at("id").get<std::string>();
  s.pulledTree = j.at("pulled_tree").get<bool>();
  s.lastSyncTime = getOptionalTimestamp(j, "last_sync_time");
  s.createdTime = timestampFromJSON(j.at("created_time"));
  s.lastUpdatedTime = timestampFromJSON(j.at("last_updated_time"));
}

}  // namespace ob
