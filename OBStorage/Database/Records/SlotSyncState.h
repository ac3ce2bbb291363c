#pragma once
// The one row of sync bookkeeping a slot data database holds (id "sync_state").
// Its reader reports its own errors: domain "SlotSyncState", -1 for a missing required
// column, -2 for a creation or update time that does not parse.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

struct SlotSyncState {
  static constexpr const char* singletonId = "sync_state";

  std::string id;
  bool pulledTree = false;
  std::optional<Timestamp> lastSyncTime;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;

  SlotSyncState withSyncCompleted() const;
  SlotSyncState withPulledTree(bool pulled) const;

  static std::string tableName() { return "slot_sync_state"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static SlotSyncState fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const SlotSyncState&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SlotSyncState& s);
void from_json(const nlohmann::ordered_json& j, SlotSyncState& s);

}  // namespace ob
