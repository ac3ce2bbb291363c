#pragma once
// A file whose unpushed local change met a pulled change ("file_manifest_conflict"): a
// reduced copy of its manifest, one row per file id (the latest conflict). Plain value;
// equality covers every field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Manifest/FileManifest.h"

namespace ob {

struct FileManifestConflictChanges {
  std::optional<std::string> parentId{}, parentPath{}, vaultId{}, fileId{};
  std::optional<FileStatus> status{};
  std::optional<std::string> currentVersion{}, encryptionAlg{};
  std::optional<Timestamp> lastUpdatedTime{};
  std::optional<FileType> type{};
  std::optional<std::string> fileName{}, fileOwnerUserId{};
  std::optional<std::int64_t> originalSize{};
  std::optional<std::string> vaultPublicKey{}, vaultPublicKeyVersion{}, encapDekByVault{}, encapCipherTextByVault{};
};

struct FileManifestConflict {
  std::string id{};
  std::optional<std::string> parentId{};
  std::optional<std::string> path{};
  std::optional<std::string> parentPath{};
  std::optional<std::string> vaultId{};
  std::optional<FileStatus> status{};
  std::string currentVersion{};
  std::optional<std::string> previousVersion{};
  std::optional<std::string> manifestId{};
  std::optional<std::string> encryptionAlg{};
  std::optional<Timestamp> lastUpdatedTime{};
  std::optional<Timestamp> createdTime{};
  std::optional<FileType> type{};
  std::optional<std::string> fileName{};
  std::optional<std::string> fileOwnerUserId{};
  std::optional<std::int64_t> originalSize{};
  bool isSync = false;
  std::optional<ManifestMetadata> metadata{};
  std::optional<std::vector<ChunkMetadata>> localChunks{};
  std::optional<std::vector<ShareRecord>> shares{};
  std::optional<std::string> vaultPublicKey{};
  std::optional<std::string> vaultPublicKeyVersion{};
  std::optional<std::string> encapDekByVault{};
  std::optional<std::string> encapCipherTextByVault{};
  std::optional<std::string> dek{};

  bool operator==(const FileManifestConflict&) const = default;

  /// Both initialisers: the six key/version texts become empty text when absent; metadata,
  /// chunks and shares start absent. (The short form also empties previousVersion and
  /// manifestId; pass them absent.)
  static FileManifestConflict full(FileManifestConflict fields);
  static FileManifestConflict shortForm(FileManifestConflict fields);

  using Changes = FileManifestConflictChanges;
  FileManifestConflict updated(std::string path, bool isSync, const Changes& changes = {},
                               Timestamp now = std::chrono::system_clock::now()) const;

  static std::string tableName() { return "file_manifest_conflict"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  static FileManifestConflict fromDatabaseRow(const Row& row);

  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static FileManifestConflict fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);
};

}  // namespace ob
