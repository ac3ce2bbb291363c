#include "OBFeatures/User/VaultConfig.h"

#include <algorithm>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/FormatUtils.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/Workspace.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::features {

using Json = nlohmann::json;

// MARK: - VaultConfigType

std::optional<VaultConfigType> VaultConfigType::fromRaw(std::string_view raw) {
  if (raw == "DRIVE") return drive;
  if (raw == "VAULT") return vault;
  if (raw == "NOTE") return note;
  return std::nullopt;
}

const std::vector<VaultConfigType>& VaultConfigType::allCases() {
  static const std::vector<VaultConfigType> all = {drive, vault, note};
  return all;
}

std::string_view VaultConfigType::rawValue() const {
  switch (value_) {
    case drive: return "DRIVE";
    case vault: return "VAULT";
    case note: return "NOTE";
  }
  return "VAULT";
}

// MARK: - Record

VaultConfig::VaultConfig(std::string id_, std::string name_, std::string path_, std::string workspaceId_,
                         Timestamp createdTime_, Timestamp lastUpdatedTime_, Timestamp aliveTime_,
                         std::optional<std::int64_t> createdByAccountId_, bool mounted_, bool isDisable_,
                         VaultSyncState syncState_, bool isNotRestored_, std::string vaultStatus_,
                         std::optional<std::string> groupKeyVersion_, std::vector<std::string> waitToSyncs_,
                         VaultConfigType type_, std::int64_t saveVaultRecoveryKey_,
                         std::optional<std::string> encapMetaDekByUser_,
                         std::optional<std::string> encapMetaCipherTextByUser_,
                         std::optional<std::string> encryptedName_)
    : id(std::move(id_)),
      name(std::move(name_)),
      path(std::move(path_)),
      workspaceId(std::move(workspaceId_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      aliveTime(aliveTime_),
      createdByAccountId(createdByAccountId_),
      mounted(mounted_),
      isDisable(isDisable_),
      syncState(syncState_),
      isNotRestored(isNotRestored_),
      vaultStatus(std::move(vaultStatus_)),
      groupKeyVersion(std::move(groupKeyVersion_)),
      encapMetaDekByUser(std::move(encapMetaDekByUser_)),
      encapMetaCipherTextByUser(std::move(encapMetaCipherTextByUser_)),
      encryptedName(std::move(encryptedName_)),
      waitToSyncs(std::move(waitToSyncs_)),
      type(type_),
      saveVaultRecoveryKey(saveVaultRecoveryKey_) {}

std::string VaultConfig::sizeFormatted() const { return mounted ? ByteCountUtils::fileString(sizeBytes) : "---"; }

std::string VaultConfig::lastModified() const {
  const auto code = platform::UserDefaults::standard()->stringForKey("ob.core.currentLanguage");
  return lastModified(code.value_or("en"));
}

std::string VaultConfig::lastModified(const std::string& localeId, const std::string& timeZoneId) const {
  if (!mounted) return "---";
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8("MMM dd, yyyy h:mm a"),
                               icu::Locale::createCanonical(localeId.c_str()), status);
  if (U_FAILURE(status)) return "---";
  icu::DateFormatSymbols symbols(*format.getDateFormatSymbols());
  const icu::UnicodeString ampm[] = {"AM", "PM"};
  symbols.setAmPmStrings(ampm, 2);
  format.setDateFormatSymbols(symbols);
  if (!timeZoneId.empty()) {
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
  }
  const double millis =
      std::chrono::duration<double, std::milli>(lastUpdatedTime.time_since_epoch()).count();
  icu::UnicodeString out;
  format.format(millis, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

VaultConfig VaultConfig::updated(const Changes& c) const {
  VaultConfig r(id, c.name.value_or(name), c.path.value_or(path),
                c.workspaceId.value_or(workspaceId), c.createdTime.value_or(createdTime),
                c.lastUpdatedTime.value_or(lastUpdatedTime), c.aliveTime.value_or(aliveTime), createdByAccountId,
                c.mounted.value_or(mounted), c.isDisable.value_or(isDisable), c.syncState.value_or(syncState),
                c.isNotRestored.value_or(isNotRestored), c.vaultStatus.value_or(vaultStatus),
                c.groupKeyVersion ? c.groupKeyVersion : groupKeyVersion, c.waitToSyncs.value_or(waitToSyncs),
                c.type.value_or(type), c.saveVaultRecoveryKey.value_or(saveVaultRecoveryKey),
                c.encapMetaDekByUser ? c.encapMetaDekByUser : encapMetaDekByUser,
                c.encapMetaCipherTextByUser ? c.encapMetaCipherTextByUser : encapMetaCipherTextByUser,
                c.encryptedName ? c.encryptedName : encryptedName);
  r.hasError = c.hasError.value_or(hasError);
  return r;
}

VaultConfig VaultConfig::addToWaitToSyncs(const std::string& slot) const {
  std::vector<std::string> list = waitToSyncs;
  if (std::find(list.begin(), list.end(), slot) == list.end()) list.push_back(slot);
  Changes c;
  c.syncState = VaultSyncState::syncing;
  c.waitToSyncs = std::move(list);
  return updated(c);
}

VaultConfig VaultConfig::removeFromWaitToSyncs(const std::string& slot) const {
  std::vector<std::string> list;
  for (const auto& s : waitToSyncs)
    if (s != slot) list.push_back(s);
  Changes c;
  c.syncState = list.empty() ? VaultSyncState::ok : VaultSyncState::syncing;
  c.waitToSyncs = std::move(list);
  return updated(c);
}

VaultSyncState VaultConfig::displaySlotSyncState(const std::string& slot) const {
  return std::find(waitToSyncs.begin(), waitToSyncs.end(), slot) != waitToSyncs.end() ? syncState
                                                                                       : VaultSyncState::ok;
}

// MARK: - JSON

nlohmann::ordered_json VaultConfig::toJSON() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["path"] = path;
  j["workspaceId"] = workspaceId;
  j["createdTime"] = timestampJSON(createdTime);
  j["lastUpdatedTime"] = timestampJSON(lastUpdatedTime);
  j["aliveTime"] = timestampJSON(aliveTime);
  putOptional(j, "createdByAccountId", createdByAccountId);
  j["mounted"] = mounted;
  j["isDisable"] = isDisable;
  j["_isUnlocked"] = isUnlocked_;
  j["syncState"] = std::string(rawValue(syncState));
  j["sizeBytes"] = sizeBytes;
  j["hasError"] = hasError;
  j["isNotRestored"] = isNotRestored;
  j["vaultStatus"] = vaultStatus;
  putOptional(j, "groupKeyVersion", groupKeyVersion);
  putOptional(j, "encapMetaDekByUser", encapMetaDekByUser);
  putOptional(j, "encapMetaCipherTextByUser", encapMetaCipherTextByUser);
  putOptional(j, "encryptedName", encryptedName);
  j["waitToSyncs"] = waitToSyncs;
  j["type"] = std::string(type.rawValue());
  j["saveVaultRecoveryKey"] = saveVaultRecoveryKey;
  return j;
}

namespace {

[[noreturn]] void badJSON(const std::string& why) { throw std::invalid_argument("VaultConfig: " + why); }

const Json& need(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) badJSON(std::string("missing \"") + key + "\"");
  return *it;
}
std::string needText(const Json& j, const char* key) {
  const Json& v = need(j, key);
  if (!v.is_string()) badJSON(std::string("\"") + key + "\" is not text");
  return v.get<std::string>();
}
bool needBool(const Json& j, const char* key) {
  const Json& v = need(j, key);
  if (!v.is_boolean()) badJSON(std::string("\"") + key + "\" is not a boolean");
  return v.get<bool>();
}
std::int64_t needInteger(const Json& j, const char* key) {
  const Json& v = need(j, key);
  if (!v.is_number_integer()) badJSON(std::string("\"") + key + "\" is not an integer");
  return v.get<std::int64_t>();
}
Timestamp needDate(const Json& j, const char* key) {
  try {
    return timestampFromJSON(need(j, key));
  } catch (const std::invalid_argument&) {
    badJSON(std::string("\"") + key + "\" is not a date");
  }
}
std::optional<std::string> optionalText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) badJSON(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

}  // namespace

VaultConfig VaultConfig::fromJSON(const Json& j) {
  if (!j.is_object()) badJSON("not an object");
  const auto state = fromRawValue<VaultSyncState>(needText(j, "syncState"));
  if (!state) badJSON("unknown syncState");
  const auto type = VaultConfigType::fromRaw(needText(j, "type"));
  if (!type) badJSON("unknown type");
  const Json& waits = need(j, "waitToSyncs");
  if (!waits.is_array()) badJSON("\"waitToSyncs\" is not a list");
  std::vector<std::string> list;
  for (const auto& w : waits) {
    if (!w.is_string()) badJSON("\"waitToSyncs\" holds a value that is not text");
    list.push_back(w.get<std::string>());
  }
  std::optional<std::int64_t> account;
  if (auto it = j.find("createdByAccountId"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) badJSON("\"createdByAccountId\" is not an integer");
    account = it->get<std::int64_t>();
  }
  VaultConfig c(needText(j, "id"), needText(j, "name"), needText(j, "path"), needText(j, "workspaceId"),
                needDate(j, "createdTime"), needDate(j, "lastUpdatedTime"), needDate(j, "aliveTime"), account,
                needBool(j, "mounted"), needBool(j, "isDisable"), *state, needBool(j, "isNotRestored"),
                needText(j, "vaultStatus"), optionalText(j, "groupKeyVersion"), std::move(list), *type,
                needInteger(j, "saveVaultRecoveryKey"), optionalText(j, "encapMetaDekByUser"),
                optionalText(j, "encapMetaCipherTextByUser"), optionalText(j, "encryptedName"));
  c.isUnlocked_ = needBool(j, "_isUnlocked");
  c.sizeBytes = needInteger(j, "sizeBytes");
  c.hasError = needBool(j, "hasError");
  return c;
}

// MARK: - Samples

VaultConfig VaultConfig::dummyVaultConfig() { return dummyVaultConfigs().front(); }

std::vector<VaultConfig> VaultConfig::dummyVaultConfigs() {
  const auto workspaces = Workspace::dummyWorkspaces();
  const Timestamp now = std::chrono::system_clock::now();
  const auto ago = [&](int days) { return now - std::chrono::hours(24 * days); };
  const struct {
    const char* id;
    const char* name;
    std::size_t workspace;
    int createdDaysAgo;
    int updatedDaysAgo;
    VaultConfigType type;
  } samples[] = {{"vc-sample-1", "Personal", 0, 30, 1, VaultConfigType::vault},
                 {"vc-sample-2", "My Drive", 0, 60, 2, VaultConfigType::drive},
                 {"vc-sample-3", "Design Assets", 1, 20, 3, VaultConfigType::vault},
                 {"vc-sample-4", "Research Notes", 2, 10, 4, VaultConfigType::note},
                 {"vc-sample-5", "Contracts", 3, 5, 5, VaultConfigType::vault}};
  std::vector<VaultConfig> out;
  for (const auto& s : samples) {
    out.emplace_back(s.id, s.name, std::string("/Vaults/") + s.name, workspaces[s.workspace].id, ago(s.createdDaysAgo),
                     ago(s.updatedDaysAgo), ago(s.createdDaysAgo), std::nullopt, false, false, VaultSyncState::ok,
                     false, "", std::nullopt, std::vector<std::string>{}, s.type);
  }
  return out;
}

// MARK: - Row

std::vector<std::string> VaultConfig::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "name TEXT NOT NULL",
          "path TEXT NOT NULL",
          "workspace_id TEXT NOT NULL",
          "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL",
          "alive_time TEXT NOT NULL",
          "created_by_account_id INTEGER",
          "mounted BOOL DEFAULT 0",
          "is_disable BOOL DEFAULT 0",
          "sync_state TEXT NOT NULL",
          "has_error BOOL DEFAULT 0",
          "is_not_restored BOOL DEFAULT 0",
          "vault_status TEXT NOT NULL DEFAULT ''",
          "group_key_version TEXT",
          "wait_to_syncs TEXT DEFAULT '[]'",
          "type TEXT DEFAULT 'VAULT'",
          "save_vault_recovery_key INTEGER NOT NULL DEFAULT -1",
          "encap_meta_dek_by_user TEXT",
          "encap_meta_cipher_text_by_user TEXT",
          "encrypted_name TEXT",
          "UNIQUE(name, workspace_id)"};
}

