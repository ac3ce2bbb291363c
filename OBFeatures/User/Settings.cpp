#include "OBFeatures/User/Settings.h"

#include <algorithm>
#include <set>

#include <unicode/unistr.h>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::features {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

// MARK: JSON helpers (strict: a present value of another type fails the record)

[[noreturn]] void bad(const std::string& key, const char* what) {
  throw std::invalid_argument("\"" + key + "\" is not " + what);
}
const Json* field(const Json& j, const char* key) {
  auto it = j.find(key);
  return (it == j.end() || it->is_null()) ? nullptr : &*it;
}
std::optional<std::string> optText(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) bad(key, "text");
  return v->get<std::string>();
}
std::optional<std::int64_t> optInt(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) bad(key, "an integer");
  return v->get<std::int64_t>();
}
std::optional<bool> optBool(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) bad(key, "a boolean");
  return v->get<bool>();
}
std::optional<std::vector<std::string>> optTexts(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) bad(key, "a list");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) bad(key, "a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}
std::optional<EditablePanicActions> optEditable(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  return EditablePanicActions::fromJSON(*v);
}
template <class J, class T>
void put(J& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
template <class J>
void putEditable(J& j, const char* key, const std::optional<EditablePanicActions>& v) {
  if (v) j[key] = v->toJSON();
}
void requireObject(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
}

// MARK: Row helpers

const DatabaseValue* column(const DatabaseRow& row, const char* name) {
  auto it = row.find(name);
  return (it == row.end() || it->second.isNull()) ? nullptr : &it->second;
}
std::optional<std::string> settingText(const DatabaseRow& row, const char* name) {
  const DatabaseValue* v = column(row, name);
  if (v && v->text()) return *v->text();
  return std::nullopt;
}
std::optional<std::int64_t> rowInt(const DatabaseRow& row, const char* name) {
  const DatabaseValue* v = column(row, name);
  if (v && v->integer()) return *v->integer();
  return std::nullopt;
}
// True only for the integer 1; another integer is false; anything else absent.
std::optional<bool> rowBool(const DatabaseRow& row, const char* name) {
  auto i = rowInt(row, name);
  if (!i) return std::nullopt;
  return *i == 1;
}
// Pieces kept as they are: no trimming, empty pieces stay. An empty text is absent.
std::optional<std::vector<std::string>> rowList(const DatabaseRow& row, const char* name) {
  auto t = settingText(row, name);
  if (!t || t->empty()) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = t->find(',', start);
    out.push_back(t->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}
std::optional<EditablePanicActions> rowEditable(const DatabaseRow& row, const char* name) {
  auto t = settingText(row, name);
  if (!t) return std::nullopt;
  try {
    return EditablePanicActions::fromJSON(Json::parse(*t));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
DatabaseValue textValue(const std::optional<std::string>& v) { return v ? DatabaseValue(*v) : DatabaseValue(); }
DatabaseValue intValue(const std::optional<std::int64_t>& v) { return v ? DatabaseValue(*v) : DatabaseValue(); }
DatabaseValue boolValue(const std::optional<bool>& v) {
  return v ? DatabaseValue(static_cast<std::int64_t>(*v ? 1 : 0)) : DatabaseValue();
}
DatabaseValue listValue(const std::optional<std::vector<std::string>>& v) {
  if (!v || v->empty()) return DatabaseValue();
  std::string joined;
  for (std::size_t i = 0; i < v->size(); ++i) joined += (i ? "," : "") + (*v)[i];
  return DatabaseValue(joined);
}
DatabaseValue editableValue(const std::optional<EditablePanicActions>& v) {
  if (!v) return DatabaseValue();
  try {
    return DatabaseValue(v->toJSON().dump());
  } catch (const std::exception&) {
    return DatabaseValue();
  }
}
void requireTextId(const DatabaseRow& row) {
  if (!settingText(row, "id")) throw SQLCipherError(SQLCipherError::Code::invalidData);
}

std::string identity(const std::optional<std::string>& workspaceId, const std::optional<std::string>& settingId) {
  if (workspaceId) return *workspaceId;
  if (settingId) return *settingId;
  return "default";
}

}  // namespace

// MARK: - EditablePanicActions

EditablePanicActions EditablePanicActions::from(const std::map<PanicActionType, bool>& typed) {
  EditablePanicActions e;
  for (const auto& [a, v] : typed) e.actions[std::string(a.rawValue())] = v;
  return e;
}
bool EditablePanicActions::isEditable(PanicActionType a) const {
  auto it = actions.find(std::string(a.rawValue()));
  return it != actions.end() && it->second;
}
void EditablePanicActions::setEditable(PanicActionType a, bool editable) {
  actions[std::string(a.rawValue())] = editable;
}
std::vector<PanicActionType> EditablePanicActions::editableActions() const {
  std::vector<PanicActionType> out;
  for (const auto& [k, v] : actions)
    if (v)
      if (auto a = PanicActionType::fromRaw(k)) out.push_back(*a);
  return out;
}
Json EditablePanicActions::toJSON() const {
  Json j = Json::object();
  for (const auto& [k, v] : actions) j[k] = v;
  return j;
}
EditablePanicActions EditablePanicActions::fromJSON(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("editable panic actions are not an object");
  EditablePanicActions e;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_boolean()) throw std::invalid_argument("editable panic actions hold a value that is not a boolean");
    e.actions[it.key()] = it.value().get<bool>();
  }
  return e;
}

// MARK: - UserSetting

std::string UserSetting::id() const { return identity(workspaceId, settingId); }

Json UserSetting::toJSON() const {
  Json j = Json::object();
  put(j, "id", settingId);
  put(j, "user_id", userId);
  put(j, "workspace_id", workspaceId);
  put(j, "organization_id", organizationId);
  put(j, "panic_mode_actions", panicModeActions);
  put(j, "created_time", createdTime);
  put(j, "last_updated_time", lastUpdatedTime);
  putEditable(j, "editable_panic_mode_actions", editablePanicActions);
  put(j, "completed_guidelines", completedGuidelines);
  return j;
}

UserSetting UserSetting::fromJSON(const Json& j) {
  requireObject(j);
  UserSetting s;
  s.settingId = optText(j, "id");
  s.userId = optText(j, "user_id");
  s.workspaceId = optText(j, "workspace_id");
  s.organizationId = optText(j, "organization_id");
  s.panicModeActions = optTexts(j, "panic_mode_actions");
  s.createdTime = optText(j, "created_time");
  s.lastUpdatedTime = optText(j, "last_updated_time");
  s.editablePanicActions = optEditable(j, "editable_panic_mode_actions");
  s.completedGuidelines = optTexts(j, "completed_guidelines");
  return s;
}

std::vector<std::string> UserSetting::tableSchema() {
  return {"id TEXT PRIMARY KEY",      "setting_id TEXT",         "user_id TEXT",
          "workspace_id TEXT",        "organization_id TEXT",    "panic_mode_actions TEXT",
          "editable_panic_actions TEXT", "created_time TEXT",    "last_updated_time TEXT"};
}

DatabaseValues UserSetting::toDatabaseValues() const {
  return {{"id", id()},
          {"setting_id", textValue(settingId)},
          {"user_id", textValue(userId)},
          {"workspace_id", textValue(workspaceId)},
          {"organization_id", textValue(organizationId)},
          {"panic_mode_actions", listValue(panicModeActions)},
          {"editable_panic_actions", editableValue(editablePanicActions)},
          {"created_time", textValue(createdTime)},
          {"last_updated_time", textValue(lastUpdatedTime)}};
}

UserSetting UserSetting::fromDatabaseRow(const DatabaseRow& row) {
  requireTextId(row);
  UserSetting s;
  s.settingId = settingText(row, "setting_id");
  s.userId = settingText(row, "user_id");
  s.workspaceId = settingText(row, "workspace_id");
  s.organizationId = settingText(row, "organization_id");
  s.panicModeActions = rowList(row, "panic_mode_actions");
  s.editablePanicActions = rowEditable(row, "editable_panic_actions");
  s.createdTime = settingText(row, "created_time");
  s.lastUpdatedTime = settingText(row, "last_updated_time");
  return s;
}

// MARK: - WorkspaceSetting

// The text fields of the workspace policy, with their JSON keys and columns (the same).
#define OB_WORKSPACE_TEXTS(X)                                         \
  X(settingId, "id", "setting_id")                                    \
  X(userId, "user_id", "user_id")                                     \
  X(workspaceId, "workspace_id", "workspace_id")                      \
  X(organizationId, "organization_id", "organization_id")             \
  X(vaultId, "vault_id", "vault_id")                                  \
  X(vaultMongoId, "vault_mongo_id", "vault_mongo_id")                 \
  X(vaultKeyVersion, "vault_key_version", "vault_key_version")        \
  X(encryptionAlgorithm, "encryption_algorithm", "encryption_algorithm") \
  X(hashAlgorithm, "hash_algorithm", "hash_algorithm")                \
  X(signatureAlgorithm, "signature_algorithm", "signature_algorithm") \
  X(keyExchangeAlgorithm, "key_exchange_algorithm", "key_exchange_algorithm") \
  X(keyExchangePublicKeyFormat, "key_exchange_public_key_format", "key_exchange_public_key_format") \
  X(cipherPoint, "cipher_point", "cipher_point")                      \
  X(unlockMethod, "unlock_method", "unlock_method")                   \
  X(actionAfterUnlock, "action_after_unlock", "action_after_unlock")
#define OB_WORKSPACE_INTEGERS(X)                                      \
  X(maxVaultSizeGb, "max_vault_size_gb")                              \
  X(maxSharesPerVault, "max_shares_per_vault")                        \
  X(shareExpirationDays, "share_expiration_days")                     \
  X(maxActiveDevicesPerUser, "max_active_devices_per_user")           \
  X(workspaceQuotaGb, "workspace_quota_gb")

std::string WorkspaceSetting::id() const { return identity(workspaceId, settingId); }

Json WorkspaceSetting::toJSON() const {
  Json j = Json::object();
#define X(f, key, col) put(j, key, f);
  OB_WORKSPACE_TEXTS(X)
#undef X
  put(j, "auto_lock_timeout", autoLockTimeout);
  put(j, "auto_sync", autoSync);
  put(j, "save_vault_recovery_key", saveVaultRecoveryKey);
#define X(f, key) put(j, key, f);
  OB_WORKSPACE_INTEGERS(X)
#undef X
  put(j, "panic_mode_actions", panicModeActions);
  putEditable(j, "editable_panic_actions", editablePanicActions);
  put(j, "created_time", createdTime);
  put(j, "last_updated_time", lastUpdatedTime);
  return j;
}

WorkspaceSetting WorkspaceSetting::fromJSON(const Json& j) {
  requireObject(j);
  WorkspaceSetting s;
#define X(f, key, col) s.f = optText(j, key);
  OB_WORKSPACE_TEXTS(X)
#undef X
  s.autoLockTimeout = optInt(j, "auto_lock_timeout");
  s.autoSync = optBool(j, "auto_sync");
  s.saveVaultRecoveryKey = optBool(j, "save_vault_recovery_key");
#define X(f, key) s.f = optInt(j, key);
  OB_WORKSPACE_INTEGERS(X)
#undef X
  s.panicModeActions = optTexts(j, "panic_mode_actions");
  s.editablePanicActions = optEditable(j, "editable_panic_actions");
  s.createdTime = optText(j, "created_time");
  s.lastUpdatedTime = optText(j, "last_updated_time");
  return s;
}

std::vector<std::string> WorkspaceSetting::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "setting_id TEXT",
          "user_id TEXT",
          "workspace_id TEXT",
          "organization_id TEXT",
          "vault_id TEXT",
          "vault_mongo_id TEXT",
          "vault_key_version TEXT",
          "encryption_algorithm TEXT",
          "hash_algorithm TEXT",
          "signature_algorithm TEXT",
          "key_exchange_algorithm TEXT",
          "key_exchange_public_key_format TEXT",
          "cipher_point TEXT",
          "unlock_method TEXT",
          "action_after_unlock TEXT",
          "auto_lock_timeout INTEGER",
          "auto_sync INTEGER",
          "save_vault_recovery_key INTEGER",
          "max_vault_size_gb INTEGER",
          "max_shares_per_vault INTEGER",
          "share_expiration_days INTEGER",
          "max_active_devices_per_user INTEGER",
          "workspace_quota_gb INTEGER",
          "panic_mode_actions TEXT",
          "editable_panic_actions TEXT",
          "created_time TEXT",
          "last_updated_time TEXT"};
}

