#pragma once
// A pulled manifest that could not be applied yet, kept for a later retry
// ("pending_manifest_updates"; the id is the file's id, so a file has at most one).
// The manifest is kept whole as JSON with timestamps as seconds since 2001-01-01.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Records/RecordError.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob {

struct PendingManifestUpdate {
  std::string id{};
  std::string manifestId{};
  std::string versionId{};
  std::string manifestJson{};
  Timestamp createdTime{};
  std::int64_t attempts = 0;
  std::optional<Timestamp> lastAttemptTime{};

  bool operator==(const PendingManifestUpdate&) const = default;

  static constexpr std::int64_t maxAttempts = 48;
  bool isExhausted() const { return attempts >= maxAttempts; }

  /// The update of a manifest; throws `RecordError` ("Could not encode manifest") when the
  /// manifest cannot be written as JSON.
  static PendingManifestUpdate fromManifest(const FileManifest& manifest, Timestamp createdTime);
  /// The queued manifest, or nothing when the text does not decode.
  std::optional<FileManifest> decodedManifest() const;
  PendingManifestUpdate recordingAttempt(Timestamp at) const;

  static std::string tableName() { return "pending_manifest_updates"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  /// Throws `RecordError` (domain "PendingManifestUpdate", -1) when a required text is missing.
  static PendingManifestUpdate fromDatabaseRow(const Row& row, Timestamp now = std::chrono::system_clock::now());

  /// Adds the retry columns to a table made before they existed; errors pass through. Does
  /// nothing on a repository that is not the live one.
  static void migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static PendingManifestUpdate fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);
};

}  // namespace ob
