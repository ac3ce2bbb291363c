// The user's own records: public keys, key search, settings with quota, finished guides,
// recovery requests and the self reset of the user key.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Settings.h"
#include "devserver/Store/Users.h"
#include "devserver/Support/Crypto.h"
#include "devserver/routes/Routes.h"

#include <set>

namespace ob::devserver {

void ensureSettings(App& app, Connection& c, const std::string& userId) {
  c.prepare("INSERT OR IGNORE INTO user_settings (user_id, settings, quota_size, updated_ms) VALUES (?, '{}', ?, ?)")
      .bindAll(userId, app.options.quotaBytes, app.clock.nowMs())
      .run();
}

Quota readQuota(App& app, const std::string& userId) {
  return app.db.read([&](Connection& c) {
    Quota q{app.options.quotaBytes, 0};
    auto st = c.prepare("SELECT quota_size, used_size FROM user_settings WHERE user_id = ?");
    st.bind(1, userId);
    if (st.step()) q = Quota{st.integer(0), st.integer(1)};
    return q;
  });
}

void reserveQuota(App& app, Connection& c, const std::string& userId, int64_t bytes) {
  ensureSettings(app, c, userId);
  auto st = c.prepare("SELECT quota_size, used_size FROM user_settings WHERE user_id = ?");
  st.bind(1, userId);
  st.step();
  const int64_t size = st.integer(0), used = st.integer(1);
  if (bytes < 0 || used > size - bytes) {
    ojson entry;
    entry["quota_size"] = size;
    throw ApiError(402, "OUT_OF_QUOTA", "Storage quota exceeded. Please upgrade your plan or free up space.",
                   ojson::array({entry}));
  }
  c.prepare("UPDATE user_settings SET used_size = used_size + ? WHERE user_id = ?").bindAll(bytes, userId).run();
}

void releaseQuota(Connection& c, const std::string& userId, int64_t bytes) {
  c.prepare("UPDATE user_settings SET used_size = MAX(0, used_size - ?) WHERE user_id = ?").bindAll(bytes, userId).run();
}

namespace {

constexpr size_t kPublicKeyMax = 8192;

ojson keyRecord(Statement& st) {
  // columns: id, user_id, organization_id, workspace_id, device_id, public_key, key_version,
  //          signing_public_key, status, created_time, email
  ojson k;
  k["id"] = st.text(0);
  k["device_id"] = st.text(4);
  k["public_key"] = st.text(5);
  k["key_version"] = st.text(6);
  k["signing_public_key"] = st.text(7);
  k["status"] = st.text(8);
  k["created_time"] = st.text(9);
  k["user_id"] = st.text(1);
  k["organization_id"] = st.text(2);
  k["workspace_id"] = st.text(3);
  k["email"] = st.text(10);
  return k;
}

constexpr const char* kKeyColumns =
    "SELECT k.id, k.user_id, k.organization_id, k.workspace_id, k.device_id, k.public_key, k.key_version, "
    "k.signing_public_key, k.status, k.created_time, u.email FROM user_keys k JOIN users u ON u.id = k.user_id ";

Response queryUserKeys(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const int64_t offset = requireInteger(body, "offset");
  const int64_t limit = requireInteger(body, "limit");
  if (offset < 0 || limit < 0 || limit > 1000) throw badInput("offset and limit must be 0 to 1000");
  const auto userId = optionalText(filter, "user_id", 64).value_or(r.caller.userId);
  const auto status = optionalText(filter, "status", 32);
  if (userId != r.caller.userId) throw ApiError(403, "INVALID_USER", "Only the user's own keys can be listed");
  bool ascending = false;
  if (auto sort = body.find("sort"); sort != body.end() && sort->is_object()) {
    ascending = optionalInteger(*sort, "created_time").value_or(-1) > 0;
  }
  ojson list = ojson::array();
  int64_t total = 0;
  app.db.read([&](Connection& c) {
    auto count = c.prepare("SELECT COUNT(*) FROM user_keys WHERE user_id = ? AND (? IS NULL OR status = ?)");
    count.bind(1, userId).bind(2, status).bind(3, status);
    count.step();
    total = count.integer(0);
    auto st = c.prepare(std::string(kKeyColumns) + "WHERE k.user_id = ? AND (? IS NULL OR k.status = ?) ORDER BY k.created_ms " +
                        (ascending ? "ASC" : "DESC") + ", k.rowid LIMIT ? OFFSET ?");
    st.bind(1, userId).bind(2, status).bind(3, status).bind(4, limit).bind(5, offset);
    while (st.step()) {
      ojson k = keyRecord(st);
      k.erase("email");
      list.push_back(std::move(k));
    }
  });
  if (total == 0) throw notFound("NOT_FOUND", "No user keys found");
  return Response::list(list, total, "User keys retrieved");
}

Response submitUserKey(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string deviceId = requireText(body, "device_id", 256, false);
  const std::string publicKey = requireText(body, "public_key", kPublicKeyMax, false);
  const std::string algorithm = requireText(body, "encap_algorithm", 64, false);
  const std::string keyVersion = requireText(body, "key_version", 64, false);
  const std::string signingKey = requireText(body, "signing_public_key", kPublicKeyMax);
  const std::string status = requireText(body, "status", 32, false);
  if (keyVersion != sha256Hex(publicKey)) {
    throw badInput("key_version must be the SHA-256 hex digest of public_key");
  }
  if (status != "ACTIVE") throw badInput("A submitted key must be ACTIVE");
  const int64_t now = app.clock.nowMs();
  ojson record = app.db.write([&](Connection& c) {
    auto existing = c.prepare(std::string(kKeyColumns) + "WHERE k.user_id = ? AND k.key_version = ? AND k.status = 'ACTIVE'");
    existing.bindAll(r.caller.userId, keyVersion);
    if (existing.step()) return keyRecord(existing);  // the client submits its key again on every sign-in
    const std::string id = newId();
    c.prepare("INSERT INTO user_keys (id, user_id, organization_id, workspace_id, device_id, public_key, encap_algorithm, "
              "key_version, signing_public_key, status, created_time, created_ms) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)")
        .bindAll(id, r.caller.userId, r.caller.organizationId, r.caller.workspaceId, deviceId, publicKey, algorithm,
                 keyVersion, signingKey, status, isoMillis(now), now)
        .run();
    auto st = c.prepare(std::string(kKeyColumns) + "WHERE k.id = ?");
    st.bind(1, id);
    st.step();
    return keyRecord(st);
  });
  record.erase("email");
  return Response::ok(ojson::array({record}), "User key submitted");
}

Response searchUserKeys(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string email = requireText(filter, "email", 254, false);
  const std::string status = optionalText(filter, "status", 32).value_or("ACTIVE");
  ojson list = ojson::array();
  app.db.read([&](Connection& c) {
    auto st = c.prepare(std::string(kKeyColumns) + "WHERE u.email = ? AND k.status = ? ORDER BY k.created_ms DESC, k.rowid");
    st.bindAll(email, status);
    while (st.step()) {
      ojson k = keyRecord(st);
      ojson out;
      for (const char* key : {"id", "user_id", "email", "organization_id", "device_id", "public_key", "key_version",
                              "signing_public_key", "status", "created_time"}) {
        out[key] = k[key];
      }
      list.push_back(std::move(out));
    }
  });
  if (list.empty()) throw notFound("NOT_FOUND", "No user keys found");
  return Response::list(list, static_cast<int64_t>(list.size()), "User keys found");
}

// Settings are kept as {"workspaces": {<id>: {"panic_mode_actions", "completed_guidelines",
// "created_time", "last_updated_time"}}}.
json readSettingsDoc(Connection& c, const std::string& userId) {
  auto st = c.prepare("SELECT settings FROM user_settings WHERE user_id = ?");
  st.bind(1, userId);
  if (!st.step()) return json::object();
  json doc = json::parse(st.text(0), nullptr, false);
  return doc.is_object() ? doc : json::object();
}

ojson userSettingRecord(const Caller& caller, const std::string& workspaceId, const json& doc, int64_t now) {
  json ws = doc.contains("workspaces") && doc["workspaces"].contains(workspaceId) ? doc["workspaces"][workspaceId] : json::object();
  ojson s;
  s["id"] = stableId("setting:" + caller.userId + "/" + workspaceId);
  s["user_id"] = caller.userId;
  s["workspace_id"] = workspaceId;
  s["organization_id"] = caller.organizationId;
  s["panic_mode_actions"] = ojson::parse(ws.value("panic_mode_actions", json::array()).dump());
  s["created_time"] = ws.value("created_time", isoMillis(now));
  s["last_updated_time"] = ws.value("last_updated_time", isoMillis(now));
  s["completed_guidelines"] = ojson::parse(ws.value("completed_guidelines", json::array()).dump());
  return s;
}

ojson workspaceSettingRecord(App& app, const Caller& caller, int64_t now) {
  ojson w;
  w["id"] = stableId("workspace-setting:" + caller.workspaceId);
  w["user_id"] = caller.userId;
  w["workspace_id"] = caller.workspaceId;
  w["organization_id"] = caller.organizationId;
  w["encryption_algorithm"] = "AES-256";
  w["hash_algorithm"] = "SHA-256";
  w["signature_algorithm"] = "RSA-PSS";
  w["key_exchange_algorithm"] = "ECDH";
  w["key_exchange_public_key_format"] = "PEM";
  w["cipher_point"] = "default";
  w["unlock_method"] = "PIN";
  w["action_after_unlock"] = "open_immediately";
  w["auto_lock_timeout"] = 60;
  w["auto_sync"] = true;
  w["save_vault_recovery_key"] = true;
  w["max_vault_size_gb"] = 100;
  w["max_shares_per_vault"] = 50;
  w["share_expiration_days"] = 30;
  w["max_active_devices_per_user"] = 10;
  w["workspace_quota_gb"] = app.options.quotaBytes >> 30;
  w["panic_mode_actions"] = ojson::array();
  w["created_time"] = isoMillis(now);
  w["last_updated_time"] = isoMillis(now);
  return w;
}

ojson settingsRecord(App& app, const Caller& caller, bool withQuota) {
  const int64_t now = app.clock.nowMs();
  json doc = app.db.read([&](Connection& c) { return readSettingsDoc(c, caller.userId); });
  ojson data;
  data["user_setting"] = userSettingRecord(caller, caller.workspaceId, doc, now);
  data["workspace_setting"] = workspaceSettingRecord(app, caller, now);
  if (withQuota) {
    Quota q = readQuota(app, caller.userId);
    ojson quota;
    quota["id"] = stableId("quota:" + caller.userId);
    quota["user_id"] = caller.userId;
    quota["workspace_id"] = caller.workspaceId;
    quota["organization_id"] = caller.organizationId;
    quota["quota_size"] = q.size;
    quota["used_size"] = q.used;
    quota["created_time"] = isoMillis(now);
    quota["last_updated_time"] = isoMillis(now);
    data["quota_info"] = quota;
  }
  return data;
}

std::vector<std::string> textList(const json& object, const std::string& key, size_t maxItems) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw ApiError(400, "FIELD_REQUIRED", "\"" + key + "\" is required");
  if (!it->is_array() || it->size() > maxItems) throw badInput("\"" + key + "\" must be a list of texts");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string() || v.get_ref<const std::string&>().size() > 64) throw badInput("\"" + key + "\" must be a list of texts");
    out.push_back(v);
  }
  return out;
}

