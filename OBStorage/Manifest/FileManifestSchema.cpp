#include "OBStorage/Manifest/FileManifestSchema.h"

#include <array>
#include <utility>

namespace ob {
namespace {

const AppLogCategory kDatabase(AppLogCategory::database);
constexpr const char* kMissingParentKey = "encrypted_dek_by_parent IS NULL OR encrypted_dek_by_parent = ''";

// Checked in this order; the create-table schema declares pull_status without a default,
// but a table that gains it here gets 'NONE' for its existing rows.
constexpr std::array<std::pair<const char*, const char*>, 14> kAddedColumns{{
    {"encrypted_dek_by_parent", "TEXT"},
    {"merkle_root", "TEXT"},
    {"remote_created_time", "TEXT"},
    {"vault_key_version", "TEXT"},
    {"encap_cipher_text_by_vault", "TEXT"},
    {"dek", "TEXT"},
    {"pull_status", "TEXT DEFAULT 'NONE'"},
    {"user_signing_json", "TEXT"},
    {"decoration_state", "TEXT DEFAULT 'NONE'"},
    {"decoration_label", "TEXT"},
    {"pending_draft_manifest_id", "TEXT"},
    {"pending_draft_version_id", "TEXT"},
    {"pending_draft_merkle_root", "TEXT"},
    {"pending_draft_created_at", "TEXT"},
}};

}  // namespace

bool tableInfoHasColumn(const std::vector<DatabaseRow>& tableInfo, const std::string& column) {
  for (const auto& row : tableInfo) {
    auto it = row.find("name");
    if (it != row.end() && it->second.text() && *it->second.text() == column) return true;
  }
  return false;
}

bool FileManifestSchema::migrationIfNeeded(SQLCipherRepositoryProtocol& repository) {
  auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository);
  try {
    if (live) {
      auto& db = live->sqlCipherManager();
      const auto info = db.executeQuery("PRAGMA table_info(file_manifests)");
      for (const auto& [column, definition] : kAddedColumns) {
        if (tableInfoHasColumn(info, column)) continue;
        db.executeQuery(std::string("ALTER TABLE file_manifests ADD COLUMN ") + column + " " + definition);
        OB_LOG_INFO(kDatabase, std::string("✅ Added '") + column + "' column to file_manifests table");
      }
      ensureLatestMessageTimeColumn(*live);
    }
    OB_LOG_INFO(kDatabase, "✅ [FileManifest] Schema migration completed");
    return true;
  } catch (const std::exception& e) {
    OB_LOG_INFO(kDatabase, std::string("❌ [FileManifest] Schema migration failed: ") + e.what());
    return false;
  }
}

void FileManifestSchema::ensureLatestMessageTimeColumn(LiveSQLCipherRepository& repository) {
  auto& db = repository.sqlCipherManager();
  const auto info = db.executeQuery("PRAGMA table_info(file_manifests)");
  if (info.empty() || tableInfoHasColumn(info, FileManifest::latestMessageTimeColumn)) return;
  db.executeQuery("ALTER TABLE file_manifests ADD COLUMN latest_message_time TEXT");
  OB_LOG_INFO(kDatabase, "✅ Added 'latest_message_time' column to file_manifests table");
}

bool FileManifestSchema::needsDataMigration(SQLCipherRepositoryProtocol& repository) {
  try {
    const auto rows = repository.executeRawSQL("SELECT COUNT(*) as count FROM " + FileManifest::tableName() +
                                               "\n WHERE " + kMissingParentKey);
    if (rows.empty()) return false;
    auto it = rows.front().find("count");
    return it != rows.front().end() && it->second.integer() && *it->second.integer() > 0;
  } catch (const std::exception& e) {
    OB_LOG_INFO(kDatabase, std::string("❌ [FileManifest] Failed to check data migration need: ") + e.what());
    return false;
  }
}

std::vector<FileManifest> FileManifestSchema::getRecordsNeedingDataMigration(SQLCipherRepositoryProtocol& repository) {
  return repository.getAllWithWhere<FileManifest>(kMissingParentKey);
}

bool FileManifest::migrationIfNeeded(SQLCipherRepositoryProtocol& repository) {
  return FileManifestSchema::migrationIfNeeded(repository);
}

void FileManifest::ensureDecorationStateIndex(SQLCipherRepositoryProtocol& repository) {
  try {
    repository.executeSQL(
        "CREATE INDEX IF NOT EXISTS idx_file_manifests_decoration_state ON file_manifests(decoration_state)");
  } catch (const std::exception& e) {
    OB_LOG_INFO(kDatabase, std::string("❌ [FileManifest] decoration_state index not created: ") + e.what());
  }
}

void FileManifest::ensureLatestMessageTimeColumn(LiveSQLCipherRepository& repository) {
  FileManifestSchema::ensureLatestMessageTimeColumn(repository);
}

bool FileManifest::needsDataMigration(SQLCipherRepositoryProtocol& repository) {
  return FileManifestSchema::needsDataMigration(repository);
}

std::vector<FileManifest> FileManifest::getRecordsNeedingDataMigration(SQLCipherRepositoryProtocol& repository) {
  return FileManifestSchema::getRecordsNeedingDataMigration(repository);
}

}  // namespace ob