DatabaseValues VaultConfig::toDatabaseValues() const {
  std::string waits = "[]";
  try {
    waits = Json(waitToSyncs).dump();
  } catch (const Json::exception&) {
    waits = "[]";  // a slot id that is not UTF-8 cannot be written as JSON
  }
  return {{"id", id},
          {"name", name},
          {"path", path},
          {"workspace_id", workspaceId},
          {"created_time", iso8601Seconds(createdTime)},
          {"last_updated_time", iso8601Seconds(lastUpdatedTime)},
          {"alive_time", iso8601Seconds(aliveTime)},
          {"created_by_account_id", createdByAccountId ? DatabaseValue(*createdByAccountId) : DatabaseValue()},
          {"mounted", mounted},
          {"is_disable", isDisable},
          {"sync_state", std::string(rawValue(syncState))},
          {"has_error", hasError},
          {"is_not_restored", isNotRestored},
          {"vault_status", vaultStatus},
          {"group_key_version", groupKeyVersion ? DatabaseValue(*groupKeyVersion) : DatabaseValue()},
          {"wait_to_syncs", waits},
          {"type", std::string(type.rawValue())},
          {"save_vault_recovery_key", saveVaultRecoveryKey},
          {"encap_meta_dek_by_user", encapMetaDekByUser ? DatabaseValue(*encapMetaDekByUser) : DatabaseValue()},
          {"encap_meta_cipher_text_by_user",
           encapMetaCipherTextByUser ? DatabaseValue(*encapMetaCipherTextByUser) : DatabaseValue()},
          {"encrypted_name", encryptedName ? DatabaseValue(*encryptedName) : DatabaseValue()}};
}

