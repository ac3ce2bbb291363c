#include "OBStorage/Database/Records/SlotConfig.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {

std::string rawValue(SlotUnlockBehavior b) {
  switch (b) {
    case SlotUnlockBehavior::openImmediately: return "open_immediately";
    case SlotUnlockBehavior::nothing: return "nothing";
    case SlotUnlockBehavior::asktoOpen: return "ask_to_open";
  }
  return "ask_to_open";
}

std::optional<SlotUnlockBehavior> slotUnlockBehaviorFromRaw(std::string_view raw) {
  if (raw == "open_immediately") return SlotUnlockBehavior::openImmediately;
  if (raw == "nothing") return SlotUnlockBehavior::nothing;
  if (raw == "ask_to_open") return SlotUnlockBehavior::asktoOpen;
  return std::nullopt;
}

SlotConfig SlotConfig::create(std::string id, std::string name, std::string unlockMethod,
                              std::string behaviorOnUnlock, std::int64_t timeToUnlock, VaultSyncState syncState) {
  const auto now = currentTime();
  return SlotConfig{std::move(id), std::move(name), now, now, std::move(unlockMethod), std::move(behaviorOnUnlock),
                    timeToUnlock, syncState, false, std::nullopt};
}

SlotConfig SlotConfig::updated(const Changes& c) const {
  SlotConfig copy = *this;
  if (c.name) copy.name = *c.name;
  if (c.createdTime) copy.createdTime = *c.createdTime;
  copy.lastUpdatedTime = c.lastUpdatedTime ? *c.lastUpdatedTime : currentTime();
  if (c.unlockMethod) copy.unlockMethod = *c.unlockMethod;
  if (c.behaviorOnUnlock) copy.behaviorOnUnlock = *c.behaviorOnUnlock;
  if (c.timeToUnlock) copy.timeToUnlock = *c.timeToUnlock;
  if (c.syncState) copy.syncState = *c.syncState;
  if (c.mounted) copy.mounted = *c.mounted;
  if (c.vaultMongoId) {
    const auto& v = *c.vaultMongoId;
    copy.vaultMongoId = (v && !v->empty()) ? v : std::nullopt;
  }
  return copy;
}

void SlotConfig::updateSettings(const std::optional<std::string>& method, const std::optional<SlotUnlockBehavior>& b,
                                const std::optional<std::int64_t>& time, const std::optional<VaultSyncState>& state) {
  if (method) unlockMethod = *method;
  if (b) behaviorOnUnlock = rawValue(*b);
  if (time) timeToUnlock = *time;
  if (state) syncState = *state;
}

SlotUnlockBehavior SlotConfig::getBehaviorOnUnlock() const {
  return slotUnlockBehaviorFromRaw(behaviorOnUnlock).value_or(SlotUnlockBehavior::asktoOpen);
}

void SlotConfig::setBehaviorOnUnlock(SlotUnlockBehavior b) { behaviorOnUnlock = rawValue(b); }

std::vector<std::string> SlotConfig::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "name TEXT NOT NULL",
          "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL",
          "unlock_method TEXT NOT NULL DEFAULT 'PASSWORD'",
          "behavior_on_unlock TEXT NOT NULL DEFAULT 'ask_to_open'",
          "time_to_unlock INTEGER NOT NULL DEFAULT 10",
          "sync_state INTEGER NOT NULL DEFAULT 0",
          "mounted BOOL DEFAULT 0",
          "vault_mongo_id TEXT"};
}

DatabaseValues SlotConfig::toDatabaseValues() const {
  return {{"id", id},
          {"name", name},
          {"created_time", iso8601String(createdTime)},
          {"last_updated_time", iso8601String(lastUpdatedTime)},
          {"unlock_method", unlockMethod},
          {"behavior_on_unlock", behaviorOnUnlock},
          {"time_to_unlock", timeToUnlock},
          {"sync_state", std::string(rawValue(syncState))},
          {"mounted", mounted},
          {"vault_mongo_id", vaultMongoId}};
}

