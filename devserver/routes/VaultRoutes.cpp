// Vault identifiers, the vault registry (create, update, rename, look-ups, lists, delete)
// and panic-all. Records are the clients' own texts, checked for presence, type and length.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Users.h"
#include "devserver/Store/Vaults.h"
#include "devserver/Support/Crypto.h"
#include "devserver/routes/Routes.h"

namespace ob::devserver {

void requireOwnVault(Connection& c, const Caller& caller, const std::string& vaultId) {
  auto st = c.prepare("SELECT 1 FROM vaults WHERE vault_id = ? AND user_id = ? AND status != 'DELETED'");
  st.bindAll(vaultId, caller.userId);
  if (!st.step()) throw notFound("SIGNATURE_VAULT_NOT_FOUND", "The vault is not registered for this user");
}

namespace {

// Registry limits on a vault record, with the code each one answers.
struct Limit {
  const char* key;
  size_t max;
  const char* code;
};
constexpr Limit kVaultLimits[] = {
    {"name", 255, "NAME_TOO_LONG"},
    {"vault_public_key", 8192, "PUBLIC_KEY_TOO_LONG"},
    {"vault_key_version", 64, "VERSION_TOO_LONG"},
    {"group_key_version", 64, "VERSION_TOO_LONG"},
    {"algorithm_encap", 64, "ALGORITHM_TOO_LONG"},
    {"encap_algorithm", 64, "ALGORITHM_TOO_LONG"},
    {"slot", 64, "SLOT_TOO_LONG"},
    {"salt", 256, "SALT_TOO_LONG"},
};
constexpr size_t kOtherFieldMax = 16384;

const char* kRequiredVaultTexts[] = {"name", "vault_public_key", "vault_key_version", "algorithm_encap", "slot", "salt",
                                     "vault_signing_public_key", "group_signing_public_key", "group_key_version",
                                     "encap_algorithm"};
const char* kOptionalVaultTexts[] = {"prev_encap_seed_encrypted", "encap_dek_by_vault", "encap_cipher_text_by_vault",
                                     "vault_recovery_key_encrypted", "encap_meta_dek_by_user",
                                     "encap_meta_cipher_text_by_user", "name_hashed"};

void checkLength(const std::string& key, const std::string& value) {
  for (const auto& limit : kVaultLimits) {
    if (key == limit.key) {
      if (value.size() > limit.max) throw ApiError(400, limit.code, "\"" + key + "\" is too long");
      return;
    }
  }
  if (value.size() > kOtherFieldMax) throw ApiError(400, "FIELD_TOO_LONG", "\"" + key + "\" is too long");
}

ojson readVaultObject(const json& vault, bool requireAll) {
  ojson out;
  for (const char* key : kRequiredVaultTexts) {
    auto value = requireAll ? std::optional<std::string>(requireText(vault, key, SIZE_MAX)) : optionalText(vault, key, SIZE_MAX);
    if (!value) continue;
    checkLength(key, *value);
    out[key] = *value;
  }
  for (const char* key : kOptionalVaultTexts) {
    if (auto value = optionalText(vault, key, SIZE_MAX)) {
      checkLength(key, *value);
      out[key] = *value;
    }
  }
  return out;
}

ojson readVaultSetting(const json& setting) {
  ojson out;
  if (auto v = setting.find("auto_sync"); v != setting.end()) {
    if (!v->is_boolean()) throw badInput("\"auto_sync\" must be true or false");
    out["auto_sync"] = v->get<bool>();
  }
  if (auto v = optionalInteger(setting, "auto_lock_timeout")) out["auto_lock_timeout"] = *v;
  for (const char* key : {"encryption_algorithm", "signature_algorithm", "hash_algorithm", "key_exchange_algorithm",
                          "key_exchange_public_key_format", "unlock_method", "cipher_point", "action_after_unlock",
                          "vault_key_version"}) {
    if (auto v = optionalText(setting, key, 64)) out[key] = *v;
  }
  return out;
}

struct VaultRow {
  std::string vaultId, userId, workspaceId, organizationId, status;
  json record;
  int64_t createdMs = 0, updatedMs = 0;
};

constexpr const char* kVaultColumns =
    "SELECT vault_id, user_id, workspace_id, organization_id, status, record, created_ms, updated_ms FROM vaults ";

VaultRow readRow(Statement& st) {
  VaultRow row{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), json::parse(st.text(5), nullptr, false),
               st.integer(6), st.integer(7)};
  if (!row.record.is_object()) row.record = json::object();
  return row;
}

// One record that reads both as the registry's vault answer and as the listing's vault item.
ojson vaultInfo(const VaultRow& row) {
  const json& v = row.record.contains("vault") ? row.record["vault"] : json::object();
  ojson out;
  out["id"] = stableId("vault-record:" + row.vaultId);
  out["vault_id"] = row.vaultId;
  out["name"] = v.value("name", "");
  out["organization_id"] = row.organizationId;
  out["user_id"] = row.userId;
  out["workspace_id"] = row.workspaceId;
  out["vault_public_key"] = v.value("vault_public_key", "");
  out["vault_key_version"] = v.value("vault_key_version", "");
  out["vault_signing_public_key"] = v.value("vault_signing_public_key", "");
  out["group_signing_public_key"] = v.value("group_signing_public_key", "");
  out["group_key_version"] = v.value("group_key_version", "");
  out["created_time"] = isoMillis(row.createdMs);
  out["last_updated_time"] = isoMillis(row.updatedMs);
  out["status"] = row.status;
  out["latest"] = true;
  for (const char* key : {"salt", "slot", "algorithm_encap", "encap_algorithm", "prev_encap_seed_encrypted",
                          "encap_dek_by_vault", "encap_cipher_text_by_vault", "vault_recovery_key_encrypted",
                          "encap_meta_dek_by_user", "encap_meta_cipher_text_by_user", "name_hashed"}) {
    if (v.contains(key) && v[key].is_string()) out[key] = v[key].get<std::string>();
  }
  if (v.contains("slot") && v["slot"].is_string()) out["slot_hash"] = sha256Hex(v["slot"].get<std::string>());
  return out;
}

ojson vaultSettingInfo(const VaultRow& row) {
  const json& s = row.record.contains("vault_setting") ? row.record["vault_setting"] : json::object();
  ojson out;
  out["id"] = stableId("vault-setting:" + row.vaultId);
  out["vault_id"] = row.vaultId;
  out["auto_lock_timeout"] = s.value("auto_lock_timeout", int64_t(30));
  out["auto_sync"] = s.value("auto_sync", true);
  out["cipher_point"] = s.value("cipher_point", "default");
  out["unlock_method"] = s.value("unlock_method", "PIN");
  out["action_after_unlock"] = s.value("action_after_unlock", "open_immediately");
  for (const char* key : {"encryption_algorithm", "signature_algorithm", "hash_algorithm", "key_exchange_algorithm",
                          "key_exchange_public_key_format"}) {
    if (s.contains(key)) out[key] = s[key].get<std::string>();
  }
  out["organization_id"] = row.organizationId;
  out["workspace_id"] = row.workspaceId;
  out["created_time"] = isoMillis(row.createdMs);
  out["last_updated_time"] = isoMillis(row.updatedMs);
  return out;
}

ojson vaultItem(const VaultRow& row) {
  ojson item;
  item["vault"] = vaultInfo(row);
  item["vault_setting"] = vaultSettingInfo(row);
  return item;
}

std::optional<VaultRow> findVault(Connection& c, const std::string& vaultId) {
  auto st = c.prepare(std::string(kVaultColumns) + "WHERE vault_id = ?");
  st.bind(1, vaultId);
  if (!st.step()) return std::nullopt;
  return readRow(st);
}

VaultRow ownVault(Connection& c, const Caller& caller, const std::string& vaultId, const char* code = "VAULT_NOT_FOUND") {
  auto row = findVault(c, vaultId);
  if (!row || row->userId != caller.userId || row->status == "DELETED") throw notFound(code, "No such vault");
  return *row;
}

// A second vault of the same hashed name in the workspace is refused like a second registration.
void checkNameFree(Connection& c, const Caller& caller, const ojson& vault, const std::string& exceptVaultId) {
  if (!vault.contains("name_hashed")) return;
  auto st = c.prepare(std::string(kVaultColumns) + "WHERE user_id = ? AND workspace_id = ? AND status != 'DELETED' AND vault_id != ?");
  st.bindAll(caller.userId, caller.workspaceId, exceptVaultId);
  while (st.step()) {
    VaultRow row = readRow(st);
    if (row.record.contains("vault") && row.record["vault"].value("name_hashed", "") == vault["name_hashed"].get<std::string>()) {
      throw conflict("VAULT_NAME_EXISTS", "A vault with this name already exists");
    }
  }
}

Response createVault(Request& r, App& app) {
  const json& body = r.jsonBody();
  requireText(body, "action_type", 64, false);
  ojson vault = readVaultObject(requireObject(body, "vault"), true);
  ojson setting = body.contains("vault_setting") && !body["vault_setting"].is_null()
                      ? readVaultSetting(requireObject(body, "vault_setting")) : ojson::object();
  std::string vaultId = optionalText(body, "vault_id", 64).value_or("");
  if (vaultId.empty()) vaultId = newId();
  if (body.contains("signing") && !body["signing"].is_null()) requireSigning(body);
  const int64_t now = app.clock.nowMs();
  VaultRow row = app.db.write([&](Connection& c) {
    if (findVault(c, vaultId)) throw conflict("VAULT_ALREADY_EXISTS", "The vault is already registered");
    checkNameFree(c, r.caller, vault, vaultId);
    ojson record{{"vault", vault}, {"vault_setting", setting}};
    c.prepare("INSERT INTO vaults (vault_id, user_id, workspace_id, organization_id, status, record, created_ms, updated_ms) "
              "VALUES (?,?,?,?,?,?,?,?)")
        .bindAll(vaultId, r.caller.userId, r.caller.workspaceId, r.caller.organizationId, "ACTIVE", record.dump(), now, now)
        .run();
    return *findVault(c, vaultId);
  });
  return Response::ok(ojson::array({vaultItem(row)}), "Vault created");
}

Response updateVault(Request& r, App& app) {
  const json& body = r.jsonBody();
  requireText(body, "action_type", 64, false);
  const std::string vaultId = requireText(body, "vault_id", 64, false);
  requireSigning(body);
  ojson vault = body.contains("vault") && !body["vault"].is_null() ? readVaultObject(requireObject(body, "vault"), false) : ojson::object();
  ojson setting = body.contains("vault_setting") && !body["vault_setting"].is_null()
                      ? readVaultSetting(requireObject(body, "vault_setting")) : ojson::object();
  VaultRow row = app.db.write([&](Connection& c) {
    VaultRow current = ownVault(c, r.caller, vaultId);
    checkNameFree(c, r.caller, vault, vaultId);
    json record = current.record;
    for (auto& [k, v] : vault.items()) record["vault"][k] = json::parse(v.dump());
    for (auto& [k, v] : setting.items()) record["vault_setting"][k] = json::parse(v.dump());
    c.prepare("UPDATE vaults SET record = ?, updated_ms = ? WHERE vault_id = ?").bindAll(record.dump(), app.clock.nowMs(), vaultId).run();
    return *findVault(c, vaultId);
  });
  return Response::ok(ojson::array({vaultItem(row)}), "Vault updated");
}

Response renameVault(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(body, "vault_id", 64, false);
  const json& vault = requireObject(body, "vault");
  const std::string name = requireText(vault, "name", SIZE_MAX, false);
  checkLength("name", name);
  const std::string groupKey = requireText(vault, "group_signing_public_key", kOtherFieldMax);
  if (auto inner = optionalText(vault, "vault_id", 64); inner && *inner != vaultId) throw badInput("vault ids differ");
  ojson changes{{"name", name}, {"group_signing_public_key", groupKey}};
  for (const char* key : {"encap_meta_dek_by_user", "encap_meta_cipher_text_by_user", "name_hashed"}) {
    if (auto v = optionalText(vault, key, kOtherFieldMax)) changes[key] = *v;
  }
  VaultRow row = app.db.write([&](Connection& c) {
    VaultRow current = ownVault(c, r.caller, vaultId);
    checkNameFree(c, r.caller, changes, vaultId);
    json record = current.record;
    for (auto& [k, v] : changes.items()) record["vault"][k] = json::parse(v.dump());
    c.prepare("UPDATE vaults SET record = ?, updated_ms = ? WHERE vault_id = ?").bindAll(record.dump(), app.clock.nowMs(), vaultId).run();
    return *findVault(c, vaultId);
  });
  ojson info = vaultInfo(row);
  ojson data;
  for (const char* key : {"id", "name", "organization_id", "salt", "slot", "user_id", "vault_id", "vault_public_key",
                          "vault_key_version", "vault_signing_public_key", "workspace_id", "created_time", "group_key_version",
                          "latest"}) {
    data[key] = info.contains(key) ? info[key] : ojson("");
  }
  return Response::ok(ojson::array({ojson{{"vault", data}}}), "Vault renamed");
}

bool isActiveKeyVersion(Connection& c, const std::string& userId, const std::string& version) {
  auto st = c.prepare("SELECT 1 FROM user_keys WHERE user_id = ? AND key_version = ? AND status = 'ACTIVE'");
  st.bindAll(userId, version);
  return st.step();
}

Response vaultsByUserKey(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string version = requireText(requireObject(body, "filter"), "user_key_version", 64, false);
  const int64_t offset = requireInteger(body, "offset");
  const int64_t limit = requireInteger(body, "limit");
  if (offset < 0 || limit < 0 || limit > 1000) throw badInput("offset and limit must be 0 to 1000");
  ojson list = ojson::array();
  int64_t total = 0;
  app.db.read([&](Connection& c) {
    if (!isActiveKeyVersion(c, r.caller.userId, version)) {
      throw notFound("NOT_FOUND_USER_KEY_ACTIVE", "The user key version is not active");
    }
    auto count = c.prepare("SELECT COUNT(*) FROM vaults WHERE user_id = ? AND workspace_id = ?");
    count.bindAll(r.caller.userId, r.caller.workspaceId);
    count.step();
    total = count.integer(0);
    auto st = c.prepare(std::string(kVaultColumns) + "WHERE user_id = ? AND workspace_id = ? ORDER BY created_ms, vault_id LIMIT ? OFFSET ?");
    st.bindAll(r.caller.userId, r.caller.workspaceId, limit, offset);
    while (st.step()) list.push_back(vaultItem(readRow(st)));
  });
  return Response::list(list, total, "Vaults retrieved");
}

Response vaultByHash(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string groupKeyVersion = requireText(filter, "group_key_version", 64);
  auto relative = optionalText(filter, "relative_slot_hash", 128);
  auto slotHash = optionalText(filter, "slot_hash", 128);
  auto vaultId = optionalText(filter, "vault_id", 64);
  bool withPrevSeeds = false;
  if (auto it = body.find("options"); it != body.end() && it->is_object()) {
    auto flag = it->find("get_prev_encap_seed_encrypteds");
    if (flag != it->end() && !flag->is_boolean()) throw badInput("\"get_prev_encap_seed_encrypteds\" must be true or false");
    withPrevSeeds = flag != it->end() && flag->get<bool>();
  }
  ojson list = ojson::array();
  app.db.read([&](Connection& c) {
    auto st = c.prepare(std::string(kVaultColumns) + "WHERE user_id = ? AND status != 'DELETED' ORDER BY created_ms");
    st.bind(1, r.caller.userId);
    while (st.step() && list.empty()) {
      VaultRow row = readRow(st);
      ojson info = vaultInfo(row);
      const std::string hash = info.value("slot_hash", "");
      bool match = relative ? hash == *relative : slotHash ? hash == *slotHash : (vaultId && row.vaultId == *vaultId);
      if (!match || (!groupKeyVersion.empty() && info["group_key_version"] != groupKeyVersion)) continue;
      ojson item = vaultItem(row);
      if (!withPrevSeeds) item["vault"].erase("prev_encap_seed_encrypted");
      list.push_back(std::move(item));
    }
  });
  if (list.empty()) throw notFound("VAULT_NOT_FOUND", "No vault matches");
  return Response::ok(list, "Vault found");
}

// The vault named by the "vault_id" query argument (the REST tools' look-up).
Response vaultById(Request& r, App& app) {
  const std::string vaultId = r.queryArg("vault_id");
  if (vaultId.empty()) throw ApiError(400, "FIELD_REQUIRED", "\"vault_id\" is required");
  if (vaultId.size() > 64) throw ApiError(400, "VAULT_ID_TOO_LONG", "\"vault_id\" is too long");
  VaultRow row = app.db.read([&](Connection& c) { return ownVault(c, r.caller, vaultId); });
  return Response::ok(ojson::array({vaultItem(row)}), "Vault found");
}

Response listVaults(Request& r, App& app) {
  ojson list = ojson::array();
  app.db.read([&](Connection& c) {
    auto st = c.prepare(std::string(kVaultColumns) + "WHERE user_id = ? AND workspace_id = ? AND status != 'DELETED' ORDER BY created_ms");
    st.bindAll(r.caller.userId, r.caller.workspaceId);
    while (st.step()) list.push_back(vaultItem(readRow(st)));
  });
  return Response::list(list, static_cast<int64_t>(list.size()), "Vaults retrieved");
}

void markDeleted(App& app, Connection& c, const std::string& vaultId) {
  c.prepare("UPDATE vaults SET status = 'DELETED', updated_ms = ? WHERE vault_id = ?").bindAll(app.clock.nowMs(), vaultId).run();
  c.prepare("DELETE FROM drafts WHERE vault_id = ?").bind(1, vaultId).run();
}

Response deleteVaultById(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(body, "vaultId", 64, false);
  app.db.write([&](Connection& c) {
    ownVault(c, r.caller, vaultId, "DELETE_VAULT_NOT_FOUND");
    markDeleted(app, c, vaultId);
  });
  return Response::json(200, ojson{{"status", "OK"}, {"message", "Vault deleted"}});
}

Response deleteMyVault(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& signing = requireSigning(body);
  optionalText(body, "group_key_version", 64);
  const std::string vaultId = requireText(signing, "vault_id", 64, false);
  app.db.write([&](Connection& c) {
    ownVault(c, r.caller, vaultId, "DELETE_VAULT_NOT_FOUND");
    markDeleted(app, c, vaultId);
  });
  return Response::json(200, ojson{{"status", "OK"}, {"message", "Vault deleted"}});
}

Response panicAll(Request& r, App& app) {
  requireSigning(r.jsonBody());
  int64_t count = 0;
  app.db.write([&](Connection& c) {
    auto st = c.prepare("SELECT vault_id FROM vaults WHERE user_id = ? AND workspace_id = ? AND status != 'DELETED'");
    st.bindAll(r.caller.userId, r.caller.workspaceId);
    std::vector<std::string> ids;
    while (st.step()) ids.push_back(st.text(0));
    for (const auto& id : ids) markDeleted(app, c, id);
    count = static_cast<int64_t>(ids.size());
  });
  return Response::list(ojson::array(), count, "All vaults deleted");
}

Response generateIds(Request& r, App& app) {
  const json& body = r.jsonBody();
  requireText(body, "device_id", 256);
  const auto type = optionalText(body, "type", 32);
  ojson list = ojson::array();
  if (type && *type == "DRIVE") {
    // One drive per user and workspace: asking again gives the same identifier.
    list.push_back(ojson{{"id", stableId("drive:" + r.caller.userId + "/" + r.caller.workspaceId)}});
  } else {
    for (int i = 0; i < 10; ++i) list.push_back(ojson{{"id", newId()}});
  }
  const int64_t now = app.clock.nowMs();
  app.db.write([&](Connection& c) {
    for (const auto& item : list) {
      c.prepare("INSERT OR IGNORE INTO vault_ids (id, user_id, workspace_id, created_ms) VALUES (?,?,?,?)")
          .bindAll(item["id"].get<std::string>(), r.caller.userId, r.caller.workspaceId, now)
          .run();
    }
  });
  return Response::list(list, static_cast<int64_t>(list.size()), "Vault ids generated");
}

}  // namespace

void registerVaultRoutes(Router& router, App& app) {
  router.add("POST", app.path("/my-vault/gen-id"), Access::Workspace, generateIds);
  router.add("POST", app.path("/my-vault/panic-all"), Access::Workspace, panicAll);
  router.add("PUT", app.path("/my-vault/delete"), Access::Workspace, deleteMyVault);
  router.add("POST", app.path("/my-vault"), Access::Workspace, createVault);
  router.add("PUT", app.path("/my-vault"), Access::Workspace, updateVault);
  router.add("PUT", app.path("/my-vault/rename"), Access::Workspace, renameVault);
  router.add("QUERY", app.path("/my-vault/by-user-key"), Access::Workspace, vaultsByUserKey);
  router.add("QUERY", app.path("/my-vault/by-hash"), Access::Workspace, vaultByHash);
  router.add("POST", app.path("/vault/delete"), Access::Workspace, deleteVaultById);
  router.add("GET", app.path("/my-vault/by-id"), Access::Workspace, vaultById);
  router.add("QUERY", app.path("/my-vault/by-id"), Access::Workspace, vaultById);
  router.add("GET", app.path("/vault/list"), Access::Workspace, listVaults);
}

}  // namespace ob::devserver