void updateWorkspaceSettings(App& app, const Caller& caller, const std::function<void(json&)>& change) {
  const int64_t now = app.clock.nowMs();
  app.db.write([&](Connection& c) {
    ensureSettings(app, c, caller.userId);
    json doc = readSettingsDoc(c, caller.userId);
    json& ws = doc["workspaces"][caller.workspaceId];
    if (!ws.contains("created_time")) ws["created_time"] = isoMillis(now);
    ws["last_updated_time"] = isoMillis(now);
    change(ws);
    c.prepare("UPDATE user_settings SET settings = ?, updated_ms = ? WHERE user_id = ?")
        .bindAll(doc.dump(), now, caller.userId)
        .run();
  });
}

Response querySettings(Request& r, App& app) {
  const json& body = r.jsonBody();
  requireObject(body, "filter");
  requireSigning(body);
  bool quota = true;
  if (auto it = body.find("options"); it != body.end() && it->is_object() && it->contains("quota_info")) {
    if (!(*it)["quota_info"].is_boolean()) throw badInput("\"quota_info\" must be true or false");
    quota = (*it)["quota_info"].get<bool>();
  }
  return Response::ok(ojson::array({settingsRecord(app, r.caller, quota)}), "Settings retrieved");
}

Response updateSettings(Request& r, App& app) {
  const json& body = r.jsonBody();
  requireSigning(body);
  const json& userSetting = requireObject(body, "user_setting");
  auto actions = textList(userSetting, "panic_mode_actions", 16);
  static const std::set<std::string> known{"CLEAR_CACHE", "DELETE_MY_VAULT_LOCAL", "DELETE_MY_VAULT_LOCAL_REMOTE",
                                           "HIDE_MY_VAULT_LOCAL", "LOCK_VAULTS", "LOGOUT", "QUIT_APP"};
  for (const auto& action : actions) {
    if (!known.count(action)) throw badInput("Unknown panic action");
  }
  updateWorkspaceSettings(app, r.caller, [&](json& ws) { ws["panic_mode_actions"] = actions; });
  // The panic-setting client reads "data" as a list of {user_setting, workspace_setting}.
  return Response::ok(ojson::array({settingsRecord(app, r.caller, true)}), "Settings updated");
}

