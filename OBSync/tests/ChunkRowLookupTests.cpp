// A file's chunk rows are looked up by manifest id on every download, commit, push and read:
// the lookup must use an index, or each one scans every chunk row of the vault.
#include <gtest/gtest.h>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBSync/tests/SlotTestSupport.h"

namespace ob::testing {
namespace {

TEST(ChunkRowLookup, ByManifestIdUsesAnIndexOnOldAndNewDatabases) {
  SlotDataFixture slot;
  // A database from before the index: the table exists and gets its index on first use.
  slot.repo->executeSQL("DROP INDEX IF EXISTS idx_chunk_metadata_manifest_id");
  slot.repo->ensureTableExists<ChunkMetadata>();
  ChunkMetadata::migrationIfNeeded(*slot.repo);
  for (const char* statement : {"SELECT * FROM chunk_metadata WHERE manifest_id = ?",
                                "DELETE FROM chunk_metadata WHERE manifest_id = ?"}) {
    SCOPED_TRACE(statement);
    std::string plan;
    for (const auto& row : slot.repo->executeRawSQL(std::string("EXPLAIN QUERY PLAN ") + statement, Bindings{"m"})) {
      if (auto it = row.find("detail"); it != row.end() && it->second.text()) plan += *it->second.text() + "\n";
    }
    EXPECT_NE(plan.find("USING INDEX idx_chunk_metadata_manifest_id"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace ob::testing
