#pragma once
// Upgrades of the chunk tables made by earlier versions: missing columns are added, one
// ALTER TABLE each, against one table-info read. Never throw: a failure gives false and is
// reported (chunk table: the log; decoy table: standard output, as its tooling reads it).

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {

struct ChunkSchema {
  static bool migrateChunkMetadata(SQLCipherRepositoryProtocol& repository);
  static bool migrateDecoyChunk(SQLCipherRepositoryProtocol& repository);
};

}  // namespace ob
