#include "OBStorage/Manifest/PendingManifestUpdate.h"

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifestSchema.h"

namespace ob {

PendingManifestUpdate PendingManifestUpdate::fromManifest(const FileManifest& manifest, Timestamp createdTime) {
  std::string json;
  try {
    json = dumpJson(manifest.toJson(DateCoding::secondsSinceReferenceDate));
  } catch (const RecordCodingError&) {
    throw RecordError("PendingManifestUpdate", -1, "Could not encode manifest");
  }
  return {manifest.id, manifest.manifestId.value_or(""), manifest.currentVersion, std::move(json), createdTime, 0,
          std::nullopt};
}

std::optional<FileManifest> PendingManifestUpdate::decodedManifest() const {
  try {
    return FileManifest::fromJson(parseJson(manifestJson), DateCoding::secondsSinceReferenceDate);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PendingManifestUpdate PendingManifestUpdate::recordingAttempt(Timestamp at) const {
  PendingManifestUpdate copy = *this;
  ++copy.attempts;
  copy.lastAttemptTime = at;
  return copy;
}

std::vector<std::string> PendingManifestUpdate::tableSchema() {
  return {"id TEXT PRIMARY KEY",        "manifest_id TEXT NOT NULL", "version_id TEXT NOT NULL",
          "manifest_json TEXT NOT NULL", "created_time TEXT NOT NULL", "attempts INTEGER NOT NULL DEFAULT 0",
          "last_attempt_time TEXT"};
}

RowValues PendingManifestUpdate::toDatabaseValues() const {
  return {{"id", id},
          {"manifest_id", manifestId},
          {"version_id", versionId},
          {"manifest_json", manifestJson},
          {"created_time", iso8601Milliseconds(createdTime)},
          {"attempts", attempts},
          {"last_attempt_time", lastAttemptTime ? RowValue(iso8601Milliseconds(*lastAttemptTime)) : RowValue()}};
}

PendingManifestUpdate PendingManifestUpdate::fromDatabaseRow(const Row& row, Timestamp now) {
  const std::string *id = rowText(row, "id"), *manifestId = rowText(row, "manifest_id"),
                    *versionId = rowText(row, "version_id"), *json = rowText(row, "manifest_json");
  if (!id || !manifestId || !versionId || !json) throw missingFieldsError("PendingManifestUpdate");
  PendingManifestUpdate u{*id, *manifestId, *versionId, *json, now, rowInteger(row, "attempts").value_or(0), std::nullopt};
  if (auto t = rowText(row, "created_time"))
    if (auto parsed = parseIso8601Fractional(*t)) u.createdTime = *parsed;
  if (auto t = rowText(row, "last_attempt_time")) u.lastAttemptTime = parseIso8601Fractional(*t);
  return u;
}

void PendingManifestUpdate::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository);
  if (!live) return;
  auto& db = live->sqlCipherManager();
  const auto info = db.executeQuery("PRAGMA table_info(pending_manifest_updates)");
  if (!tableInfoHasColumn(info, "attempts"))
    db.executeQuery("ALTER TABLE pending_manifest_updates ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0");
  if (!tableInfoHasColumn(info, "last_attempt_time"))
    db.executeQuery("ALTER TABLE pending_manifest_updates ADD COLUMN last_attempt_time TEXT");
}

Json PendingManifestUpdate::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.put("manifestId", manifestId);
  w.put("versionId", versionId);
  w.put("manifestJson", manifestJson);
  w.putDate("createdTime", createdTime);
  w.put("attempts", attempts);
  w.putDateIfPresent("lastAttemptTime", lastAttemptTime);
  return w.take();
}

PendingManifestUpdate PendingManifestUpdate::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "PendingManifestUpdate");
  return {r.text("id"),        r.text("manifestId"),  r.text("versionId"),           r.text("manifestJson"),
          r.date("createdTime"), r.integer("attempts"), r.optionalDate("lastAttemptTime")};
}

}  // namespace ob