SlotConfig SlotConfig::fromDatabaseRow(const DatabaseRow& row) {
  using Code = SQLCipherError::Code;
  const std::string* id = rowText(row, "id");
  if (!id) throw SQLCipherError(Code::invalidData);
  const std::string* name = rowText(row, "name");
  if (!name) throw SQLCipherError(Code::invalidData);
  const std::string* createdText = rowText(row, "created_time");
  if (!createdText) throw SQLCipherError(Code::invalidData);
  auto created = parseISO8601(*createdText);
  if (!created) throw SQLCipherError(Code::invalidData);

  SlotConfig c;
  c.id = *id;
  c.name = *name;
  c.createdTime = *created;
  const std::string* updatedText = rowText(row, "last_updated_time");
  auto updated = updatedText ? parseISO8601(*updatedText) : std::nullopt;
  c.lastUpdatedTime = updated.value_or(*created);
  const std::string* method = rowText(row, "unlock_method");
  c.unlockMethod = method ? *method : "password";
  const std::string* behavior = rowText(row, "behavior_on_unlock");
  c.behaviorOnUnlock = behavior ? *behavior : "ask_to_open";
  c.timeToUnlock = rowInteger(row, "time_to_unlock").value_or(10);
  const std::string* state = rowText(row, "sync_state");
  c.syncState = fromRawValue<VaultSyncState>(state ? *state : "OFFLINE").value_or(VaultSyncState::offline);
  if (auto it = row.find("mounted"); it != row.end()) {
    if (it->second.integer()) c.mounted = *it->second.integer() != 0;
    else if (it->second.boolean()) c.mounted = *it->second.boolean();
  }
  if (const std::string* mongo = rowText(row, "vault_mongo_id")) c.vaultMongoId = *mongo;
  return c;
}

void SlotConfig::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository);
  if (!live) return;
  const AppLogCategory category(AppLogCategory::database);
  try {
    auto& manager = live->sqlCipherManager();
    auto rows = manager.executeQuery("PRAGMA table_info(slot_config)");
    auto has = [&](const char* column) {
      for (const auto& r : rows)
        if (const std::string* n = rowText(r, "name"); n && *n == column) return true;
      return false;
    };
    if (!has("vault_mongo_id")) {
      manager.executeQuery("ALTER TABLE slot_config ADD COLUMN vault_mongo_id TEXT");
      OB_LOG_INFO(category, "✅ Added 'vault_mongo_id' column to slot_config table");
    }
    if (!has("last_updated_time")) {
      manager.executeQuery("ALTER TABLE " + tableName() + " ADD COLUMN last_updated_time TEXT NOT NULL DEFAULT ''");
      manager.executeQuery("UPDATE " + tableName() + " SET last_updated_time = created_time WHERE last_updated_time = ''");
      OB_LOG_INFO(category, "✅ Added 'last_updated_time' column to slot_config table");
    }
  } catch (const std::exception& e) {
    OB_LOG_INFO(category, std::string("⚠️ Could not check/add vault_mongo_id column: ") + e.what());
  }
}

void to_json(nlohmann::ordered_json& j, const SlotConfig& c) {
  j = nlohmann::ordered_json{{"id", c.id},
                     {"name", c.name},
                     {"createdTime", timestampJSON(c.createdTime)},
                     {"lastUpdatedTime", timestampJSON(c.lastUpdatedTime)},
                     {"unlockMethod", c.unlockMethod},
                     {"behaviorOnUnlock", c.behaviorOnUnlock},
                     {"timeToUnlock", c.timeToUnlock},
                     {"syncState", std::string(rawValue(c.syncState))},
                     {"mounted", c.mounted}};
  putOptional(j, "vaultMongoId", c.vaultMongoId);
}

void from_json(const nlohmann::ordered_json& j, SlotConfig& c) {
  c.id = j.at("id").get<std::string>();
  c.name = j.at("name").get<std::string>();
  c.createdTime = timestampFromJSON(j.at("createdTime"));
  c.lastUpdatedTime = timestampFromJSON(j.at("lastUpdatedTime"));
  c.unlockMethod = j.at("unlockMethod").get<std::string>();
  c.behaviorOnUnlock = j.at("behaviorOnUnlock").get<std::string>();
  c.timeToUnlock = j.at("timeToUnlock").get<std::int64_t>();
  auto state = fromRawValue<VaultSyncState>(j.at("syncState").get<std::string>());
  if (!state) throw std::invalid_argument("unknown sync state");
  c.syncState = *state;
  c.mounted = j.at("mounted").get<bool>();
  c.vaultMongoId = getOptional<std::string>(j, "vaultMongoId");
}

}  // namespace ob
