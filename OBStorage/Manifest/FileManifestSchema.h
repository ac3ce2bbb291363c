#pragma once
// Schema services of the "file_manifests" table: the additive upgrade of tables made by
// earlier versions, the latest-message-time column of the signature gate, and the check for
// rows whose key is not yet wrapped under the parent folder's key.
//
// Upgrades only add missing nullable columns (ALTER TABLE ... ADD COLUMN), one statement per
// column, checked against one table-info read; columns added before a failure stay. They run
// on the caller's thread through the repository's serialised connection.

#include <vector>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob {

struct FileManifestSchema {
  /// Adds the columns an older table lacks; true when the table is up to date. Never throws:
  /// a failure is logged and gives false. A repository that is not the live one is taken
  /// to be up to date.
  static bool migrationIfNeeded(SQLCipherRepositoryProtocol& repository);
  /// Adds "latest_message_time" when the table exists without it; errors pass through.
  static void ensureLatestMessageTimeColumn(LiveSQLCipherRepository& repository);
  /// Whether some row lacks its parent-wrapped key; false (after a log line) on any error.
  static bool needsDataMigration(SQLCipherRepositoryProtocol& repository);
  static std::vector<FileManifest> getRecordsNeedingDataMigration(SQLCipherRepositoryProtocol& repository);
};

/// Whether the table-info rows name a column.
bool tableInfoHasColumn(const std::vector<DatabaseRow>& tableInfo, const std::string& column);

}  // namespace ob
