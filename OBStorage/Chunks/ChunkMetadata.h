#pragma once
// Records of a file's encrypted chunk files ("chunk_metadata") and of the random chunk files
// of decoy manifests ("decoy_chunk").
//
// Chunk N of a file whose chunk records carry manifest id M is named M + "_chunk_" + N and
// stored as that name + ".enc"; the name is also the additional data of its encryption.
// Plain values; the row readers are strict (a missing or wrongly typed required column is
// invalid data) and the status columns tolerant (anything unknown reads as pending).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Records/RecordJson.h"
#include "OBStorage/Records/RecordRow.h"

namespace ob {

class SQLCipherRepositoryProtocol;

enum class ChunkDownloadStatus { pending, downloading, downloaded, error };
enum class ChunkUploadStatus { pending, uploaded, error };

template <>
struct RawCases<ChunkDownloadStatus> {
  static constexpr std::array<std::pair<ChunkDownloadStatus, std::string_view>, 4> cases{
      {{ChunkDownloadStatus::pending, "PENDING"},
       {ChunkDownloadStatus::downloading, "DOWNLOADING"},
       {ChunkDownloadStatus::downloaded, "DOWNLOADED"},
       {ChunkDownloadStatus::error, "ERROR"}}};
};
template <>
struct RawCases<ChunkUploadStatus> {
  static constexpr std::array<std::pair<ChunkUploadStatus, std::string_view>, 3> cases{
      {{ChunkUploadStatus::pending, "PENDING"}, {ChunkUploadStatus::uploaded, "UPLOADED"}, {ChunkUploadStatus::error, "ERROR"}}};
};

/// The name of chunk `index` of the manifest `manifestId`, as its file and its AAD use it.
std::string chunkName(const std::string& manifestId, std::int64_t index);

struct ChunkMetadata {
  std::string id{};
  std::string manifestId{};
  std::string chunkName{};
  std::int64_t size = 0;
  std::int64_t index = 0;
  Timestamp createdTime{};
  std::optional<std::string> chunkHash{};
  ChunkDownloadStatus downloadStatus = ChunkDownloadStatus::pending;
  ChunkUploadStatus uploadStatus = ChunkUploadStatus::pending;
  std::optional<std::string> remoteUrl{};

  bool operator==(const ChunkMetadata&) const = default;

  /// Each given argument replaces its field; absent ones keep it (so hashes cannot be cleared).
  struct Changes {
    std::optional<std::int64_t> size{}, index{};
    std::optional<std::string> chunkHash{};
    std::optional<ChunkDownloadStatus> downloadStatus{};
    std::optional<ChunkUploadStatus> uploadStatus{};
    std::optional<std::string> remoteUrl{};
  };
  ChunkMetadata updated(const Changes& changes) const;

  static std::string tableName() { return "chunk_metadata"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  static ChunkMetadata fromDatabaseRow(const Row& row);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static ChunkMetadata fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);

  /// Adds the columns an older "chunk_metadata" table lacks; never throws (ChunkSchema.h).
  static bool migrationIfNeeded(SQLCipherRepositoryProtocol& repository);
};

struct DecoyChunk {
  std::string id{};
  std::string manifestId{};
  std::string chunkName{};
  std::int64_t size = 0;
  std::int64_t index = 0;
  Timestamp createdTime{};

  bool operator==(const DecoyChunk&) const = default;

  struct Changes {
    std::optional<std::string> chunkName{};
    std::optional<std::int64_t> size{}, index{};
  };
  DecoyChunk updated(const Changes& changes) const;

  static std::string tableName() { return "decoy_chunk"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  static DecoyChunk fromDatabaseRow(const Row& row);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static DecoyChunk fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);

  /// Adds the columns an older "decoy_chunk" table lacks; never throws (ChunkSchema.h).
  static bool migrationIfNeeded(SQLCipherRepositoryProtocol& repository);
};

}  // namespace ob
