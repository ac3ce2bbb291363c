#include <gtest/gtest.h>

#include <iostream>

#include "DatabaseTestSupport.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Chunks/ChunkSchema.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifestSchema.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"

namespace ob {
namespace {

// A repository that is not the live one: any statement reaching it is a failure.
class ForeignRepository final : public SQLCipherRepositoryProtocol {
 public:
  int calls = 0;
  void createTable(const std::string&, const std::vector<std::string>&) override { ++calls; }
  void changeKey(const SecureBytes&) override { ++calls; }
  DatabaseInfo getDatabaseInfo() override { return {}; }
  void insertValues(const std::string&, const DatabaseValues&, bool) override { ++calls; }
  std::vector<DatabaseRow> selectRows(const std::string&, const std::optional<std::string>&, const Bindings&) override {
    ++calls;
    return {};
  }
  void deleteRows(const std::string&, const std::string&, const Bindings&) override { ++calls; }
  void upsertRows(const std::string&, const std::vector<DatabaseValues>&) override { ++calls; }
  std::vector<DatabaseRow> executeRawSQL(const std::string&) override {
    ++calls;
    return {};
  }
  std::vector<DatabaseRow> executeRawSQL(const std::string&, const Bindings&) override {
    ++calls;
    return {};
  }
  void executeSQL(const std::string&) override { ++calls; }
  void executeSQL(const std::string&, const Bindings&) override { ++calls; }
};

class RecordsMigration : public ::testing::Test {
 protected:
  void SetUp() override { repo = LiveSQLCipherRepository::open(folder.file("slot-data.db"), ob::testing::fixedKey(9)); }
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> out;
    for (const auto& row : repo->executeRawSQL("PRAGMA table_info(" + table + ")")) out.push_back(*row.at("name").text());
    return out;
  }
  ob::testing::TempFolder folder;
  std::shared_ptr<LiveSQLCipherRepository> repo;
};

TEST_F(RecordsMigration, FileManifestsOfAnOlderSchemaGainEveryColumn) {
  repo->executeSQL(
      "CREATE TABLE file_manifests (id TEXT PRIMARY KEY, parent_id TEXT, parent_path TEXT, path TEXT, vault_id TEXT, "
      "file_id TEXT, status TEXT, current_version TEXT NOT NULL, previous_version TEXT, manifest_id TEXT, "
      "encryption_alg TEXT, last_updated_time TEXT, created_time TEXT NOT NULL, type TEXT, file_name TEXT, "
      "file_owner_user_id TEXT, original_size INTEGER, is_sync BOOLEAN NOT NULL, vault_public_key TEXT, "
      "encap_dek_by_vault TEXT)");
  repo->executeSQL(
      "INSERT INTO file_manifests (id, path, current_version, created_time, type, original_size, is_sync) "
      "VALUES ('old', '/old.txt', 'v1', '2024-05-01T12:00:00Z', 'file', 3, 1)");

  EXPECT_TRUE(FileManifest::migrationIfNeeded(*repo));
  const auto cols = columns("file_manifests");
  for (const auto& definition : FileManifest::tableSchema()) {
    const std::string name = definition.substr(0, definition.find(' '));
    EXPECT_NE(std::find(cols.begin(), cols.end(), name), cols.end()) << name;
  }
  auto all = repo->getAll<FileManifest>();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].pullStatus, FileManifestPullStatus::none);  // filled by the column default
  EXPECT_EQ(*repo->executeRawSQL("SELECT pull_status FROM file_manifests")[0].at("pull_status").text(), "NONE");
  EXPECT_EQ(all[0].decorationState, FileDecorationState::none);

  // Repeating it adds nothing; new rows round-trip through the upgraded table.
  EXPECT_TRUE(FileManifest::migrationIfNeeded(*repo));
  EXPECT_EQ(columns("file_manifests").size(), cols.size());
  repo->create(FileManifest::full({.id = "new", .path = std::string("/n"), .currentVersion = "v",
                                   .createdTime = *parseIso8601Seconds("2025-01-01T00:00:00Z"),
                                   .type = FileType::file, .originalSize = 1, .merkleRoot = std::string("ab")}));
  EXPECT_EQ(repo->get<FileManifest>(std::string("new"))->merkleRoot, "ab");
}

TEST_F(RecordsMigration, FileManifestsMissingTwoColumnsGainExactlyThose) {
  std::string definition;
  for (const auto& d : FileManifest::tableSchema())
    if (d.rfind("merkle_root", 0) != 0 && d.rfind("dek ", 0) != 0) definition += (definition.empty() ? "" : ", ") + d;
  repo->executeSQL("CREATE TABLE file_manifests (" + definition + ")");
  EXPECT_EQ(columns("file_manifests").size(), 33u);
  EXPECT_TRUE(FileManifest::migrationIfNeeded(*repo));
  const auto cols = columns("file_manifests");
  ASSERT_EQ(cols.size(), 35u);
  EXPECT_EQ(cols[33], "merkle_root");
  EXPECT_EQ(cols[34], "dek");
}

