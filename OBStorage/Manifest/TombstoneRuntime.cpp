#include "OBStorage/Manifest/TombstoneRuntime.h"

namespace ob {

TombstoneRuntime TombstoneRuntime::fromDatabaseRow(const Row& row) {
  const std::string *id = rowText(row, "id"), *deleted = rowText(row, "deleted_at");
  if (!id || !deleted) throw RecordError::missingFields("TombstoneRuntime");
  auto t = parseIso8601Fractional(*deleted);
  if (!t) throw RecordError::missingFields("TombstoneRuntime");
  return {*id, *t};
}

Json TombstoneRuntime::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.putDate("deletedAt", deletedAt);
  return w.take();
}

TombstoneRuntime TombstoneRuntime::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "TombstoneRuntime");
  return {r.text("id"), r.date("deletedAt")};
}

}  // namespace ob
