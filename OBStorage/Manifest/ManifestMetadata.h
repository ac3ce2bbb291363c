#pragma once
// The descriptive part of one manifest (kind, name, owner, size, times). It travels inside a
// manifest's JSON as "metadata" and has a table of its own, "manifest_metadata", for callers
// that store it directly. Rows are tolerant: only a missing or non-text "id" is invalid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Manifest/ManifestTypes.h"
#include "OBStorage/Records/RecordJson.h"
#include "OBStorage/Records/RecordRow.h"

namespace ob {

struct ManifestMetadata {
  std::string id{};
  std::optional<FileType> type{};
  std::optional<std::string> fileName{};
  std::optional<std::string> fileOwnerUserId{};
  std::optional<std::int64_t> originalSize{};
  std::optional<Timestamp> createdTime{};
  std::optional<Timestamp> lastUpdatedTime{};

  bool operator==(const ManifestMetadata&) const = default;

  struct Changes {
    std::optional<FileType> type{};
    std::optional<std::string> fileName{}, fileOwnerUserId{};
    std::optional<std::int64_t> originalSize{};
  };
  /// Given fields replace, absent ones keep; the last-update time becomes `now`.
  ManifestMetadata updated(const Changes& changes, Timestamp now = std::chrono::system_clock::now()) const;

  static std::string tableName() { return "manifest_metadata"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  static ManifestMetadata fromDatabaseRow(const Row& row);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static ManifestMetadata fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);
};

}  // namespace ob