Response completeGuideline(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string type = requireText(body, "guideline_type", 64, false);
  if (r.caller.workspaceId.empty()) {
    // Without a context header the user's first workspace holds the progress.
    const json me = json::parse(userProfile(app, r.caller.userId).dump());
    if (me["workspaces"].empty()) throw ApiError(403, "INVALID_WORKSPACE", "The user has no workspace");
    r.caller.workspaceId = me["workspaces"][0]["workspace_id"];
    r.caller.organizationId = me["workspaces"][0]["organization_id"];
  }
  if (type != "QUERY") {
    updateWorkspaceSettings(app, r.caller, [&](json& ws) {
      json& done = ws["completed_guidelines"];
      if (!done.is_array()) done = json::array();
      if (std::find(done.begin(), done.end(), type) == done.end()) done.push_back(type);
    });
  }
  json doc = app.db.read([&](Connection& c) { return readSettingsDoc(c, r.caller.userId); });
  return Response::ok(ojson::array({userSettingRecord(r.caller, r.caller.workspaceId, doc, app.clock.nowMs())}),
                      "Guideline recorded");
}

Response submitRecoveryRequest(Request& r, App& app) {
  r.jsonBody();
  const int64_t now = app.clock.nowMs();
  app.db.write([&](Connection& c) {
    auto st = c.prepare("SELECT 1 FROM recovery_requests WHERE user_id = ? AND status = 'PENDING'");
    st.bind(1, r.caller.userId);
    if (st.step()) return;  // one pending request per user; asking again changes nothing
    c.prepare("INSERT INTO recovery_requests (id, user_id, status, record, created_ms, updated_ms) VALUES (?,?,?,?,?,?)")
        .bindAll(newId(), r.caller.userId, "PENDING", json{{"device_id", r.caller.deviceId}}.dump(), now, now)
        .run();
  });
  return Response::json(200, ojson{{"status", "OK"}, {"message", "Recovery request submitted"}});
}