DatabaseValues WorkspaceSetting::toDatabaseValues() const {
  DatabaseValues v;
  v["id"] = DatabaseValue(id());
#define X(f, key, col) v[col] = textValue(f);
  OB_WORKSPACE_TEXTS(X)
#undef X
  v["auto_lock_timeout"] = intValue(autoLockTimeout);
  v["auto_sync"] = boolValue(autoSync);
  v["save_vault_recovery_key"] = boolValue(saveVaultRecoveryKey);
#define X(f, key) v[key] = intValue(f);
  OB_WORKSPACE_INTEGERS(X)
#undef X
  v["panic_mode_actions"] = listValue(panicModeActions);
  v["editable_panic_actions"] = editableValue(editablePanicActions);
  v["created_time"] = textValue(createdTime);
  v["last_updated_time"] = textValue(lastUpdatedTime);
  return v;
}

WorkspaceSetting WorkspaceSetting::fromDatabaseRow(const DatabaseRow& row) {
  requireTextId(row);
  WorkspaceSetting s;
#define X(f, key, col) s.f = settingText(row, col);
  OB_WORKSPACE_TEXTS(X)
#undef X
  s.autoLockTimeout = rowInt(row, "auto_lock_timeout");
  s.autoSync = rowBool(row, "auto_sync");
  s.saveVaultRecoveryKey = rowBool(row, "save_vault_recovery_key");
#define X(f, key) s.f = rowInt(row, key);
  OB_WORKSPACE_INTEGERS(X)
#undef X
  s.panicModeActions = rowList(row, "panic_mode_actions");
  s.editablePanicActions = rowEditable(row, "editable_panic_actions");
  s.createdTime = settingText(row, "created_time");
  s.lastUpdatedTime = settingText(row, "last_updated_time");
  return s;
}

