// The server's record of vault key rotations: create (WAITING), status changes, queries.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Settings.h"
#include "devserver/Store/Users.h"
#include "devserver/Store/Vaults.h"
#include "devserver/routes/Routes.h"

namespace ob::devserver {
namespace {

bool validStatus(const std::string& s) {
  return s == "WAITING" || s == "COMPLETED" || s == "FAILED" || s == "PAUSED" || s == "CANCELLED";
}

std::string requireStatus(const json& body) {
  const std::string status = requireText(body, "status", 32, false);
  if (!validStatus(status)) throw badInput("status must be WAITING, COMPLETED, FAILED, PAUSED or CANCELLED");
  return status;
}

ojson rotationRecord(Statement& st) {
  // columns: id, status, record, created_ms, updated_ms
  json rec = json::parse(st.text(2));
  ojson out;
  out["id"] = st.text(0);
  out["created_time"] = isoMillis(st.integer(3));
  out["last_updated_time"] = isoMillis(st.integer(4));
  out["vault_id"] = rec.value("vault_id", "");
  out["device_id"] = rec.value("device_id", "");
  if (rec.contains("parent_id")) out["parent_id"] = rec["parent_id"].get<std::string>();
  out["rotate_id"] = rec.value("rotate_id", "");
  if (rec.contains("sub_rotate_id")) out["sub_rotate_id"] = rec["sub_rotate_id"].get<std::string>();
  out["status"] = st.text(1);
  return out;
}

ojson readRotation(Connection& c, const std::string& id) {
  auto st = c.prepare("SELECT id, status, record, created_ms, updated_ms FROM rotations WHERE id = ?");
  st.bind(1, id);
  st.step();
  return rotationRecord(st);
}

Response rotationAnswer(const ojson& record, const std::string& message) {
  ojson body;
  body["status"] = "OK";
  body["data"] = ojson::array({record});
  body["message"] = message;
  return Response::json(200, body);
}

Response queryRotations(Request& r, App& app) {
  const json& body = r.jsonBody();
  std::optional<std::string> vaultId, status;
  if (auto it = body.find("filter"); it != body.end() && !it->is_null()) {
    const json& filter = requireObject(body, "filter");
    vaultId = optionalText(filter, "vault_id", 128);
    status = optionalText(filter, "status", 32);
    if (status && !validStatus(*status)) throw badInput("unknown rotation status");
  }
  const int64_t limit = optionalInteger(body, "limit").value_or(100);
  const int64_t offset = optionalInteger(body, "offset").value_or(0);
  if (limit < 0 || limit > 1000 || offset < 0) throw badInput("limit must be 0 to 1000 and offset not negative");
  ojson list = ojson::array();
  int64_t total = 0;
  app.db.read([&](Connection& c) {
    const std::string where = "WHERE user_id = ? AND (? IS NULL OR vault_id = ?) AND (? IS NULL OR status = ?) ";
    auto count = c.prepare("SELECT COUNT(*) FROM rotations " + where);
    count.bind(1, r.caller.userId).bind(2, vaultId).bind(3, vaultId).bind(4, status).bind(5, status);
    count.step();
    total = count.integer(0);
    auto st = c.prepare("SELECT id, status, record, created_ms, updated_ms FROM rotations " + where +
                        "ORDER BY created_ms, rowid LIMIT ? OFFSET ?");
    st.bind(1, r.caller.userId).bind(2, vaultId).bind(3, vaultId).bind(4, status).bind(5, status).bind(6, limit).bind(7, offset);
    while (st.step()) list.push_back(rotationRecord(st));
  });
  ojson answer;
  answer["status"] = "OK";
  answer["message"] = "Rotations retrieved";
  answer["data"] = list;
  answer["total"] = total;
  answer["limit"] = limit;
  answer["offset"] = offset;
  return Response::json(200, answer);
}

Response createRotation(Request& r, App& app) {
  const json& body = r.jsonBody();
  json record = json::object();
  record["vault_id"] = requireText(body, "vault_id", 128, false);
  record["rotate_id"] = requireText(body, "rotate_id", 128, false);
  const std::string status = requireStatus(body);
  for (const char* key : {"parent_id", "sub_rotate_id", "group_key_version"}) {
    if (auto v = optionalText(body, key, 128)) record[key] = *v;
  }
  record["encap_algorithm"] = requireText(body, "encap_algorithm", 64, false);
  record["encap_dek_by_vault"] = requireText(body, "encap_dek_by_vault", 64 << 10, false);
  record["encap_cipher_text_by_vault"] = requireText(body, "encap_cipher_text_by_vault", 64 << 10, false);
  requireSigning(body);
  record["device_id"] = r.caller.deviceId;
  const int64_t now = app.clock.nowMs();
  ojson created = app.db.write([&](Connection& c) {
    requireOwnVault(c, r.caller, record["vault_id"]);
    // A rotation rewrites every chunk: one with the quota already used up cannot finish.
    ensureSettings(app, c, r.caller.userId);
    auto q = c.prepare("SELECT quota_size, used_size FROM user_settings WHERE user_id = ?");
    q.bind(1, r.caller.userId);
    if (q.step() && q.integer(1) >= q.integer(0) && q.integer(0) > 0) {
      ojson entry;
      entry["quota_size"] = q.integer(0);
      throw ApiError(402, "OUT_OF_QUOTA", "Storage quota exceeded. Please upgrade your plan or free up space.", ojson::array({entry}));
    }
    auto dup = c.prepare("SELECT 1 FROM rotations WHERE vault_id = ? AND json_extract(record, '$.rotate_id') = ?");
    dup.bindAll(record["vault_id"].get<std::string>(), record["rotate_id"].get<std::string>());
    if (dup.step()) throw conflict("ROTATION_EXISTS", "A rotation with this id exists");
    const std::string id = newId();
    c.prepare("INSERT INTO rotations (id, vault_id, user_id, status, record, created_ms, updated_ms) VALUES (?,?,?,?,?,?,?)")
        .bindAll(id, record["vault_id"].get<std::string>(), r.caller.userId, status, record.dump(), now, now)
        .run();
    return readRotation(c, id);
  });
  return rotationAnswer(created, "Rotation created");
}

Response updateRotation(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(body, "vault_id", 128, false);
  const std::string rotateId = requireText(body, "rotate_id", 128, false);
  const std::string status = requireStatus(body);
  requireSigning(body);
  ojson updated = app.db.write([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto st = c.prepare("SELECT id, status, record FROM rotations WHERE vault_id = ? AND json_extract(record, '$.rotate_id') = ?");
    st.bindAll(vaultId, rotateId);
    if (!st.step()) throw notFound("ROTATION_NOT_FOUND", "No such rotation");
    const std::string id = st.text(0), current = st.text(1);
    json record = json::parse(st.text(2));
    if (current == "COMPLETED" || current == "FAILED" || current == "CANCELLED") {
      if (current != status) throw conflict("ROTATION_FINISHED", "The rotation has already ended");
    }
    c.prepare("UPDATE rotations SET status = ?, updated_ms = ? WHERE id = ?").bindAll(status, app.clock.nowMs(), id).run();
    if (status == "COMPLETED" && current != "COMPLETED") {
      // The new root key, wrapped for the vault, becomes the registry's.
      auto v = c.prepare("SELECT record FROM vaults WHERE vault_id = ?");
      v.bind(1, vaultId);
      if (v.step()) {
        json vault = json::parse(v.text(0));
        vault["vault"]["encap_dek_by_vault"] = record["encap_dek_by_vault"];
        vault["vault"]["encap_cipher_text_by_vault"] = record["encap_cipher_text_by_vault"];
        c.prepare("UPDATE vaults SET record = ?, updated_ms = ? WHERE vault_id = ?").bindAll(vault.dump(), app.clock.nowMs(), vaultId).run();
      }
    }
    return readRotation(c, id);
  });
  return rotationAnswer(updated, "Rotation updated");
}

}  // namespace

void registerRotationRoutes(Router& router, App& app) {
  router.add("QUERY", app.path("/my-vault/rotations"), Access::Workspace, queryRotations);
  router.add("POST", app.path("/my-vault/rotation"), Access::Workspace, createRotation);
  router.add("PUT", app.path("/my-vault/rotation"), Access::Workspace, updateRotation);
}

}  // namespace ob::devserver