Response cancelRecoveryRequest(Request& r, App& app) {
  r.jsonBody();
  const int64_t changed = app.db.write([&](Connection& c) {
    c.prepare("UPDATE recovery_requests SET status = 'CANCELLED', updated_ms = ? WHERE user_id = ? AND status = 'PENDING'")
        .bindAll(app.clock.nowMs(), r.caller.userId)
        .run();
    return c.changes();
  });
  if (changed == 0) throw notFound("NOT_FOUND", "No pending recovery request");
  return Response::json(200, ojson{{"status", "OK"}, {"message", "Recovery request cancelled"}});
}

bool hasSelfResetScope(const std::string& scope) {
  const std::string suffix = "user_key.self_reset";
  size_t start = 0;
  while (start <= scope.size()) {
    size_t end = scope.find(' ', start);
    if (end == std::string::npos) end = scope.size();
    const std::string word = scope.substr(start, end - start);
    if (word.size() >= suffix.size() && word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        (word.size() == suffix.size() || word[word.size() - suffix.size() - 1] == '/')) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

Response selfReset(Request& r, App& app) {
  const json& body = r.jsonBody();
  optionalText(body, "reason", 1024);
  if (!hasSelfResetScope(r.caller.tokenScope)) {
    throw ApiError(403, "STEP_UP_REQUIRED", "A step-up token for the self reset is required");
  }
  const int64_t now = app.clock.nowMs();
  if (now / 1000 - r.caller.tokenIssuedAt > app.options.stepUpSeconds) {
    throw ApiError(401, "STEP_UP_TOKEN_STALE", "The step-up verification has expired");
  }
  app.db.write([&](Connection& c) {
    auto used = c.prepare("SELECT 1 FROM step_up_tokens WHERE token_hash = ?");
    used.bind(1, sha256Hex(r.caller.tokenId));
    if (used.step()) throw ApiError(409, "STEP_UP_TOKEN_USED", "The step-up verification was already used");
    auto last = c.prepare("SELECT last_reset_ms FROM self_resets WHERE user_id = ?");
    last.bind(1, r.caller.userId);
    if (last.step() && now - last.integer(0) < app.options.selfResetCooldownSeconds * 1000) {
      throw ApiError(429, "SELF_RESET_COOLDOWN", "The user key was reset recently");
    }
    c.prepare("INSERT INTO step_up_tokens (token_hash, user_id, created_ms, used) VALUES (?,?,?,1)")
        .bindAll(sha256Hex(r.caller.tokenId), r.caller.userId, now)
        .run();
    c.prepare("INSERT INTO self_resets (user_id, last_reset_ms) VALUES (?, ?) "
              "ON CONFLICT(user_id) DO UPDATE SET last_reset_ms = excluded.last_reset_ms")
        .bindAll(r.caller.userId, now)
        .run();
    c.prepare("UPDATE user_keys SET status = 'INACTIVE' WHERE user_id = ? AND status = 'ACTIVE'").bind(1, r.caller.userId).run();
  });
  return Response::json(200, ojson{{"status", "OK"}, {"message", "User key reset"}});
}

}  // namespace

void registerUserRoutes(Router& router, App& app) {
  router.add("QUERY", app.path("/user-keys"), Access::Authenticated, queryUserKeys);
  router.add("POST", app.path("/user-key"), Access::Authenticated, submitUserKey);
  router.add("QUERY", app.path("/user-keys/search"), Access::Authenticated, searchUserKeys);
  router.add("QUERY", app.path("/my-setting"), Access::Workspace, querySettings);
  router.add("PUT", app.path("/my-setting"), Access::Workspace, updateSettings);
  router.add("POST", "/bff-client/v1/my-setting/guideline/complete", Access::Authenticated, completeGuideline);
  router.add("POST", app.path("/user-key/forgot-recovery-key"), Access::Authenticated, submitRecoveryRequest);
  router.add("PUT", app.path("/user-key/forgot-recovery-key/cancel"), Access::Authenticated, cancelRecoveryRequest);
  router.add("POST", app.path("/user-key/self-reset"), Access::Identity, selfReset);
}

}  // namespace ob::devserver