void WorkspaceSetting::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  if (!dynamic_cast<LiveSQLCipherRepository*>(&repository)) return;
  runColumnMigration(repository);
}

void WorkspaceSetting::runColumnMigration(SQLCipherRepositoryProtocol& repository) {
  const AppLogCategory category(AppLogCategory::database);
  try {
    for (const auto& r : repository.executeRawSQL("PRAGMA table_info(workspace_settings)")) {
      if (settingText(r, "name") == std::optional<std::string>("save_vault_recovery_key")) return;
    }
    repository.executeRawSQL("ALTER TABLE workspace_settings ADD COLUMN save_vault_recovery_key INTEGER DEFAULT 0");
    OB_LOG_INFO(category, "✅ Added 'save_vault_recovery_key' column to workspace_settings table");
  } catch (const std::exception& e) {
    std::string description = e.what();
    if (auto* s = dynamic_cast<const SQLCipherError*>(&e)) description = s->localizedDescription();
    OB_LOG_INFO(category, "⚠️ Could not check/add save_vault_recovery_key column: " + description);
  }
}

// MARK: - Quota

std::optional<QuotaPlan> QuotaPlan::fromRaw(std::string_view raw) {
  if (raw == "free") return free;
  if (raw == "business") return business;
  if (raw == "enterprise") return enterprise;
  return std::nullopt;
}
QuotaPlan QuotaPlan::decodeLenient(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  std::string lower;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(lower);
  if (lower == "business") return business;
  if (lower == "enterprise") return enterprise;
  return free;
}
const std::vector<QuotaPlan>& QuotaPlan::allCases() {
  static const std::vector<QuotaPlan> all = {free, business, enterprise};
  return all;
}
std::string_view QuotaPlan::rawValue() const {
  switch (value_) {
    case free: return "free";
    case business: return "business";
    case enterprise: return "enterprise";
  }
  return "free";
}

