#include <gtest/gtest.h>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Manifest/ManifestMetadata.h"

namespace ob {
namespace {

Timestamp at(const char* text) { return *parseIso8601Seconds(text); }

Row manifestRow() {
  return Row{{"id", std::string("m1")},
             {"parent_id", std::string("")},
             {"path", std::string("/a.txt")},
             {"current_version", std::string("v1")},
             {"created_time", std::string("2025-01-02T03:04:05Z")},
             {"original_size", std::int64_t{42}},
             {"type", std::string("file")},
             {"pull_status", std::string("PULLED")},
             {"is_sync", std::int64_t{1}}};
}

TEST(FileManifestRow, WritesThirtyThreeColumnsAndReadsThemBack) {
  FileManifest m = FileManifest::full({.id = "m1",
                                       .parentId = std::string("ROOT"),
                                       .path = std::string("/a.txt"),
                                       .status = FileStatus::active,
                                       .currentVersion = "v1",
                                       .lastUpdatedTime = at("2025-01-02T03:04:05Z") + std::chrono::milliseconds(678),
                                       .createdTime = at("2025-01-01T00:00:00Z"),
                                       .type = FileType::directory,
                                       .fileName = std::string("a.txt"),
                                       .originalSize = 42,
                                       .isSync = true,
                                       .pullStatus = FileManifestPullStatus::integrityFailed,
                                       .decorationState = FileDecorationState::waitingSync,
                                       .pendingDraftCreatedAt = at("2025-03-01T12:00:00Z")});
  const RowValues values = m.toDatabaseValues();
  ASSERT_EQ(values.size(), 33u);
  Row row;
  for (const auto& [k, v] : values)
    if (!v.isNull()) row[k] = v.boolean() ? RowValue(std::int64_t(*v.boolean())) : v;
  EXPECT_EQ(*row.at("parent_id").text(), "");
  EXPECT_EQ(*row.at("last_updated_time").text(), "2025-01-02T03:04:05Z");
  EXPECT_EQ(*row.at("previous_version").text(), "");  // the full initialiser fills it

  const FileManifest back = FileManifest::fromDatabaseRow(row);
  EXPECT_EQ(back.parentId, "");
  EXPECT_EQ(back.lastUpdatedTime, at("2025-01-02T03:04:05Z"));
  EXPECT_EQ(back.type, FileType::directory);
  EXPECT_EQ(back.status, FileStatus::active);
  EXPECT_EQ(back.pullStatus, FileManifestPullStatus::integrityFailed);
  EXPECT_EQ(back.decorationState, FileDecorationState::waitingSync);
  EXPECT_EQ(back.pendingDraftCreatedAt, at("2025-03-01T12:00:00Z"));
  EXPECT_TRUE(back.isSync);
  EXPECT_EQ(back.manifestId, "");
}

TEST(FileManifestRow, NullInRequiredColumnReadsNeutralValue) {
  using Check = bool (*)(const FileManifest&);
  const std::pair<const char*, Check> cases[] = {
      {"id", [](const FileManifest& m) { return m.id.empty(); }},
      {"path", [](const FileManifest& m) { return m.path == ""; }},
      {"current_version", [](const FileManifest& m) { return m.currentVersion.empty(); }},
      {"created_time", [](const FileManifest& m) { return !m.createdTime.has_value(); }},
      {"original_size", [](const FileManifest& m) { return m.originalSize == 0; }},
      {"type", [](const FileManifest& m) { return !m.type.has_value(); }},
      {"pull_status", [](const FileManifest& m) { return m.pullStatus == FileManifestPullStatus::none; }},
  };
  for (const auto& [column, neutral] : cases) {
    Row row = manifestRow();
    row.erase(column);
    FileManifest m;
    ASSERT_NO_THROW(m = FileManifest::fromDatabaseRow(row)) << column;
    EXPECT_TRUE(neutral(m)) << column;
    EXPECT_EQ(m.fileName, std::nullopt);
  }
}

TEST(FileManifestRow, WrongKindsAndUnparseableCreationTimeAreInvalid) {
  const std::pair<const char*, RowValue> bad[] = {
      {"id", std::int64_t{7}},
      {"original_size", std::string("42")},
      {"type", std::int64_t{1}},
      {"path", 1.5},
      {"created_time", std::string("2025-01-02T03:04:05.678Z")},
      {"created_time", std::string("yesterday")},
  };
  for (const auto& [column, value] : bad) {
    Row row = manifestRow();
    row[column] = value;
    EXPECT_THROW(FileManifest::fromDatabaseRow(row), SQLCipherError) << column;
  }
}

TEST(FileManifestRow, TolerantOptionalColumns) {
  Row row = manifestRow();
  row["last_updated_time"] = std::string("2025-01-02T03:04:05.678Z");
  row["is_sync"] = std::int64_t{2};
  row["status"] = std::string("ACTIVE");
  row["type"] = std::string("folder");
  row["pull_status"] = std::string("DONE");
  row["vault_id"] = std::int64_t{3};
  const FileManifest m = FileManifest::fromDatabaseRow(row);
  EXPECT_FALSE(m.lastUpdatedTime.has_value());
  EXPECT_FALSE(m.isSync);
  EXPECT_FALSE(m.status.has_value());
  EXPECT_FALSE(m.type.has_value());
  EXPECT_EQ(m.pullStatus, FileManifestPullStatus::none);
  EXPECT_FALSE(m.vaultId.has_value());
  EXPECT_EQ(m.previousVersion, "");
  EXPECT_EQ(m.encapCipherTextByVault, "");
}

TEST(ChunkMetadataRow, StrictRequiredAndTolerantStatuses) {
  ChunkMetadata c{"c1", "m1", chunkName("m1", 2), 128, 2, at("2025-01-02T03:04:05Z"), std::nullopt,
                  ChunkDownloadStatus::downloaded, ChunkUploadStatus::uploaded, std::nullopt};
  EXPECT_EQ(c.chunkName, "m1_chunk_2");
  Row row;
  for (const auto& [k, v] : c.toDatabaseValues())
    if (!v.isNull()) row[k] = v;
  EXPECT_FALSE(row.count("chunk_hash"));  // NULL, not an empty text
  EXPECT_EQ(ChunkMetadata::fromDatabaseRow(row), c);

  Row lower = row;
  lower["upload_status"] = std::string("uploaded");
  lower.erase("download_status");
  const auto tolerant = ChunkMetadata::fromDatabaseRow(lower);
  EXPECT_EQ(tolerant.uploadStatus, ChunkUploadStatus::pending);
  EXPECT_EQ(tolerant.downloadStatus, ChunkDownloadStatus::pending);

  for (const char* column : {"id", "chunk_name", "manifest_id", "chunk_index", "size", "created_time"}) {
    Row missing = row;
    missing.erase(column);
    EXPECT_THROW(ChunkMetadata::fromDatabaseRow(missing), SQLCipherError) << column;
  }
  Row wrong = row;
  wrong["size"] = std::string("128");
  EXPECT_THROW(ChunkMetadata::fromDatabaseRow(wrong), SQLCipherError);
  wrong = row;
  wrong["created_time"] = std::string("2025-01-02T03:04:05.5Z");
  EXPECT_THROW(ChunkMetadata::fromDatabaseRow(wrong), SQLCipherError);
}

TEST(ManifestMetadataRow, OnlyIdIsRequired) {
  Row row{{"id", std::string("x")}, {"type", std::string("FILE")}, {"original_size", std::string("12")},
          {"created_time", std::string("bad")}};
  const auto m = ManifestMetadata::fromDatabaseRow(row);
  EXPECT_FALSE(m.type.has_value());
  EXPECT_FALSE(m.originalSize.has_value());
  EXPECT_FALSE(m.createdTime.has_value());
  EXPECT_THROW(ManifestMetadata::fromDatabaseRow(Row{{"id", std::int64_t{1}}}), SQLCipherError);
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

TEST(RecordDates, EachFormReadsOnlyItself) {
  const Timestamp t = *parseIso8601Seconds("2025-01-02T03:04:05Z");
  EXPECT_EQ(iso8601Seconds(t + std::chrono::milliseconds(678)), "2025-01-02T03:04:05Z");
  EXPECT_EQ(iso8601Milliseconds(t + std::chrono::milliseconds(7)), "2025-01-02T03:04:05.007Z");
  EXPECT_EQ(parseIso8601Seconds("2025-01-02T04:04:05+01:00"), t);
  EXPECT_EQ(parseIso8601Fractional("2025-01-02T03:04:05.5Z"), t + std::chrono::milliseconds(500));
  for (const char* bad : {"2025-01-02T03:04:05.678Z", "2025-01-02 03:04:05Z", "2025-13-02T03:04:05Z",
                          "2025-02-30T03:04:05Z", "2025-01-02T03:04:05", "2025-01-02T03:04:05Zjunk", ""})
    EXPECT_FALSE(parseIso8601Seconds(bad).has_value()) << bad;
  EXPECT_FALSE(parseIso8601Fractional("2025-01-02T03:04:05Z").has_value());
  EXPECT_EQ(iso8601Seconds(*parseIso8601Seconds("1969-12-31T23:59:59Z")), "1969-12-31T23:59:59Z");
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(*parseIso8601Seconds("2001-01-01T00:01:00Z")), 60.0);
}

TEST(ChunkMetadataJson, StatusesRequiredHashAndUrlOptional) {
  const ChunkMetadata c{"c1", "m1", "m1_chunk_0", 10, 0, *parseIso8601Seconds("2025-01-02T03:04:05Z"),
                        std::string("ab"), ChunkDownloadStatus::downloading, ChunkUploadStatus::error, std::nullopt};
  const Json j = c.toJson();
  EXPECT_FALSE(j.contains("remoteUrl"));
  EXPECT_EQ(j["downloadStatus"], "DOWNLOADING");
  EXPECT_EQ(ChunkMetadata::fromJson(j), c);
  for (const char* key : {"downloadStatus", "uploadStatus"}) {
    Json missing = j;
    missing.erase(key);
    EXPECT_THROW(ChunkMetadata::fromJson(missing), RecordCodingError) << key;
  }
  Json noHash = j;
  noHash.erase("chunkHash");
  EXPECT_FALSE(ChunkMetadata::fromJson(noHash).chunkHash.has_value());

  EXPECT_EQ(c.updated({}), c);
  const auto uploaded = c.updated({.uploadStatus = ChunkUploadStatus::uploaded});
  EXPECT_EQ(uploaded.uploadStatus, ChunkUploadStatus::uploaded);
  EXPECT_EQ(uploaded.chunkHash, c.chunkHash);
  EXPECT_EQ(uploaded.downloadStatus, c.downloadStatus);
}

TEST(ManifestMetadataRecord, UpdatesAndRoundTrips) {
  const ManifestMetadata m{"x", FileType::directory, std::string("Photos"), std::string("u1"), 12,
                           *parseIso8601Seconds("2025-01-02T03:04:05Z"), std::nullopt};
  Row row;
  for (const auto& [k, v] : m.toDatabaseValues())
    if (!v.isNull()) row[k] = v;
  EXPECT_EQ(ManifestMetadata::fromDatabaseRow(row), m);
  EXPECT_EQ(ManifestMetadata::fromJson(m.toJson()), m);
  const Timestamp now = *parseIso8601Seconds("2026-01-01T00:00:00Z");
  auto same = m.updated({}, now);
  EXPECT_EQ(same.lastUpdatedTime, now);
  same.lastUpdatedTime = m.lastUpdatedTime;
  EXPECT_EQ(same, m);
  EXPECT_EQ(m.updated({.fileName = std::string("Pics")}, now).fileName, "Pics");
}

}  // namespace
}  // namespace ob
