#include "OBStorage/Manifest/ManifestData.h"

#include <algorithm>

namespace ob {
namespace {

Json manifestsJson(const std::vector<FileManifest>& manifests, DateCoding coding) {
  Json list = Json::array();
  for (const auto& m : manifests) list.push_back(m.toJson(coding));
  return list;
}

}  // namespace

bool ManifestData::operator==(const ManifestData& o) const {
  return id == o.id && createdTime == o.createdTime && lastUpdatedTime == o.lastUpdatedTime &&
         manifestsJson(manifests, DateCoding::secondsSinceReferenceDate) ==
             manifestsJson(o.manifests, DateCoding::secondsSinceReferenceDate);
}

ManifestData ManifestData::updated(std::vector<FileManifest> list, Timestamp now) const {
  return {id, std::move(list), createdTime, now};
}

ManifestData ManifestData::adding(FileManifest manifest, Timestamp now) const {
  auto list = manifests;
  list.push_back(std::move(manifest));
  return updated(std::move(list), now);
}

ManifestData ManifestData::removing(const std::string& manifestId, Timestamp now) const {
  auto list = manifests;
  std::erase_if(list, [&](const FileManifest& m) { return m.id == manifestId; });
  return updated(std::move(list), now);
}

ManifestData ManifestData::filterByVault(const std::string& vaultId, Timestamp now) const {
  auto list = manifests;
  std::erase_if(list, [&](const FileManifest& m) { return m.vaultId != vaultId; });
  return updated(std::move(list), now);
}

ManifestData ManifestData::filterByStatus(FileStatus status, Timestamp now) const {
  auto list = manifests;
  std::erase_if(list, [&](const FileManifest& m) { return m.status != status; });
  return updated(std::move(list), now);
}

std::vector<std::string> ManifestData::tableSchema() {
  return {"id TEXT PRIMARY KEY", "manifests_json TEXT NOT NULL", "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL"};
}

RowValues ManifestData::toDatabaseValues() const {
  return {{"id", id},
          {"manifests_json", dumpJson(manifestsJson(manifests, DateCoding::iso8601))},
          {"created_time", iso8601Seconds(createdTime)},
          {"last_updated_time", iso8601Seconds(lastUpdatedTime)}};
}

ManifestData ManifestData::fromDatabaseRow(const Row& row) {
  ManifestData d;
  d.id = rowRequiredText(row, "id");
  const std::string& json = rowRequiredText(row, "manifests_json");
  auto created = parseIso8601Seconds(rowRequiredText(row, "created_time"));
  auto updated = parseIso8601Seconds(rowRequiredText(row, "last_updated_time"));
  if (!created || !updated) throwInvalidData();
  d.createdTime = *created;
  d.lastUpdatedTime = *updated;
  try {
    const Json list = parseJson(json);
    if (list.is_array())
      for (const auto& m : list) d.manifests.push_back(FileManifest::fromJson(m, DateCoding::iso8601));
  } catch (const RecordCodingError&) {
    d.manifests.clear();  // an unreadable list reads as empty, by design of this table
  }
  return d;
}

Json ManifestData::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.put("manifests", manifestsJson(manifests, coding));
  w.putDate("createdTime", createdTime);
  w.putDate("lastUpdatedTime", lastUpdatedTime);
  return w.take();
}

ManifestData ManifestData::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "ManifestData");
  ManifestData d;
  d.id = r.text("id");
  const Json& list = r.value("manifests");
  if (!list.is_array()) throw r.mismatch("manifests");
  for (const auto& m : list) d.manifests.push_back(FileManifest::fromJson(m, coding));
  d.createdTime = r.date("createdTime");
  d.lastUpdatedTime = r.date("lastUpdatedTime");
  return d;
}

}  // namespace ob