TEST_F(RecordsMigration, FileManifestsWithoutTableOrLiveRepository) {
  EXPECT_FALSE(FileManifest::migrationIfNeeded(*repo));  // the first ALTER fails
  EXPECT_NO_THROW(FileManifest::ensureLatestMessageTimeColumn(*repo));
  ForeignRepository foreign;
  EXPECT_TRUE(FileManifest::migrationIfNeeded(foreign));
  EXPECT_EQ(foreign.calls, 0);
  ChunkMetadata::migrationIfNeeded(foreign);
  DecoyChunk::migrationIfNeeded(foreign);
  PendingManifestUpdate::migrateTableIfNeeded(foreign);
  EXPECT_EQ(foreign.calls, 0);
}

TEST_F(RecordsMigration, LatestMessageTimeColumnAndParentKeyCheck) {
  repo->initializeDatabase({TableDescriptor::of<FileManifest>()});
  repo->executeSQL("ALTER TABLE file_manifests DROP COLUMN latest_message_time");
  FileManifest::ensureLatestMessageTimeColumn(*repo);
  FileManifest::ensureLatestMessageTimeColumn(*repo);
  EXPECT_EQ(columns("file_manifests").back(), "latest_message_time");
  EXPECT_EQ(columns("file_manifests").size(), 35u);

  EXPECT_FALSE(FileManifest::needsDataMigration(*repo));
  const auto base = FileManifest::full({.id = "a", .path = std::string("/a"), .currentVersion = "v",
                                        .createdTime = *parseIso8601Seconds("2025-01-01T00:00:00Z"),
                                        .type = FileType::file, .originalSize = 1,
                                        .encryptedDekByParent = std::string("wrapped")});
  repo->create(base);
  EXPECT_FALSE(FileManifest::needsDataMigration(*repo));
  auto b = base;
  b.id = "b";
  b.encryptedDekByParent = std::string();
  repo->create(b);
  EXPECT_TRUE(FileManifest::needsDataMigration(*repo));
  const auto pending = FileManifest::getRecordsNeedingDataMigration(*repo);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "b");
  repo->close();
  EXPECT_FALSE(FileManifest::needsDataMigration(*repo));  // errors read as false
}

TEST_F(RecordsMigration, ChunkTablesOfAnOlderSchema) {
  repo->executeSQL(
      "CREATE TABLE chunk_metadata (id TEXT PRIMARY KEY, chunk_name TEXT NOT NULL, manifest_id TEXT NOT NULL, "
      "size INTEGER NOT NULL, chunk_index INTEGER NOT NULL, created_time TEXT NOT NULL)");
  repo->executeSQL("INSERT INTO chunk_metadata VALUES ('c1', 'm_chunk_0', 'm', 10, 0, '2024-05-01T12:00:00Z')");
  EXPECT_TRUE(ChunkMetadata::migrationIfNeeded(*repo));
  EXPECT_TRUE(ChunkMetadata::migrationIfNeeded(*repo));
  EXPECT_EQ(columns("chunk_metadata").size(), 10u);
  const auto chunks = repo->getAll<ChunkMetadata>();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].downloadStatus, ChunkDownloadStatus::pending);
  EXPECT_EQ(chunks[0].uploadStatus, ChunkUploadStatus::pending);
  EXPECT_FALSE(chunks[0].chunkHash.has_value());

  repo->executeSQL(
      "CREATE TABLE decoy_chunk (id TEXT PRIMARY KEY, chunk_name TEXT NOT NULL, size INTEGER NOT NULL, "
      "chunk_index INTEGER NOT NULL, created_time TEXT NOT NULL)");
  repo->executeSQL("INSERT INTO decoy_chunk VALUES ('d1', 'x_chunk_0', 5, 0, '2024-05-01T12:00:00Z')");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(DecoyChunk::migrationIfNeeded(*repo));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("✅ Added 'manifest_id' column to decoy_chunk table"), std::string::npos);
  const auto decoys = repo->getAll<DecoyChunk>();
  ASSERT_EQ(decoys.size(), 1u);
  EXPECT_EQ(decoys[0].manifestId, "");
}

TEST_F(RecordsMigration, PendingUpdatesOfAnOlderSchema) {
  repo->executeSQL(
      "CREATE TABLE pending_manifest_updates (id TEXT PRIMARY KEY, manifest_id TEXT NOT NULL, version_id TEXT NOT "
      "NULL, manifest_json TEXT NOT NULL, created_time TEXT NOT NULL)");
  repo->executeSQL(
      "INSERT INTO pending_manifest_updates VALUES ('f', '', 'v', '{}', '2025-01-02T03:04:05.678Z')");
  PendingManifestUpdate::migrateTableIfNeeded(*repo);
  PendingManifestUpdate::migrateTableIfNeeded(*repo);
  EXPECT_EQ(columns("pending_manifest_updates").size(), 7u);
  const auto rows = repo->getAllWithWhere<PendingManifestUpdate>(
      "1 = 1 ORDER BY COALESCE(last_attempt_time, '') ASC, created_time ASC");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].attempts, 0);
  EXPECT_FALSE(rows[0].lastAttemptTime.has_value());
  EXPECT_EQ(iso8601Milliseconds(rows[0].createdTime), "2025-01-02T03:04:05.678Z");
  EXPECT_FALSE(rows[0].decodedManifest().has_value());  // "{}" lacks the required keys
}

}  // namespace
}  // namespace ob
