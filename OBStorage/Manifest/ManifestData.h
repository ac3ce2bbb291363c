#pragma once
// A named, time-stamped list of manifests ("manifest_data"; the list is kept as JSON text
// in "manifests_json", with ISO-8601 dates). Writing a record whose list cannot be encoded
// raises `RecordCodingError` instead of storing an empty or placeholder text.

#include <string>
#include <vector>

#include "OBStorage/Manifest/FileManifest.h"

namespace ob {

struct ManifestData {
  std::string id{};
  std::vector<FileManifest> manifests;
  Timestamp createdTime{};
  Timestamp lastUpdatedTime{};

  /// Equality over every field; manifests compare by their JSON form, not their id alone.
  bool operator==(const ManifestData& other) const;

  ManifestData updated(std::vector<FileManifest> manifests, Timestamp now = std::chrono::system_clock::now()) const;
  ManifestData adding(FileManifest manifest, Timestamp now = std::chrono::system_clock::now()) const;
  ManifestData removing(const std::string& manifestId, Timestamp now = std::chrono::system_clock::now()) const;
  ManifestData filterByVault(const std::string& vaultId, Timestamp now = std::chrono::system_clock::now()) const;
  ManifestData filterByStatus(FileStatus status, Timestamp now = std::chrono::system_clock::now()) const;

  static std::string tableName() { return "manifest_data"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  static ManifestData fromDatabaseRow(const Row& row);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static ManifestData fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);
};

}  // namespace ob
