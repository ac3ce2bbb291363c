#pragma once
// Ids of files whose deletion the signature gate accepted, with the time of the deletion
// ("tombstone_runtime"). `deleted_at` is ISO-8601 with milliseconds, so the texts compare
// in time order. Runtime state: emptied before a vault is mounted.

#include <string>
#include <vector>

#include "OBStorage/Records/RecordJson.h"
#include "OBStorage/Records/RecordError.h"
#include "OBStorage/Records/RecordRow.h"

namespace ob {

class SQLCipherRepositoryProtocol;

struct TombstoneRuntime {
  std::string id{};
  Timestamp deletedAt{};

  bool operator==(const TombstoneRuntime&) const = default;

  static std::string storedTimestamp(Timestamp t) { return iso8601Milliseconds(t); }

  static std::string tableName() { return "tombstone_runtime"; }
  static std::vector<std::string> tableSchema() { return {"id TEXT PRIMARY KEY", "deleted_at TEXT NOT NULL"}; }
  RowValues toDatabaseValues() const { return {{"id", id}, {"deleted_at", storedTimestamp(deletedAt)}}; }
  /// Throws `RecordError` (domain "TombstoneRuntime", -1) for a row it cannot read.
  static TombstoneRuntime fromDatabaseRow(const Row& row);

  /// Stores a tombstone unless the id already has one (the first time stays).
  static void record(const std::string& fileId, Timestamp at, SQLCipherRepositoryProtocol& repository);
  /// Deletes the id's tombstone; succeeds when there is none.
  static void remove(const std::string& fileId, SQLCipherRepositoryProtocol& repository);
  /// Deletes every tombstone; nothing to do when the table does not exist.
  static void purgeAll(SQLCipherRepositoryProtocol& repository);
  static bool tableExists(SQLCipherRepositoryProtocol& repository);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static TombstoneRuntime fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);
};

}  // namespace ob