OJson QuotaInfo::toJSON() const {
  OJson j = OJson::object();
  put(j, "id", id);
  put(j, "user_id", userId);
  put(j, "workspace_id", workspaceId);
  put(j, "organization_id", organizationId);
  j["quota_size"] = quotaSize;
  put(j, "used_size", usedSize);
  put(j, "span", span);
  if (plan) j["plan_id"] = std::string(plan->rawValue());
  put(j, "created_time", createdTime);
  put(j, "last_updated_time", lastUpdatedTime);
  return j;
}

QuotaInfo QuotaInfo::fromJSON(const Json& j) {
  requireObject(j);
  QuotaInfo q;
  q.id = optText(j, "id");
  q.userId = optText(j, "user_id");
  q.workspaceId = optText(j, "workspace_id");
  q.organizationId = optText(j, "organization_id");
  auto size = optInt(j, "quota_size");
  if (!size) throw std::invalid_argument("\"quota_size\" is missing");
  q.quotaSize = *size;
  q.usedSize = optInt(j, "used_size");
  q.span = optText(j, "span");
  if (const Json* p = field(j, "plan_id")) {
    q.plan = QuotaPlan::decodeLenient(*p);
  } else if (const Json* p2 = field(j, "plan")) {
    q.plan = QuotaPlan::decodeLenient(*p2);
  }
  q.createdTime = optText(j, "created_time");
  q.lastUpdatedTime = optText(j, "last_updated_time");
  return q;
}