namespace {

const DatabaseValue* column(const DatabaseRow& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || it->second.isNull()) return nullptr;
  return &it->second;
}
const std::string* text(const DatabaseRow& row, const char* name) {
  const DatabaseValue* v = column(row, name);
  return v ? v->text() : nullptr;
}
// Any integer other than 0 is true; a stored boolean as it is; anything else false.
bool flag(const DatabaseRow& row, const char* name) {
  const DatabaseValue* v = column(row, name);
  if (!v) return false;
  if (const std::int64_t* i = v->integer()) return *i != 0;
  if (const bool* b = v->boolean()) return *b;
  return false;
}
std::optional<std::int64_t> integer(const DatabaseRow& row, const char* name) {
  const DatabaseValue* v = column(row, name);
  if (!v) return std::nullopt;
  if (const std::int64_t* i = v->integer()) return *i;
  return std::nullopt;
}
std::optional<std::string> optionalText(const DatabaseRow& row, const char* name) {
  if (const std::string* t = text(row, name)) return *t;
  return std::nullopt;
}

}  // namespace

VaultConfig VaultConfig::fromDatabaseRow(const DatabaseRow& row) {
  const std::string* id = text(row, "id");
  const std::string* name = text(row, "name");
  const std::string* path = text(row, "path");
  const std::string* workspace = text(row, "workspace_id");
  const std::string* created = text(row, "created_time");
  const std::string* updated = text(row, "last_updated_time");
  const std::string* state = text(row, "sync_state");
  if (!id || !name || !path || !workspace || !created || !updated || !state) {
    throw VaultConfigError(VaultConfigError::Code::invalidDatabaseRow);
  }
  const auto createdTime = parseIso8601Seconds(*created);
  const auto updatedTime = parseIso8601Seconds(*updated);
  if (!createdTime || !updatedTime) throw VaultConfigError(VaultConfigError::Code::invalidDatabaseRow);

  Timestamp alive = *updatedTime;
  if (const std::string* a = text(row, "alive_time"); a && !a->empty()) {
    if (auto parsed = parseIso8601Seconds(*a)) alive = *parsed;
  }
  std::vector<std::string> waits;
  if (const std::string* w = text(row, "wait_to_syncs")) {
    const Json parsed = Json::parse(*w, nullptr, false);
    if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const Json& e) { return e.is_string(); })) {
      for (const auto& e : parsed) waits.push_back(e.get<std::string>());
    }
  }
  VaultConfigType type = VaultConfigType::vault;
  if (const std::string* t = text(row, "type")) type = VaultConfigType::fromRaw(*t).value_or(VaultConfigType::vault);
  const std::string* status = text(row, "vault_status");

  VaultConfig c(*id, *name, *path, *workspace, *createdTime, *updatedTime, alive, integer(row, "created_by_account_id"),
                flag(row, "mounted"), flag(row, "is_disable"),
                fromRawValue<VaultSyncState>(*state).value_or(VaultSyncState::offline), flag(row, "is_not_restored"),
                status ? *status : "", optionalText(row, "group_key_version"), std::move(waits), type,
                integer(row, "save_vault_recovery_key").value_or(-1), optionalText(row, "encap_meta_dek_by_user"),
                optionalText(row, "encap_meta_cipher_text_by_user"), optionalText(row, "encrypted_name"));
  c.hasError = flag(row, "has_error");
  return c;
}

