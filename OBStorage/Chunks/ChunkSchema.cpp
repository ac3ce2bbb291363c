#include "OBStorage/Chunks/ChunkSchema.h"

#include <array>
#include <iostream>
#include <utility>

#include "OBStorage/Manifest/FileManifestSchema.h"

namespace ob {
namespace {

const AppLogCategory kDatabase(AppLogCategory::database);

constexpr std::array<std::pair<const char*, const char*>, 4> kChunkColumns{{
    {"chunk_hash", "TEXT"},
    {"download_status", "TEXT DEFAULT 'PENDING'"},
    {"upload_status", "TEXT DEFAULT 'PENDING'"},
    {"remote_url", "TEXT"},
}};

}  // namespace

bool ChunkSchema::migrateChunkMetadata(SQLCipherRepositoryProtocol& repository) {
  try {
    if (auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository)) {
      auto& db = live->sqlCipherManager();
      const auto info = db.executeQuery("PRAGMA table_info(chunk_metadata)");
      for (const auto& [column, definition] : kChunkColumns) {
        if (tableInfoHasColumn(info, column)) continue;
        db.executeQuery(std::string("ALTER TABLE chunk_metadata ADD COLUMN ") + column + " " + definition);
        OB_LOG_INFO(kDatabase, std::string("✅ Added '") + column + "' column to chunk_metadata table");
      }
      // A file's chunk rows are read, replaced and deleted by manifest id on every download,
      // commit and read: without an index each of those scans every chunk row of the vault.
      db.executeQuery("CREATE INDEX IF NOT EXISTS idx_chunk_metadata_manifest_id ON chunk_metadata(manifest_id)");
    }
    OB_LOG_INFO(kDatabase, "✅ [ChunkMetadata] Schema migration completed");
    return true;
  } catch (const std::exception& e) {
    OB_LOG_INFO(kDatabase, std::string("❌ [ChunkMetadata] Schema migration failed: ") + e.what());
    return false;
  }
}

bool ChunkSchema::migrateDecoyChunk(SQLCipherRepositoryProtocol& repository) {
  try {
    if (auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository)) {
      auto& db = live->sqlCipherManager();
      const auto info = db.executeQuery("PRAGMA table_info(decoy_chunk)");
      if (!tableInfoHasColumn(info, "manifest_id")) {
        db.executeQuery("ALTER TABLE decoy_chunk ADD COLUMN manifest_id TEXT NOT NULL DEFAULT ''");
        std::cout << "✅ Added 'manifest_id' column to decoy_chunk table" << std::endl;
      }
    }
    std::cout << "✅ [DecoyChunk] Schema migration completed" << std::endl;
    return true;
  } catch (const std::exception& e) {
    std::cout << "❌ [DecoyChunk] Schema migration failed: " << e.what() << std::endl;
    return false;
  }
}

bool ChunkMetadata::migrationIfNeeded(SQLCipherRepositoryProtocol& repository) {
  return ChunkSchema::migrateChunkMetadata(repository);
}

bool DecoyChunk::migrationIfNeeded(SQLCipherRepositoryProtocol& repository) {
  return ChunkSchema::migrateDecoyChunk(repository);
}

}  // namespace ob