// MARK: - MySettingData

MySettingData MySettingData::from(std::optional<std::string> id, const std::optional<UserSetting>& user,
                                  const std::optional<WorkspaceSetting>& ws, std::optional<QuotaInfo> quota,
                                  Timestamp lastUpdatedTime) {
  MySettingData d;
  d.id = id ? *id : (ws && ws->workspaceId ? *ws->workspaceId : std::string("default"));
  const auto shared = [&](auto wsField, auto userField) -> std::optional<std::string> {
    if (ws && (*ws).*wsField) return (*ws).*wsField;
    if (user) return (*user).*userField;
    return std::nullopt;
  };
  d.userId = shared(&WorkspaceSetting::userId, &UserSetting::userId);
  d.workspaceId = shared(&WorkspaceSetting::workspaceId, &UserSetting::workspaceId);
  d.organizationId = shared(&WorkspaceSetting::organizationId, &UserSetting::organizationId);
  d.createdTime = shared(&WorkspaceSetting::createdTime, &UserSetting::createdTime);
  if (ws) {
    d.vaultId = ws->vaultId;
    d.vaultMongoId = ws->vaultMongoId;
    d.vaultKeyVersion = ws->vaultKeyVersion;
    d.encryptionAlgorithm = ws->encryptionAlgorithm;
    d.hashAlgorithm = ws->hashAlgorithm;
    d.signatureAlgorithm = ws->signatureAlgorithm;
    d.keyExchangeAlgorithm = ws->keyExchangeAlgorithm;
    d.keyExchangePublicKeyFormat = ws->keyExchangePublicKeyFormat;
    d.cipherPoint = ws->cipherPoint;
    d.unlockMethod = ws->unlockMethod;
    d.actionAfterUnlock = ws->actionAfterUnlock;
    d.autoLockTimeout = ws->autoLockTimeout;
    d.autoSync = ws->autoSync;
    d.saveVaultRecoveryKey = ws->saveVaultRecoveryKey;
    d.maxVaultSizeGb = ws->maxVaultSizeGb;
    d.maxSharesPerVault = ws->maxSharesPerVault;
    d.shareExpirationDays = ws->shareExpirationDays;
    d.maxActiveDevicesPerUser = ws->maxActiveDevicesPerUser;
    d.workspaceQuotaGb = ws->workspaceQuotaGb;
    d.workspacePanicModeActions = ws->panicModeActions;
  }
  if (user) {
    d.userPanicModeActions = user->panicModeActions;
    d.editablePanicActions = user->editablePanicActions;
  }
  d.lastUpdatedTime = lastUpdatedTime;
  d.quotaInfo = std::move(quota);
  return d;
}