// MARK: - Migration

void VaultConfig::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository, const std::string& userId) {
  if (!dynamic_cast<LiveSQLCipherRepository*>(&repository)) return;
  runColumnMigration(repository, userId, [](const std::string& user, const std::string& workspace,
                                            const std::string& name) {
    return security::OBSecurity::shared().getHashedVaultEncapPublic(user, workspace, name);
  });
}

void VaultConfig::runColumnMigration(SQLCipherRepositoryProtocol& repository, const std::string& userId,
                                     const GroupKeyVersionProvider& groupKeyVersion) {
  const AppLogCategory category(AppLogCategory::database);
  struct Step {
    const char* column;
    const char* clause;
  };
  static const Step steps[] = {
      {"mounted", "mounted BOOL DEFAULT 0"},
      {"alive_time", "alive_time TEXT NOT NULL DEFAULT ''"},
      {"is_disable", "is_disable BOOL DEFAULT 0"},
      {"is_not_restored", "is_not_restored BOOL DEFAULT 0"},
      {"has_error", "has_error BOOL DEFAULT 0"},
      {"vault_status", "vault_status TEXT NOT NULL DEFAULT ''"},
      {"group_key_version", "group_key_version TEXT"},
      {"wait_to_syncs", "wait_to_syncs TEXT DEFAULT '[]'"},
      {"type", "type TEXT DEFAULT 'VAULT'"},
      {"save_vault_recovery_key", "save_vault_recovery_key INTEGER NOT NULL DEFAULT -1"},
      {"encap_meta_dek_by_user", "encap_meta_dek_by_user TEXT"},
      {"encap_meta_cipher_text_by_user", "encap_meta_cipher_text_by_user TEXT"},
      {"encrypted_name", "encrypted_name TEXT"},
  };
  try {
    std::vector<std::string> present;
    for (const auto& r : repository.executeRawSQL("PRAGMA table_info(vault_configs)")) {
      if (const std::string* n = text(r, "name")) present.push_back(*n);
    }
    const auto has = [&](const char* c) { return std::find(present.begin(), present.end(), c) != present.end(); };
    for (const Step& step : steps) {
      if (has(step.column)) continue;
      repository.executeRawSQL(std::string("ALTER TABLE vault_configs ADD COLUMN ") + step.clause);
      OB_LOG_INFO(category, std::string("✅ Added '") + step.column + "' column to vault_configs table");
      if (std::string_view(step.column) == "group_key_version") {
        for (const auto& r : repository.executeRawSQL("SELECT name, workspace_id FROM vault_configs")) {
          const std::string* name = text(r, "name");
          const std::string* workspace = text(r, "workspace_id");
          if (!name || !workspace) continue;
          // An empty version (no vault seed, or no key could be made) is no key version:
          // store NULL rather than a text that reads as one.
          const std::string version = groupKeyVersion(userId, *workspace, *name);
          repository.executeSQL(
              "UPDATE vault_configs SET group_key_version = ? WHERE name = ? AND workspace_id = ?",
              {version.empty() ? DatabaseValue() : DatabaseValue(version), DatabaseValue(*name),
               DatabaseValue(*workspace)});
          OB_LOG_INFO(category, "✅ Updated group_key_version for vault: " + *name + " [workspace: " + *workspace + "]");
        }
        OB_LOG_INFO(category, "✅ Completed group_key_version migration for all vaults");
      } else if (std::string_view(step.column) == "type" && has("is_drive")) {
        // Tables without is_drive have nothing to move; running the update there would fail
        // the pass and leave the later columns missing until the next opening.
        repository.executeRawSQL("UPDATE vault_configs SET type = 'DRIVE' WHERE is_drive = 1");
        OB_LOG_INFO(category, "✅ Migrated is_drive=1 to type='DRIVE' in vault_configs table");
      }
    }
  } catch (const std::exception& e) {
    std::string description = e.what();
    if (auto* s = dynamic_cast<const SQLCipherError*>(&e)) description = s->localizedDescription();
    OB_LOG_INFO(category, "⚠️ Could not check/add columns: " + description);
  }
}

}  // namespace ob::features
