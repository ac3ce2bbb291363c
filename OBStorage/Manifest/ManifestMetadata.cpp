#include "OBStorage/Manifest/ManifestMetadata.h"

namespace ob {
namespace {

std::optional<Timestamp> optionalSeconds(const Row& row, std::string_view column) {
  if (auto t = rowText(row, column)) return parseIso8601Seconds(*t);
  return std::nullopt;
}

}  // namespace

ManifestMetadata ManifestMetadata::updated(const Changes& c, Timestamp now) const {
  ManifestMetadata copy = *this;
  if (c.type) copy.type = c.type;
  if (c.fileName) copy.fileName = c.fileName;
  if (c.fileOwnerUserId) copy.fileOwnerUserId = c.fileOwnerUserId;
  if (c.originalSize) copy.originalSize = c.originalSize;
  copy.lastUpdatedTime = now;
  return copy;
}

std::vector<std::string> ManifestMetadata::tableSchema() {
  return {"id TEXT PRIMARY KEY", "type TEXT", "file_name TEXT", "file_owner_user_id TEXT",
          "original_size INTEGER", "created_time TEXT", "last_updated_time TEXT"};
}

RowValues ManifestMetadata::toDatabaseValues() const {
  return {{"id", id},
          {"type", type ? RowValue(std::string(rawValue(*type))) : RowValue()},
          {"file_name", textOrNull(fileName)},
          {"file_owner_user_id", textOrNull(fileOwnerUserId)},
          {"original_size", integerOrNull(originalSize)},
          {"created_time", secondsOrNull(createdTime)},
          {"last_updated_time", secondsOrNull(lastUpdatedTime)}};
}

ManifestMetadata ManifestMetadata::fromDatabaseRow(const Row& row) {
  ManifestMetadata m;
  m.id = rowRequiredText(row, "id");
  if (auto t = rowText(row, "type")) m.type = fromRaw<FileType>(*t);
  m.fileName = rowOptionalText(row, "file_name");
  m.fileOwnerUserId = rowOptionalText(row, "file_owner_user_id");
  m.originalSize = rowInteger(row, "original_size");
  m.createdTime = optionalSeconds(row, "created_time");
  m.lastUpdatedTime = optionalSeconds(row, "last_updated_time");
  return m;
}

Json ManifestMetadata::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.putRawIfPresent("type", type);
  w.putIfPresent("fileName", fileName);
  w.putIfPresent("fileOwnerUserId", fileOwnerUserId);
  w.putIfPresent("originalSize", originalSize);
  w.putDateIfPresent("createdTime", createdTime);
  w.putDateIfPresent("lastUpdatedTime", lastUpdatedTime);
  return w.take();
}

ManifestMetadata ManifestMetadata::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "ManifestMetadata");
  ManifestMetadata m;
  m.id = r.text("id");
  m.type = r.optionalRawEnum<FileType>("type");
  m.fileName = r.optionalText("fileName");
  m.fileOwnerUserId = r.optionalText("fileOwnerUserId");
  m.originalSize = r.optionalInteger("originalSize");
  m.createdTime = r.optionalDate("createdTime");
  m.lastUpdatedTime = r.optionalDate("lastUpdatedTime");
  return m;
}

}  // namespace ob