UserSetting MySettingData::userSetting() const {
  UserSetting s;
  s.userId = userId;
  s.workspaceId = workspaceId;
  s.organizationId = organizationId;
  s.createdTime = createdTime;
  s.panicModeActions = userPanicModeActions;
  s.editablePanicActions = editablePanicActions;
  return s;
}

WorkspaceSetting MySettingData::workspaceSetting() const {
  WorkspaceSetting s;
  s.userId = userId;
  s.workspaceId = workspaceId;
  s.organizationId = organizationId;
  s.vaultId = vaultId;
  s.vaultMongoId = vaultMongoId;
  s.vaultKeyVersion = vaultKeyVersion;
  s.encryptionAlgorithm = encryptionAlgorithm;
  s.hashAlgorithm = hashAlgorithm;
  s.signatureAlgorithm = signatureAlgorithm;
  s.keyExchangeAlgorithm = keyExchangeAlgorithm;
  s.keyExchangePublicKeyFormat = keyExchangePublicKeyFormat;
  s.cipherPoint = cipherPoint;
  s.unlockMethod = unlockMethod;
  s.actionAfterUnlock = actionAfterUnlock;
  s.autoLockTimeout = autoLockTimeout;
  s.autoSync = autoSync;
  s.saveVaultRecoveryKey = saveVaultRecoveryKey;
  s.maxVaultSizeGb = maxVaultSizeGb;
  s.maxSharesPerVault = maxSharesPerVault;
  s.shareExpirationDays = shareExpirationDays;
  s.maxActiveDevicesPerUser = maxActiveDevicesPerUser;
  s.workspaceQuotaGb = workspaceQuotaGb;
  s.panicModeActions = workspacePanicModeActions;
  s.editablePanicActions = editablePanicActions;
  s.createdTime = createdTime;
  return s;
}

std::vector<PanicAction> MySettingData::toPanicActions() const {
  std::set<std::string> enabled;
  if (userPanicModeActions) enabled.insert(userPanicModeActions->begin(), userPanicModeActions->end());
  std::vector<PanicAction> rows;
  for (PanicActionType a : PanicActionType::allCases()) {
    rows.emplace_back(a, enabled.count(std::string(a.rawValue())) > 0,
                      editablePanicActions && editablePanicActions->isEditable(a));
  }
  return rows;
}
std::vector<PanicAction> MySettingData::getEnabledPanicActions() const {
  std::vector<PanicAction> out;
  for (auto& r : toPanicActions())
    if (r.isEnabled) out.push_back(r);
  return out;
}
std::vector<PanicAction> MySettingData::getEditablePanicActions() const {
  std::vector<PanicAction> out;
  for (auto& r : toPanicActions())
    if (r.isEditable) out.push_back(r);
  return out;
}

std::vector<std::string> toUserPanicModeActions(const std::vector<PanicAction>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (r.isEnabled) out.emplace_back(r.action.rawValue());
  return out;
}
EditablePanicActions toEditablePanicActions(const std::vector<PanicAction>& rows) {
  EditablePanicActions e;
  for (const auto& r : rows) e.actions[std::string(r.action.rawValue())] = r.isEditable;
  return e;
}

Json MySettingData::toJSON() const {
  return {{"user_setting", userSetting().toJSON()}, {"workspace_setting", workspaceSetting().toJSON()}};
}

