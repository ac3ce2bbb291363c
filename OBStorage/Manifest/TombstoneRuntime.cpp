#include "OBStorage/Manifest/TombstoneRuntime.h"

#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob {

TombstoneRuntime TombstoneRuntime::fromDatabaseRow(const Row& row) {
  const std::string *id = rowText(row, "id"), *deleted = rowText(row, "deleted_at");
  if (!id || !deleted) throw missingFieldsError("TombstoneRuntime");
  auto t = parseIso8601Fractional(*deleted);
  if (!t) throw missingFieldsError("TombstoneRuntime");
  return {*id, *t};
}

void TombstoneRuntime::record(const std::string& fileId, Timestamp at, SQLCipherRepositoryProtocol& repository) {
  repository.executeSQL("INSERT OR IGNORE INTO tombstone_runtime (id, deleted_at) VALUES (?, ?)",
                        Bindings{fileId, storedTimestamp(at)});
}

void TombstoneRuntime::remove(const std::string& fileId, SQLCipherRepositoryProtocol& repository) {
  repository.executeSQL("DELETE FROM tombstone_runtime WHERE id = ?", Bindings{fileId});
}

void TombstoneRuntime::purgeAll(SQLCipherRepositoryProtocol& repository) {
  if (!tableExists(repository)) return;
  repository.executeSQL("DELETE FROM tombstone_runtime");
}

bool TombstoneRuntime::tableExists(SQLCipherRepositoryProtocol& repository) {
  return !repository.executeRawSQL("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'tombstone_runtime'")
              .empty();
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
