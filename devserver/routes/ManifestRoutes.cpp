// Manifests of the user's own vaults: drafts, chunk upload addresses, submit and abort, the
// version-change and parent reads, chunk listings, content hashes and open drafts. Every
// submitted version gets a last_updated_time strictly later than any other of its vault, so
// a reader that keeps the newest time it saw as its cursor never misses a change.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/ObjectStore.h"
#include "devserver/Store/Settings.h"
#include "devserver/Store/Users.h"
#include "devserver/Store/Vaults.h"
#include "devserver/routes/Routes.h"

#include <algorithm>

namespace ob::devserver {
namespace {

constexpr size_t kIdMax = 128;
constexpr size_t kBlobTextMax = 256 << 10;  // encrypted metadata and wrapped keys
constexpr int64_t kChunkMax = 64LL << 20;

const char* kDraftRequired[] = {"parent_id", "vault_id", "file_id", "encrypt_algorithm", "metadata_encrypted",
                                "vault_public_key", "vault_key_version", "encap_algorithm", "encap_dek_by_vault",
                                "encap_cipher_text_by_vault", "prev_version_id", "reason"};
const char* kDraftOptional[] = {"manifest_id", "status", "version_id", "dek_encrypted", "receiver_key_version"};

const json& userSigning(const json& body) {
  static const json none;
  auto it = body.find("user_signing");
  if (it == body.end() || it->is_null()) return none;
  if (!it->is_object()) throw badInput("\"user_signing\" must be an object");
  for (const char* key : {"message", "signature", "user_key_version"}) requireText(*it, key, kBlobTextMax);
  return *it;
}

// The next time of a vault: now, or one millisecond after the vault's last time.
int64_t tick(App& app, Connection& c, const std::string& vaultId) {
  int64_t next = app.clock.nowMs();
  auto st = c.prepare("SELECT last_ms FROM vault_clock WHERE vault_id = ?");
  st.bind(1, vaultId);
  if (st.step()) next = std::max(next, st.integer(0) + 1);
  c.prepare("INSERT INTO vault_clock (vault_id, last_ms) VALUES (?, ?) ON CONFLICT(vault_id) DO UPDATE SET last_ms = excluded.last_ms")
      .bindAll(vaultId, next)
      .run();
  return next;
}

struct Draft {
  std::string manifestId, versionId, vaultId, fileId, parentId;
  json record;
};

std::optional<Draft> findDraft(Connection& c, const std::string& vaultId, const std::string& manifestId) {
  auto st = c.prepare("SELECT manifest_id, version_id, vault_id, file_id, parent_id, record FROM drafts "
                      "WHERE vault_id = ? AND manifest_id = ?");
  st.bindAll(vaultId, manifestId);
  if (!st.step()) return std::nullopt;
  return Draft{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), json::parse(st.text(5))};
}

Response createDraft(Request& r, App& app) {
  const json& body = r.jsonBody();
  json record = json::object();
  for (const char* key : kDraftRequired) record[key] = requireText(body, key, kBlobTextMax);
  for (const char* key : kDraftOptional) {
    if (auto v = optionalText(body, key, kIdMax)) record[key] = *v;
  }
  requireSigning(body);
  if (const json& us = userSigning(body); !us.is_null()) record["user_signing"] = us;
  const std::string vaultId = record["vault_id"], fileId = record["file_id"];
  if (vaultId.size() > kIdMax || fileId.size() > kIdMax || record["parent_id"].get_ref<const std::string&>().size() > kIdMax) {
    throw ApiError(400, "FIELD_TOO_LONG", "An identifier is too long");
  }
  if (fileId.empty()) throw ApiError(400, "FIELD_REQUIRED", "\"file_id\" is required");
  Draft draft = app.db.write([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto open = c.prepare("SELECT 1 FROM drafts WHERE vault_id = ? AND file_id = ?");
    open.bindAll(vaultId, fileId);
    if (open.step()) throw conflict("DRAFT_ALREADY_OPEN", "Another version of this file is being uploaded");
    std::string manifestId = record.value("manifest_id", "");
    if (manifestId.empty()) {
      auto current = c.prepare("SELECT manifest_id FROM manifest_versions WHERE vault_id = ? AND file_id = ? AND is_current = 1");
      current.bindAll(vaultId, fileId);
      manifestId = current.step() ? current.text(0) : newId();
    }
    std::string versionId = record.value("version_id", "");
    if (versionId.empty()) versionId = newId();
    auto taken = c.prepare("SELECT 1 FROM manifest_versions WHERE vault_id = ? AND manifest_id = ? AND version_id = ?");
    taken.bindAll(vaultId, manifestId, versionId);
    if (taken.step()) throw conflict("VERSION_ALREADY_EXISTS", "This version was already submitted");
    auto other = c.prepare("SELECT 1 FROM manifest_versions WHERE vault_id = ? AND manifest_id = ? AND file_id != ?");
    other.bindAll(vaultId, manifestId, fileId);
    if (other.step()) throw conflict("MANIFEST_FILE_MISMATCH", "The manifest belongs to another file");
    record["manifest_id"] = manifestId;
    record["version_id"] = versionId;
    c.prepare("INSERT INTO drafts (manifest_id, version_id, vault_id, file_id, parent_id, user_id, record, created_ms) "
              "VALUES (?,?,?,?,?,?,?,?)")
        .bindAll(manifestId, versionId, vaultId, fileId, record["parent_id"].get<std::string>(), r.caller.userId,
                 record.dump(), app.clock.nowMs())
        .run();
    return Draft{manifestId, versionId, vaultId, fileId, record["parent_id"], record};
  });
  ojson data;
  data["manifest_id"] = draft.manifestId;
  data["version_id"] = draft.versionId;
  data["status"] = "PENDING";
  data["file_id"] = draft.fileId;
  data["vault_id"] = draft.vaultId;
  return Response::ok(ojson::array({data}), "Draft created");
}

Response generateUploadUrl(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(body, "vault_id", kIdMax, false);
  const std::string manifestId = requireText(body, "manifest_id", kIdMax, false);
  const int64_t length = requireInteger(body, "content_length");
  const auto contentHash = optionalText(body, "content_hash", 256);
  requireSigning(body);
  requireText(body, "reason", 1024);
  if (length < 0 || length > kChunkMax) throw badInput("content_length must be 0 to 64 MiB");
  const int64_t now = app.clock.nowMs();
  struct Made {
    std::string key, chunkId;
  };
  Made made = app.db.write([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto draft = findDraft(c, vaultId, manifestId);
    if (!draft) throw notFound("DRAFT_NOT_FOUND", "No open draft for this manifest");
    if (contentHash) {
      // The same chunk asked for again (a client resuming after a crash): the same chunk
      // record, a fresh address for its object, nothing reserved twice.
      auto same = c.prepare("SELECT id, object_key, content_length FROM chunks WHERE vault_id = ? AND manifest_id = ? "
                            "AND version_id = ? AND content_hash = ?");
      same.bindAll(vaultId, manifestId, draft->versionId, *contentHash);
      if (same.step()) {
        if (same.integer(2) != length) {
          throw conflict("CONTENT_HASH_CONFLICT", "This content hash was announced with another length");
        }
        return Made{same.text(1), same.text(0)};
      }
    }
    reserveQuota(app, c, r.caller.userId, length);
    auto count = c.prepare("SELECT COUNT(*) FROM chunks WHERE vault_id = ? AND manifest_id = ? AND version_id = ?");
    count.bindAll(vaultId, manifestId, draft->versionId);
    count.step();
    Made m{newObjectKey(vaultId), newId()};
    c.prepare("INSERT INTO objects (object_key, user_id, content_length, created_ms) VALUES (?,?,?,?)")
        .bindAll(m.key, r.caller.userId, length, now)
        .run();
    c.prepare("INSERT INTO chunks (id, vault_id, manifest_id, version_id, file_id, idx, object_key, content_length, content_hash, "
              "created_ms) VALUES (?,?,?,?,?,?,?,?,?,?)")
        .bind(1, m.chunkId).bind(2, vaultId).bind(3, manifestId).bind(4, draft->versionId).bind(5, draft->fileId)
        .bind(6, count.integer(0)).bind(7, m.key).bind(8, length).bind(9, contentHash).bind(10, now)
        .run();
    return m;
  });
  ojson data;
  data["link"] = presignedUrl(app, "POST", made.key);
  data["values"] = ojson{{"key", made.key}};
  data["upload_id"] = made.chunkId;
  data["expires_at"] = presignedExpiryIso(app);
  return Response::ok(ojson::array({data}), "Upload address created");
}

Response submitManifest(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(body, "vault_id", kIdMax, false);
  const std::string manifestId = requireText(body, "manifest_id", kIdMax, false);
  const std::string versionId = requireText(body, "version_id", kIdMax, false);
  std::string status = requireText(body, "status", 32, false);
  std::transform(status.begin(), status.end(), status.begin(), [](unsigned char ch) { return std::toupper(ch); });
  requireSigning(body);
  requireText(body, "reason", 1024);
  const json& us = userSigning(body);
  const auto fileId = optionalText(body, "file_id", kIdMax);
  const auto receiver = optionalText(body, "receiver_key_version", kIdMax);
  if (status != "ACTIVE" && status != "DELETED") throw badInput("status must be ACTIVE or DELETED");
  ojson data = app.db.write([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto draft = findDraft(c, vaultId, manifestId);
    if (!draft) {
      // A submit of the version that is already current (its answer was lost): the same answer.
      auto current = c.prepare("SELECT status FROM manifest_versions WHERE vault_id = ? AND manifest_id = ? AND version_id = ? "
                               "AND is_current = 1 AND (? IS NULL OR file_id = ?)");
      current.bind(1, vaultId).bind(2, manifestId).bind(3, versionId).bind(4, fileId).bind(5, fileId);
      if (current.step() && current.text(0) == status) {
        return ojson{{"manifest_id", manifestId}, {"version_id", versionId}, {"status", status}};
      }
    }
    if (!draft || draft->versionId != versionId || (fileId && *fileId != draft->fileId)) {
      throw notFound("DRAFT_NOT_FOUND", "No open draft for this version");
    }
    int64_t total = 0;
    auto chunks = c.prepare("SELECT ch.content_length, o.data IS NOT NULL FROM chunks ch JOIN objects o ON o.object_key = ch.object_key "
                            "WHERE ch.vault_id = ? AND ch.manifest_id = ? AND ch.version_id = ?");
    chunks.bindAll(vaultId, manifestId, versionId);
    while (chunks.step()) {
      if (chunks.integer(1) == 0) throw conflict("UPLOAD_INCOMPLETE", "A chunk of this version was not uploaded");
      total += chunks.integer(0);
    }
    const int64_t when = tick(app, c, vaultId);
    json record = draft->record;
    record["status"] = status;
    if (!us.is_null()) record["user_signing"] = us;
    if (receiver) record["receiver_key_version"] = *receiver;
    record["content_length"] = total;
    c.prepare("UPDATE manifest_versions SET is_current = 0 WHERE vault_id = ? AND file_id = ? AND is_current = 1")
        .bindAll(vaultId, draft->fileId)
        .run();
    c.prepare("INSERT INTO manifest_versions (id, vault_id, file_id, manifest_id, version_id, parent_id, status, is_current, record, "
              "last_updated_ms, created_ms) VALUES (?,?,?,?,?,?,?,1,?,?,?)")
        .bindAll(newId(), vaultId, draft->fileId, manifestId, versionId, draft->parentId, status, record.dump(), when, when)
        .run();
    c.prepare("DELETE FROM drafts WHERE vault_id = ? AND manifest_id = ?").bindAll(vaultId, manifestId).run();
    return ojson{{"manifest_id", manifestId}, {"version_id", versionId}, {"status", status}};
  });
  return Response::ok(ojson::array({data}), "Manifest submitted");
}

Response abortDraft(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(body, "vault_id", kIdMax, false);
  const std::string manifestId = requireText(body, "manifest_id", kIdMax, false);
  const std::string fileId = requireText(body, "file_id", kIdMax, false);
  requireSigning(body);
  requireText(body, "reason", 1024);
  app.db.write([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto draft = findDraft(c, vaultId, manifestId);
    if (!draft || draft->fileId != fileId) throw notFound("DRAFT_NOT_FOUND", "No open draft for this file");
    auto chunks = c.prepare("SELECT object_key, content_length FROM chunks WHERE vault_id = ? AND manifest_id = ? AND version_id = ?");
    chunks.bindAll(vaultId, manifestId, draft->versionId);
    int64_t released = 0;
    std::vector<std::string> keys;
    while (chunks.step()) {
      keys.push_back(chunks.text(0));
      released += chunks.integer(1);
    }
    for (const auto& key : keys) c.prepare("DELETE FROM objects WHERE object_key = ?").bind(1, key).run();
    c.prepare("DELETE FROM chunks WHERE vault_id = ? AND manifest_id = ? AND version_id = ?")
        .bindAll(vaultId, manifestId, draft->versionId)
        .run();
    c.prepare("DELETE FROM drafts WHERE vault_id = ? AND manifest_id = ?").bindAll(vaultId, manifestId).run();
    releaseQuota(c, r.caller.userId, released);
  });
  return Response::json(200, ojson{{"status", "OK"}, {"message", "Draft aborted"}});
}

ojson manifestRecord(Statement& st) {
  // columns: id, record, last_updated_ms, created_ms, status, vault workspace, vault organisation
  json rec = json::parse(st.text(1));
  ojson out;
  out["id"] = st.text(0);
  for (const char* key : {"parent_id", "vault_id", "file_id", "manifest_id"}) out[key] = rec.value(key, "");
  out["status"] = st.text(4);
  for (const char* key : {"version_id", "prev_version_id", "encrypt_algorithm", "metadata_encrypted", "vault_public_key",
                          "vault_key_version", "encap_algorithm", "encap_dek_by_vault", "encap_cipher_text_by_vault",
                          "dek_encrypted"}) {
    if (rec.contains(key) && rec[key].is_string()) out[key] = rec[key].get<std::string>();
  }
  out["last_updated_time"] = isoMillis(st.integer(2));
  out["created_time"] = isoMillis(st.integer(3));
  out["organization_id"] = st.text(6);
  out["workspace_id"] = st.text(5);
  out["content_length"] = rec.value("content_length", int64_t(0));
  if (rec.contains("user_signing")) out["user_signing"] = ojson::parse(rec["user_signing"].dump());
  return out;
}

constexpr const char* kVersionColumns =
    "SELECT m.id, m.record, m.last_updated_ms, m.created_ms, m.status, v.workspace_id, v.organization_id "
    "FROM manifest_versions m JOIN vaults v ON v.vault_id = m.vault_id ";

Response byParent(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string vaultId = requireText(filter, "vault_id", kIdMax, false);
  const std::string parentId = requireText(filter, "parent_id", kIdMax);
  ojson list = ojson::array();
  app.db.read([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto st = c.prepare(std::string(kVersionColumns) +
                        "WHERE m.vault_id = ? AND m.parent_id = ? AND m.is_current = 1 AND m.status = 'ACTIVE' ORDER BY m.last_updated_ms");
    st.bindAll(vaultId, parentId);
    while (st.step()) list.push_back(manifestRecord(st));
  });
  return Response::list(list, static_cast<int64_t>(list.size()), "Manifests retrieved");
}

Response byVersionChange(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string vaultId = requireText(filter, "vault_id", kIdMax, false);
  const std::string cursor = requireText(filter, "last_updated_time_gt", 64);
  requireText(filter, "reason", 1024);
  const auto fileId = optionalText(filter, "file_id", kIdMax);
  requireSigning(body);
  int64_t after = -1;
  if (!cursor.empty() && !parseIsoMillis(cursor, after)) throw badInput("last_updated_time_gt must be an ISO 8601 time");
  int64_t limit = 1000, offset = 0;
  if (!fileId) {
    limit = requireInteger(body, "limit");
    offset = requireInteger(body, "offset");
  }
  if (limit < 0 || limit > 1000 || offset < 0) throw badInput("limit must be 0 to 1000 and offset not negative");
  ojson list = ojson::array();
  int64_t total = 0;
  app.db.read([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    const std::string where = "WHERE m.vault_id = ? AND m.last_updated_ms > ? AND (? IS NULL OR m.file_id = ?) ";
    auto count = c.prepare("SELECT COUNT(*) FROM manifest_versions m " + where);
    count.bind(1, vaultId).bind(2, after).bind(3, fileId).bind(4, fileId);
    count.step();
    total = count.integer(0);
    auto st = c.prepare(std::string(kVersionColumns) + where + "ORDER BY m.last_updated_ms ASC LIMIT ? OFFSET ?");
    st.bind(1, vaultId).bind(2, after).bind(3, fileId).bind(4, fileId).bind(5, limit).bind(6, offset);
    while (st.step()) list.push_back(manifestRecord(st));
  });
  return Response::list(list, total, "Manifests retrieved");
}

// The version whose chunks a read names: the open draft's when asked for, else the current one.
std::optional<std::string> versionFor(Connection& c, const std::string& vaultId, const std::string& manifestId, bool draftFirst) {
  if (draftFirst) {
    if (auto draft = findDraft(c, vaultId, manifestId)) return draft->versionId;
  }
  auto st = c.prepare("SELECT version_id FROM manifest_versions WHERE vault_id = ? AND manifest_id = ? AND is_current = 1");
  st.bindAll(vaultId, manifestId);
  if (st.step()) return st.text(0);
  return std::nullopt;
}

Response chunksByManifest(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string vaultId = requireText(filter, "vault_id", kIdMax, false);
  const std::string manifestId = requireText(filter, "manifest_id", kIdMax, false);
  requireText(filter, "reason", 1024);
  const auto fileId = optionalText(filter, "file_id", kIdMax);
  requireSigning(body);
  const int64_t offset = requireInteger(body, "offset");
  requireInteger(body, "limit");
  if (offset < 0) throw badInput("offset must not be negative");
  struct Found {
    bool present = false;
    std::string id, fileId, key, workspaceId, organizationId;
    int64_t created = 0;
  };
  Found f = app.db.read([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    Found out;
    auto version = versionFor(c, vaultId, manifestId, false);
    if (!version) return out;
    // One chunk per page: the offset is the chunk's position in the file.
    auto st = c.prepare("SELECT ch.id, ch.file_id, ch.object_key, ch.created_ms, v.workspace_id, v.organization_id FROM chunks ch "
                        "JOIN vaults v ON v.vault_id = ch.vault_id WHERE ch.vault_id = ? AND ch.manifest_id = ? AND ch.version_id = ? "
                        "AND (? IS NULL OR ch.file_id = ?) AND ch.idx = ?");
    st.bind(1, vaultId).bind(2, manifestId).bind(3, *version).bind(4, fileId).bind(5, fileId).bind(6, offset);
    if (st.step()) out = Found{true, st.text(0), st.text(1), st.text(2), st.text(4), st.text(5), st.integer(3)};
    return out;
  });
  if (!f.present) throw notFound("NOT_FOUND", "No chunk at this position");
  ojson chunk;
  chunk["id"] = f.id;
  chunk["chunk_id"] = f.id;
  chunk["manifest_id"] = manifestId;
  chunk["file_id"] = f.fileId;
  chunk["vault_id"] = vaultId;
  chunk["status"] = "ACTIVE";
  chunk["cloud_provider"] = "devserver";
  chunk["urls"] = ojson::array({presignedUrl(app, "GET", f.key)});
  chunk["created_time"] = isoMillis(f.created);
  chunk["organization_id"] = f.organizationId;
  chunk["workspace_id"] = f.workspaceId;
  return Response::ok(ojson::array({chunk}), "Chunks retrieved");
}

Response contentHashes(Request& r, App& app) {
  const json& body = r.jsonBody();
  const json& filter = requireObject(body, "filter");
  const std::string vaultId = requireText(filter, "vault_id", kIdMax, false);
  const std::string manifestId = requireText(filter, "manifest_id", kIdMax, false);
  const auto fileId = optionalText(filter, "file_id", kIdMax);
  const int64_t offset = requireInteger(body, "offset");
  const int64_t limit = requireInteger(body, "limit");
  if (offset < 0 || limit < 0) throw badInput("offset and limit must not be negative");
  ojson hashes = ojson::array();
  app.db.read([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto version = versionFor(c, vaultId, manifestId, true);
    if (!version) return;
    auto st = c.prepare("SELECT content_hash FROM chunks WHERE vault_id = ? AND manifest_id = ? AND version_id = ? "
                        "AND (? IS NULL OR file_id = ?) AND content_hash IS NOT NULL ORDER BY idx LIMIT ? OFFSET ?");
    st.bind(1, vaultId).bind(2, manifestId).bind(3, *version).bind(4, fileId).bind(5, fileId).bind(6, limit).bind(7, offset);
    while (st.step()) hashes.push_back(st.text(0));
  });
  if (hashes.empty()) throw notFound("NO_CONTENT_HASHES_FOUND", "No content hashes for this manifest");
  return Response::ok(ojson::array({ojson{{"content_hashes", hashes}}}), "Content hashes retrieved");
}

Response syncStatus(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string vaultId = requireText(requireObject(body, "filter"), "vault_id", kIdMax, false);
  requireSigning(body);
  ojson list = ojson::array();
  app.db.read([&](Connection& c) {
    requireOwnVault(c, r.caller, vaultId);
    auto st = c.prepare("SELECT manifest_id, file_id, vault_id, parent_id, version_id, created_ms FROM drafts WHERE vault_id = ? "
                        "ORDER BY created_ms");
    st.bind(1, vaultId);
    while (st.step()) {
      list.push_back(ojson{{"manifest_id", st.text(0)}, {"file_id", st.text(1)}, {"vault_id", st.text(2)},
                           {"parent_id", st.text(3)}, {"version_id", st.text(4)}, {"created_time", isoMillis(st.integer(5))}});
    }
  });
  return Response::list(list, static_cast<int64_t>(list.size()), "Sync status retrieved");
}

}  // namespace

void registerManifestRoutes(Router& router, App& app) {
  router.add("POST", app.path("/manifest/draft"), Access::Workspace, createDraft);
  router.add("POST", app.path("/upload/generate-url"), Access::Workspace, generateUploadUrl);
  router.add("PUT", app.path("/manifest/submit"), Access::Workspace, submitManifest);
  router.add("PUT", app.path("/manifest/abort"), Access::Workspace, abortDraft);
  router.add("POST", app.path("/manifest/by-parent"), Access::Workspace, byParent);
  router.add("QUERY", app.path("/manifest/by-version-change"), Access::Workspace, byVersionChange);
  router.add("QUERY", app.path("/chunk/by-manifest"), Access::Workspace, chunksByManifest);
  router.add("QUERY", app.path("/upload/content-hashes"), Access::Workspace, contentHashes);
  router.add("QUERY", app.path("/sync-status/by-vault"), Access::Workspace, syncStatus);
}

}  // namespace ob::devserver