MySettingData MySettingData::fromJSON(const Json& j) {
  requireObject(j);
  std::optional<UserSetting> user;
  std::optional<WorkspaceSetting> ws;
  std::optional<QuotaInfo> quota;
  if (const Json* u = field(j, "user_setting")) user = UserSetting::fromJSON(*u);
  if (const Json* w = field(j, "workspace_setting")) ws = WorkspaceSetting::fromJSON(*w);
  if (const Json* q = field(j, "quota_info")) quota = QuotaInfo::fromJSON(*q);
  return from(std::nullopt, user, ws, std::move(quota), currentTime());
}

std::vector<std::string> MySettingData::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "user_id TEXT",
          "workspace_id TEXT",
          "organization_id TEXT",
          "vault_id TEXT",
          "vault_mongo_id TEXT",
          "vault_key_version TEXT",
          "encryption_algorithm TEXT",
          "hash_algorithm TEXT",
          "signature_algorithm TEXT",
          "key_exchange_algorithm TEXT",
          "key_exchange_public_key_format TEXT",
          "cipher_point TEXT",
          "unlock_method TEXT",
          "action_after_unlock TEXT",
          "auto_lock_timeout INTEGER",
          "auto_sync INTEGER",
          "max_vault_size_gb INTEGER",
          "max_shares_per_vault INTEGER",
          "share_expiration_days INTEGER",
          "max_active_devices_per_user INTEGER",
          "workspace_quota_gb INTEGER",
          "user_panic_mode_actions TEXT",
          "workspace_panic_mode_actions TEXT",
          "editable_panic_actions TEXT",
          "created_time TEXT",
          "last_updated_time TEXT NOT NULL"};
}

DatabaseValues MySettingData::toDatabaseValues() const {
  DatabaseValues v;
  v["id"] = DatabaseValue(id);
#define X(f, key, col) \
  if (std::string_view(col) != "setting_id") v[col] = textValue(f);
  X(userId, "", "user_id") X(workspaceId, "", "workspace_id") X(organizationId, "", "organization_id")
  X(vaultId, "", "vault_id") X(vaultMongoId, "", "vault_mongo_id") X(vaultKeyVersion, "", "vault_key_version")
  X(encryptionAlgorithm, "", "encryption_algorithm") X(hashAlgorithm, "", "hash_algorithm")
  X(signatureAlgorithm, "", "signature_algorithm") X(keyExchangeAlgorithm, "", "key_exchange_algorithm")
  X(keyExchangePublicKeyFormat, "", "key_exchange_public_key_format") X(cipherPoint, "", "cipher_point")
  X(unlockMethod, "", "unlock_method") X(actionAfterUnlock, "", "action_after_unlock")
#undef X
  v["auto_lock_timeout"] = intValue(autoLockTimeout);
  v["auto_sync"] = boolValue(autoSync);
#define X(f, key) v[key] = intValue(f);
  OB_WORKSPACE_INTEGERS(X)
#undef X
  v["user_panic_mode_actions"] = listValue(userPanicModeActions);
  v["workspace_panic_mode_actions"] = listValue(workspacePanicModeActions);
  v["editable_panic_actions"] = editableValue(editablePanicActions);
  v["created_time"] = textValue(createdTime);
  v["last_updated_time"] = DatabaseValue(iso8601Seconds(lastUpdatedTime));
  return v;
}

