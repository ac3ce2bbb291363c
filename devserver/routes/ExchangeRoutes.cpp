// Device-to-device transfer of one user: key-exchange sessions (NEW -> PROCESSING ->
// KEY_EXCHANGING -> COMPLETED, or CANCELLED) and the numbered data packages sent through
// them. Only the user who opened a session sees or changes it; an expired session cannot move.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Users.h"
#include "devserver/routes/Routes.h"

namespace ob::devserver {
namespace {

constexpr size_t kPackageMax = 900 << 10;

bool keyStatus(const std::string& s) {
  return s == "NEW" || s == "PROCESSING" || s == "KEY_EXCHANGING" || s == "COMPLETED" || s == "CANCELLED";
}

bool allowedMove(const std::string& from, const std::string& to) {
  if (from == to) return from != "COMPLETED" && from != "CANCELLED";
  if (to == "CANCELLED") return from != "COMPLETED" && from != "CANCELLED";
  return (from == "NEW" && to == "PROCESSING") || (from == "PROCESSING" && to == "KEY_EXCHANGING") ||
         (from == "KEY_EXCHANGING" && to == "COMPLETED");
}

struct Session {
  std::string id, status;
  json record;
  int64_t expiresMs = 0, createdMs = 0, updatedMs = 0;
};

constexpr const char* kSessionColumns =
    "SELECT id, status, record, expires_ms, created_ms, updated_ms FROM exchanges WHERE kind = 'key' ";

Session readSession(Statement& st) {
  return Session{st.text(0), st.text(1), json::parse(st.text(2)), st.integer(3), st.integer(4), st.integer(5)};
}

// The receiver's public key: its device's newest ACTIVE user key, else the user's newest.
std::optional<std::string> receiverKey(Connection& c, const std::string& userId, const std::string& deviceId) {
  auto st = c.prepare("SELECT public_key FROM user_keys WHERE user_id = ? AND status = 'ACTIVE' "
                      "ORDER BY device_id = ? DESC, created_ms DESC LIMIT 1");
  st.bindAll(userId, deviceId);
  if (st.step()) return st.text(0);
  return std::nullopt;
}

ojson sessionRecord(Connection& c, const Session& s) {
  ojson out;
  out["id"] = s.id;
  out["organization_id"] = s.record.value("organization_id", "");
  out["workspace_id"] = s.record.value("workspace_id", "");
  out["user_id"] = s.record.value("user_id", "");
  out["receiver_device_id"] = s.record.value("receiver_device_id", "");
  if (auto key = receiverKey(c, out["user_id"], out["receiver_device_id"])) out["receiver_public_key"] = *key;
  out["status"] = s.status;
  out["expire_at"] = isoMillis(s.expiresMs);
  out["created_time"] = isoMillis(s.createdMs);
  out["last_updated_time"] = isoMillis(s.updatedMs);
  for (const char* key : {"dek_encap", "cipher_text"}) {
    if (s.record.contains(key)) out[key] = s.record[key].get<std::string>();
  }
  return out;
}

Response createKeyExchange(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string device = requireText(body, "receiver_device_id", 256, false);
  const std::string userId = requireText(body, "user_id", 64, false);
  const std::string status = requireText(body, "status", 32, false);
  const std::string expireAt = requireText(body, "expire_at", 64, false);
  if (userId != r.caller.userId) throw ApiError(403, "INVALID_USER", "A session is opened for the signed-in user only");
  if (status != "NEW") throw badInput("A new session starts as NEW");
  int64_t expires = 0;
  if (!parseIsoMillis(expireAt, expires)) throw badInput("expire_at must be an ISO 8601 time");
  const int64_t now = app.clock.nowMs();
  if (expires <= now) throw badInput("expire_at must be in the future");
  expires = std::min(expires, now + app.options.exchangeSeconds * 1000);
  json record{{"receiver_device_id", device}, {"user_id", userId}, {"workspace_id", r.caller.workspaceId},
              {"organization_id", r.caller.organizationId}};
  ojson created = app.db.write([&](Connection& c) {
    const std::string id = newId();
    c.prepare("INSERT INTO exchanges (id, kind, owner_id, status, record, expires_ms, created_ms, updated_ms) "
              "VALUES (?, 'key', ?, 'NEW', ?, ?, ?, ?)")
        .bindAll(id, userId, record.dump(), expires, now, now)
        .run();
    auto st = c.prepare(std::string(kSessionColumns) + "AND id = ?");
    st.bind(1, id);
    st.step();
    return sessionRecord(c, readSession(st));
  });
  return Response::ok(ojson::array({created}), "Key exchange session created");
}

Response listKeyExchanges(Request& r, App& app) {
  const json& body = r.jsonBody();
  std::optional<std::string> status, id, workspace;
  if (auto it = body.find("filter"); it != body.end() && !it->is_null()) {
    const json& filter = requireObject(body, "filter");
    status = optionalText(filter, "status", 32);
    id = optionalText(filter, "id", 64);
    workspace = optionalText(filter, "workspace_id", 64);
  }
  ojson list = ojson::array();
  const int64_t now = app.clock.nowMs();
  app.db.read([&](Connection& c) {
    auto st = c.prepare(std::string(kSessionColumns) +
                        "AND owner_id = ? AND (? IS NULL OR status = ?) AND (? IS NULL OR id = ?) ORDER BY created_ms DESC");
    st.bind(1, r.caller.userId).bind(2, status).bind(3, status).bind(4, id).bind(5, id);
    while (st.step()) {
      Session s = readSession(st);
      if (workspace && s.record.value("workspace_id", "") != *workspace) continue;
      // A waiting session that has expired is no longer offered to a sender.
      if (!id && s.expiresMs <= now) continue;
      list.push_back(sessionRecord(c, s));
    }
  });
  return Response::list(list, static_cast<int64_t>(list.size()), "Key exchange sessions");
}

Response updateKeyExchange(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string id = requireText(body, "id", 64, false);
  const std::string status = requireText(body, "status", 32, false);
  const auto dek = optionalText(body, "dek_encap", 64 << 10);
  const auto cipher = optionalText(body, "cipher_text", 64 << 10);
  if (!keyStatus(status)) throw badInput("unknown session status");
  if (status == "KEY_EXCHANGING" && (!dek || !cipher)) {
    throw ApiError(400, "FIELD_REQUIRED", "dek_encap and cipher_text are required for KEY_EXCHANGING");
  }
  const int64_t now = app.clock.nowMs();
  ojson updated = app.db.write([&](Connection& c) {
    auto st = c.prepare(std::string(kSessionColumns) + "AND id = ? AND owner_id = ?");
    st.bindAll(id, r.caller.userId);
    if (!st.step()) throw notFound("KEY_EXCHANGE_NOT_FOUND", "No such session");
    Session s = readSession(st);
    if (s.expiresMs <= now && status != "CANCELLED") throw conflict("KEY_EXCHANGE_EXPIRED", "The session has expired");
    if (!allowedMove(s.status, status)) {
      throw conflict("INVALID_STATUS_TRANSITION", "A session cannot move from " + s.status + " to " + status);
    }
    if (dek) s.record["dek_encap"] = *dek;
    if (cipher) s.record["cipher_text"] = *cipher;
    c.prepare("UPDATE exchanges SET status = ?, record = ?, updated_ms = ? WHERE id = ?")
        .bindAll(status, s.record.dump(), now, id)
        .run();
    s.status = status;
    s.updatedMs = now;
    return sessionRecord(c, s);
  });
  return Response::ok(ojson::array({updated}), "Key exchange session updated");
}

// A listed or updated package carries all fifteen fields; the answer to a post the short form.
ojson packageRecord(const std::string& id, const std::string& status, const json& rec, int64_t created, int64_t expires,
                    bool withData) {
  ojson out;
  out["id"] = id;
  out["key_exchange_id"] = rec.value("key_exchange_id", "");
  if (withData) {
    out["organization_id"] = rec.value("organization_id", "");
    out["workspace_id"] = rec.value("workspace_id", "");
  }
  out["user_id"] = rec.value("user_id", "");
  if (withData) out["receiver_device_id"] = rec.value("receiver_device_id", "");
  out["exchange_type"] = rec.value("exchange_type", "");
  if (withData) {
    out["data_encrypted"] = rec.value("data_encrypted", "");
    out["salt"] = rec.value("salt", "");
    out["checksum"] = rec.value("checksum", "");
    if (rec.contains("signing_object")) out["signing_object"] = ojson::parse(rec["signing_object"].dump());
  }
  out["package_index"] = rec.value("package_index", int64_t(0));
  out["total_packages"] = rec.value("total_packages", int64_t(0));
  out["status"] = status;
  if (withData) out["expire_at"] = isoMillis(expires);
  out["created_time"] = isoMillis(created);
  return out;
}

// The owner's session, which must still be open and not expired.
Session openSession(App& app, Connection& c, const Caller& caller, const std::string& keyExchangeId) {
  auto st = c.prepare(std::string(kSessionColumns) + "AND id = ? AND owner_id = ?");
  st.bindAll(keyExchangeId, caller.userId);
  if (!st.step()) throw notFound("KEY_EXCHANGE_NOT_FOUND", "No such session");
  Session s = readSession(st);
  if (s.expiresMs <= app.clock.nowMs()) throw conflict("KEY_EXCHANGE_EXPIRED", "The session has expired");
  return s;
}

Response postPackage(Request& r, App& app) {
  const json& body = r.jsonBody();
  json rec = json::object();
  rec["key_exchange_id"] = requireText(body, "key_exchange_id", 64, false);
  rec["user_id"] = requireText(body, "user_id", 64, false);
  rec["exchange_type"] = requireText(body, "exchange_type", 32, false);
  rec["data_encrypted"] = requireText(body, "data_encrypted", kPackageMax);
  rec["salt"] = requireText(body, "salt", 1024);
  rec["checksum"] = requireText(body, "checksum", 1024);
  rec["package_index"] = requireInteger(body, "package_index");
  rec["total_packages"] = requireInteger(body, "total_packages");
  requireText(body, "status", 32, false);
  if (auto it = body.find("signing_object"); it != body.end() && !it->is_null()) {
    const json& so = requireObject(body, "signing_object");
    for (const char* key : {"user_key_version", "message", "signature"}) requireText(so, key, 64 << 10);
    rec["signing_object"] = so;
  }
  const std::string type = rec["exchange_type"];
  if (type != "MY_VAULT_LIST" && type != "DATA_TRANSFER" && type != "KEY_EXCHANGE") throw badInput("unknown exchange_type");
  if (rec["user_id"] != r.caller.userId) throw ApiError(403, "INVALID_USER", "Packages are sent by the session's user");
  const int64_t index = rec["package_index"], total = rec["total_packages"];
  // Packages count from 1: the client reports a lone package as "1 of 1".
  if (total < 1 || total > 100000 || index < 1 || index > total) throw badInput("package_index must be 1 to total_packages");
  const int64_t now = app.clock.nowMs();
  ojson created = app.db.write([&](Connection& c) {
    Session s = openSession(app, c, r.caller, rec["key_exchange_id"]);
    if (s.status != "KEY_EXCHANGING" && s.status != "PROCESSING") {
      throw conflict("INVALID_STATUS_TRANSITION", "The session does not take packages now");
    }
    rec["organization_id"] = s.record.value("organization_id", "");
    rec["workspace_id"] = s.record.value("workspace_id", "");
    rec["receiver_device_id"] = s.record.value("receiver_device_id", "");
    const std::string id = newId();
    c.prepare("INSERT INTO exchanges (id, kind, owner_id, receiver_id, status, record, expires_ms, created_ms, updated_ms) "
              "VALUES (?, 'data', ?, ?, 'NEW', ?, ?, ?, ?)")
        .bindAll(id, r.caller.userId, s.id, rec.dump(), s.expiresMs, now, now)
        .run();
    return packageRecord(id, "NEW", rec, now, s.expiresMs, false);
  });
  return Response::ok(ojson::array({created}), "Package stored");
}

Response listPackages(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string keyExchangeId = requireText(filter, "key_exchange_id", 64, false);
  const auto status = optionalText(filter, "status", 32);
  const int64_t offset = optionalInteger(body, "offset").value_or(0);
  if (offset < 0) throw badInput("offset must not be negative");
  ojson list = ojson::array();
  app.db.read([&](Connection& c) {
    auto own = c.prepare(std::string(kSessionColumns) + "AND id = ? AND owner_id = ?");
    own.bindAll(keyExchangeId, r.caller.userId);
    if (!own.step()) throw notFound("KEY_EXCHANGE_NOT_FOUND", "No such session");
    auto st = c.prepare("SELECT id, status, record, created_ms, expires_ms FROM exchanges WHERE kind = 'data' AND receiver_id = ? "
                        "AND (? IS NULL OR status = ?) ORDER BY json_extract(record, '$.package_index'), created_ms "
                        "LIMIT 100 OFFSET ?");
    st.bind(1, keyExchangeId).bind(2, status).bind(3, status).bind(4, offset);
    while (st.step()) {
      list.push_back(packageRecord(st.text(0), st.text(1), json::parse(st.text(2)), st.integer(3), st.integer(4), true));
    }
  });
  return Response::list(list, static_cast<int64_t>(list.size()), "Packages");
}

Response updatePackage(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string id = requireText(body, "id", 64, false);
  const std::string status = requireText(body, "status", 32, false);
  const std::string keyExchangeId = requireText(body, "key_exchange_id", 64, false);
  if (status != "NEW" && status != "PROCESSING" && status != "COMPLETED" && status != "FAILED") throw badInput("unknown package status");
  ojson updated = app.db.write([&](Connection& c) {
    openSession(app, c, r.caller, keyExchangeId);
    auto st = c.prepare("SELECT record, created_ms, expires_ms FROM exchanges WHERE kind = 'data' AND id = ? AND receiver_id = ?");
    st.bindAll(id, keyExchangeId);
    if (!st.step()) throw notFound("DATA_EXCHANGE_NOT_FOUND", "No such package");
    json rec = json::parse(st.text(0));
    const int64_t created = st.integer(1), expires = st.integer(2);
    c.prepare("UPDATE exchanges SET status = ?, updated_ms = ? WHERE id = ?").bindAll(status, app.clock.nowMs(), id).run();
    return packageRecord(id, status, rec, created, expires, true);
  });
  return Response::ok(ojson::array({updated}), "Package updated");
}

}  // namespace

void registerExchangeRoutes(Router& router, App& app) {
  router.add("POST", app.path("/key-exchange"), Access::Authenticated, createKeyExchange);
  router.add("PUT", app.path("/key-exchange"), Access::Authenticated, updateKeyExchange);
  router.add("QUERY", app.path("/key-exchange/list"), Access::Authenticated, listKeyExchanges);
  router.add("POST", app.path("/data-exchange"), Access::Authenticated, postPackage, 1 << 20);
  router.add("PUT", app.path("/data-exchange"), Access::Authenticated, updatePackage);
  router.add("QUERY", app.path("/data-exchange/list"), Access::Authenticated, listPackages);
}

}  // namespace ob::devserver
