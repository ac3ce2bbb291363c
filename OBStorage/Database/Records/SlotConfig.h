#pragma once
// The settings record of one vault slot ("slot_config" in the slot's info database).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Status/SharedStatus.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

class SQLCipherRepositoryProtocol;

enum class SlotUnlockBehavior { openImmediately, nothing, asktoOpen };
std::string rawValue(SlotUnlockBehavior b);
std::optional<SlotUnlockBehavior> slotUnlockBehaviorFromRaw(std::string_view raw);

struct SlotConfig {
  std::string id;
  std::string name;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;
  std::string unlockMethod;
  std::string behaviorOnUnlock;
  std::int64_t timeToUnlock = 10;
  VaultSyncState syncState = VaultSyncState::offline;
  bool mounted = false;
  std::optional<std::string> vaultMongoId;

  static SlotConfig create(std::string id, std::string name, std::string unlockMethod, std::string behaviorOnUnlock,
                           std::int64_t timeToUnlock, VaultSyncState syncState);

  /// A copy; absent arguments keep their field, except the update time, which becomes now
  /// unless given. `vaultMongoId`: absent keeps, present-and-empty clears, text sets.
  struct Changes {
    std::optional<std::string> name;
    std::optional<Timestamp> createdTime;
    std::optional<Timestamp> lastUpdatedTime;
    std::optional<std::string> unlockMethod;
    std::optional<std::string> behaviorOnUnlock;
    std::optional<std::int64_t> timeToUnlock;
    std::optional<VaultSyncState> syncState;
    std::optional<bool> mounted;
    std::optional<std::optional<std::string>> vaultMongoId;
  };
  SlotConfig updated(const Changes& changes = {}) const;

  /// Changes in place without touching the update time.
  void updateSettings(const std::optional<std::string>& unlockMethod, const std::optional<SlotUnlockBehavior>& behavior,
                      const std::optional<std::int64_t>& timeToUnlock, const std::optional<VaultSyncState>& syncState);
  SlotUnlockBehavior getBehaviorOnUnlock() const;
  void setBehaviorOnUnlock(SlotUnlockBehavior behavior);

  bool isSyncEnabled() const { return syncState != VaultSyncState::offline; }
  bool isSyncing() const { return syncState == VaultSyncState::syncing; }
  bool isSynced() const { return syncState == VaultSyncState::ok; }

  static std::string tableName() { return "slot_config"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  /// id, name and created_time are required (`invalidData`); the rest fall back.
  static SlotConfig fromDatabaseRow(const DatabaseRow& row);
  /// Adds vault_mongo_id and last_updated_time to an older table; logs and swallows failures.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);

  bool operator==(const SlotConfig&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SlotConfig& c);
void from_json(const nlohmann::ordered_json& j, SlotConfig& c);

}  // namespace ob