MySettingData MySettingData::fromDatabaseRow(const DatabaseRow& row) {
  auto id = settingText(row, "id");
  auto updated = settingText(row, "last_updated_time");
  auto when = updated ? parseIso8601Seconds(*updated) : std::nullopt;
  if (!id || !when) throw SQLCipherError(SQLCipherError::Code::invalidData);
  MySettingData d;
  d.id = *id;
#define X(f, key, col) d.f = settingText(row, col);
  X(userId, "", "user_id") X(workspaceId, "", "workspace_id") X(organizationId, "", "organization_id")
  X(vaultId, "", "vault_id") X(vaultMongoId, "", "vault_mongo_id") X(vaultKeyVersion, "", "vault_key_version")
  X(encryptionAlgorithm, "", "encryption_algorithm") X(hashAlgorithm, "", "hash_algorithm")
  X(signatureAlgorithm, "", "signature_algorithm") X(keyExchangeAlgorithm, "", "key_exchange_algorithm")
  X(keyExchangePublicKeyFormat, "", "key_exchange_public_key_format") X(cipherPoint, "", "cipher_point")
  X(unlockMethod, "", "unlock_method") X(actionAfterUnlock, "", "action_after_unlock")
#undef X
  d.autoLockTimeout = rowInt(row, "auto_lock_timeout");
  d.autoSync = rowBool(row, "auto_sync");
#define X(f, key) d.f = rowInt(row, key);
  OB_WORKSPACE_INTEGERS(X)
#undef X
  d.userPanicModeActions = rowList(row, "user_panic_mode_actions");
  d.workspacePanicModeActions = rowList(row, "workspace_panic_mode_actions");
  d.editablePanicActions = rowEditable(row, "editable_panic_actions");
  d.createdTime = settingText(row, "created_time");
  d.lastUpdatedTime = *when;
  return d;
}

// MARK: - Messages

Json MySettingQueryRequest::toJSON() const {
  Json j = {{"filter", Json::object()}};
  if (options) {
    Json o = Json::object();
    put(o, "quota_info", options->quotaInfo);
    j["options"] = o;
  }
  j["signing"] = {{"message", signing.message},
                  {"signature", signing.signature},
                  {"user_key_version", signing.userKeyVersion}};
  return j;
}

UserSettingUpdate UserSettingUpdate::from(const std::vector<PanicActionType>& actions) {
  UserSettingUpdate u;
  u.panicModeActions = std::vector<std::string>{};
  for (auto a : actions) u.panicModeActions->emplace_back(a.rawValue());
  return u;
}

Json MySettingUpdateRequest::toJSON() const {
  Json inner = Json::object();
  put(inner, "panic_mode_actions", userSetting.panicModeActions);
  return {{"user_setting", inner}};
}

std::optional<MySettingData> MySettingResponse::setting() const {
  if (!data || data->empty()) return std::nullopt;
  return data->front();
}

std::optional<MySettingData> MySettingResponse::setting(const std::string& key) const {
  if (!data) return std::nullopt;
  for (const auto& d : *data)
    if (d.id == key || (d.workspaceId && *d.workspaceId == key)) return d;
  return std::nullopt;
}

namespace {
template <class R>
void readEnvelope(const Json& j, R& r) {
  requireObject(j);
  auto status = optText(j, "status");
  auto message = optText(j, "message");
  if (!status || !message) throw std::invalid_argument("reply without status or message");
  r.status = *status;
  r.message = *message;
  r.errorCode = optText(j, "error_code");
}
}  // namespace

Json MySettingResponse::toJSON() const {
  Json j = {{"status", status}, {"message", message}};
  if (data) {
    Json list = Json::array();
    for (const auto& d : *data) list.push_back(d.toJSON());
    j["data"] = list;
  }
  put(j, "error_code", errorCode);
  return j;
}

MySettingResponse MySettingResponse::fromJSON(const Json& j) {
  MySettingResponse r;
  readEnvelope(j, r);
  if (const Json* d = field(j, "data")) {
    if (!d->is_array()) throw std::invalid_argument("\"data\" is not a list");
    std::vector<MySettingData> list;
    for (const auto& e : *d) list.push_back(MySettingData::fromJSON(e));
    r.data = std::move(list);
  }
  return r;
}

Json MySettingUpdateResponse::toJSON() const {
  Json j = {{"status", status}, {"message", message}};
  if (data) j["data"] = data->toJSON();
  put(j, "error_code", errorCode);
  return j;
}

MySettingUpdateResponse MySettingUpdateResponse::fromJSON(const Json& j) {
  MySettingUpdateResponse r;
  readEnvelope(j, r);
  if (const Json* d = field(j, "data")) r.data = MySettingData::fromJSON(*d);
  return r;
}

}  // namespace ob::features
