#pragma once
// The record of one file or folder of a vault ("file_manifests" in a slot's data database).
//
// A plain value: identity and equality are the `id` alone. Rows hold 33 of the 35 columns
// (file_id and latest_message_time belong to nobody / to the signature gate); `metadata`,
// `localChunks`, `shares`, `manifestDraftId` and `draftCreatedAt` live only in memory and JSON.
// JSON keys are the 38 field names. Copy-with-changes operations return new values; the
// schema services (migration, latest-message-time column, parent-DEK check) are members here
// and implemented in FileManifestSchema.
//
// Row reading: a NULL in one of the columns the reader needs (id, path, current_version,
// created_time, original_size, type, pull_status) reads as a neutral value (empty text, size
// 0, absent type/time, pull status none) and is logged, so one damaged row cannot make every
// read of the table fail. A value of the wrong kind, or a created_time that does not parse,
// is still invalid data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Manifest/ManifestMetadata.h"
#include "OBStorage/Manifest/ManifestTypes.h"
#include "OBStorage/Manifest/ShareRecordCoding.h"
#include "OBStorage/Records/RecordJson.h"
#include "OBStorage/Records/RecordRow.h"

namespace ob {

class SQLCipherRepositoryProtocol;
class LiveSQLCipherRepository;

/// An argument that may be left out, given as absent (clearing its field) or given a value.
template <class T>
using Settable = std::optional<std::optional<T>>;

struct FileManifestChanges {
  std::optional<std::string> parentId{}, parentPath{}, vaultId{};
  std::optional<FileStatus> status{};
  std::optional<std::string> currentVersion{}, previousVersion{}, manifestId{}, encryptionAlg{};
  std::optional<Timestamp> lastUpdatedTime{};
  std::optional<FileType> type{};
  std::optional<std::string> fileName{}, fileOwnerUserId{};
  std::optional<std::int64_t> originalSize{};
  std::optional<std::string> vaultPublicKey{}, vaultPublicKeyVersion{}, encapDekByVault{}, encapCipherTextByVault{}, encryptedDekByParent{}, dek{};
  std::optional<FileManifestPullStatus> pullStatus{};
  std::optional<std::string> merkleRoot{}, userSigningJson{};
  std::optional<FileDecorationState> decorationState{};
  std::optional<std::string> decorationLabel{};
  Settable<std::string> pendingDraftManifestId{}, pendingDraftVersionId{}, pendingDraftMerkleRoot{};
  Settable<Timestamp> pendingDraftCreatedAt{};
};

struct FileManifestSyncChanges {
  std::optional<bool> isSync{};
  std::optional<std::string> manifestId{}, currentVersion{}, previousVersion{}, merkleRoot{};
  std::optional<Timestamp> remoteCreatedTime{};
  std::optional<FileDecorationState> decorationState{};
  Settable<std::string> decorationLabel{}, pendingDraftManifestId{}, pendingDraftVersionId{}, pendingDraftMerkleRoot{};
  Settable<Timestamp> pendingDraftCreatedAt{};
};

struct FileManifest {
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
  std::optional<Timestamp> remoteCreatedTime{};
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
  std::optional<std::string> encryptedDekByParent{};
  std::optional<std::string> dek{};
  FileManifestPullStatus pullStatus = FileManifestPullStatus::none;
  std::optional<std::string> merkleRoot{};
  std::optional<std::string> userSigningJson{};
  FileDecorationState decorationState = FileDecorationState::none;
  std::optional<std::string> decorationLabel{};
  std::optional<std::string> manifestDraftId{};
  std::optional<Timestamp> draftCreatedAt{};
  std::optional<std::string> pendingDraftManifestId{};
  std::optional<std::string> pendingDraftVersionId{};
  std::optional<std::string> pendingDraftMerkleRoot{};
  std::optional<Timestamp> pendingDraftCreatedAt{};

  bool operator==(const FileManifest& other) const { return id == other.id; }
  bool isDirectory() const { return type == FileType::directory; }

  /// The full initialiser: absent previousVersion, manifestId, vaultPublicKey,
  /// vaultPublicKeyVersion, encapDekByVault and encapCipherTextByVault become empty text; the
  /// in-memory-only fields start absent. Row reading and every copy build through it.
  static FileManifest full(FileManifest fields);
  /// The initialiser of a newly created item: previousVersion and manifestId become empty
  /// text, everything else is kept as given.
  static FileManifest newItem(FileManifest fields);

  // Record contract.
  static std::string tableName() { return "file_manifests"; }
  static std::vector<std::string> tableSchema();
  RowValues toDatabaseValues() const;
  static FileManifest fromDatabaseRow(const Row& row);

  // JSON coding (keys: the 38 field names).
  static const std::vector<std::string>& codingKeys();
  Json toJson(DateCoding coding = DateCoding::secondsSinceReferenceDate) const;
  static FileManifest fromJson(const Json& json, DateCoding coding = DateCoding::secondsSinceReferenceDate);

  // Copy with changes.
  using Changes = FileManifestChanges;
  FileManifest updated(std::string path, bool isSync, const Changes& changes = {},
                       Timestamp now = std::chrono::system_clock::now()) const;

  using SyncChanges = FileManifestSyncChanges;
  FileManifest updateSyncFields(const SyncChanges& changes, Timestamp now = std::chrono::system_clock::now()) const;

  FileManifest updateIsSync(bool isSync, Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest updateManifestId(std::string manifestId, Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest updateCurrentVersion(std::string version, Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest updatePreviousVersion(std::string version, Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest markAsSynced(std::string manifestId, Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest markAsNotSynced(Timestamp now = std::chrono::system_clock::now()) const;
  /// A new version (a fresh upper-case UUID when none is given); the old one becomes previous.
  FileManifest updateForNewVersion(std::optional<std::string> newVersion = std::nullopt,
                                   Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest updateVersions(std::string currentVersion, std::optional<std::string> previousVersion = std::nullopt,
                              Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest withUpdatedEncryptedDekByParent(std::string encryptedDekByParent,
                                               Timestamp now = std::chrono::system_clock::now()) const;
  FileManifest withUpdatedDEKFields(std::optional<std::string> encapDekByVault,
                                    std::optional<std::string> encapCipherTextByVault, std::optional<std::string> encryptedDekByParent, std::optional<std::string> dek,
                                    Timestamp now = std::chrono::system_clock::now()) const;

  // The latest-message-time column kept for the manifest signature gate.
  static constexpr const char* latestMessageTimeColumn = "latest_message_time";
  static std::string storedLatestMessageTime(Timestamp t);
  static std::optional<Timestamp> parseLatestMessageTime(std::string_view text);

  // Schema services (see FileManifestSchema.h).
  /// Adds the columns an older table lacks; true when up to date. Never throws.
  static bool migrationIfNeeded(SQLCipherRepositoryProtocol& repository);
  /// Adds "latest_message_time" when the table exists without it; errors pass through.
  static void ensureLatestMessageTimeColumn(LiveSQLCipherRepository& repository);
  /// Index on decoration_state (the badge loop's lookups); reports its own failure.
  static void ensureDecorationStateIndex(SQLCipherRepositoryProtocol& repository);
  /// Whether some row lacks its parent-wrapped key; false on any error.
  static bool needsDataMigration(SQLCipherRepositoryProtocol& repository);
  static std::vector<FileManifest> getRecordsNeedingDataMigration(SQLCipherRepositoryProtocol& repository);
};

}  // namespace ob

template <>
struct std::hash<ob::FileManifest> {
  size_t operator()(const ob::FileManifest& m) const noexcept { return std::hash<std::string>{}(m.id); }
};
