#include "OBStorage/Manifest/FileManifest.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {
namespace {

void emptyIfAbsent(std::optional<std::string>& field) {
  if (!field) field = std::string();
}

// The copy rules shared by every copy-with-changes operation.
FileManifest baseCopy(const FileManifest& m, Timestamp now) {
  FileManifest c = m;
  if (!c.createdTime) c.createdTime = now;
  if (!c.path) c.path = std::string();
  c.manifestDraftId.reset();
  c.draftCreatedAt.reset();
  return FileManifest::full(std::move(c));
}

template <class T>
void applySettable(std::optional<T>& field, const Settable<T>& arg) {
  if (arg) field = *arg;
}

void logNeutralDefault(const char* column) {
  OB_LOG_WARNING(AppLogCategory(AppLogCategory::database),
                 std::string("⚠️ [FileManifest] Row without required column '") + column + "'; read with a neutral value");
}

}  // namespace


FileManifest FileManifest::full(FileManifest f) {
  emptyIfAbsent(f.previousVersion);
  emptyIfAbsent(f.manifestId);
  emptyIfAbsent(f.vaultPublicKey);
  emptyIfAbsent(f.vaultPublicKeyVersion);
  emptyIfAbsent(f.encapDekByVault);
  emptyIfAbsent(f.encapCipherTextByVault);
  return f;
}

FileManifest FileManifest::newItem(FileManifest f) {
  f.previousVersion = std::string();
  f.manifestId = std::string();
  f.metadata.reset();
  f.localChunks.reset();
  f.shares.reset();
  f.manifestDraftId.reset();
  f.draftCreatedAt.reset();
  return f;
}

std::vector<std::string> FileManifest::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "parent_id TEXT",
          "parent_path TEXT",
          "path TEXT",
          "vault_id TEXT",
          "file_id TEXT",
          "status TEXT",
          "current_version TEXT NOT NULL",
          "previous_version TEXT",
          "manifest_id TEXT",
          "encryption_alg TEXT",
          "last_updated_time TEXT",
          "created_time TEXT NOT NULL",
          "remote_created_time TEXT",
          "type TEXT",
          "file_name TEXT",
          "file_owner_user_id TEXT",
          "original_size INTEGER",
          "is_sync BOOLEAN NOT NULL",
          "vault_public_key TEXT",
          "vault_key_version TEXT",
          "encap_dek_by_vault TEXT",
          "encap_cipher_text_by_vault TEXT",
          "encrypted_dek_by_parent TEXT",
          "dek TEXT",
          "pull_status TEXT",
          "merkle_root TEXT",
          "user_signing_json TEXT",
          "decoration_state TEXT DEFAULT 'NONE'",
          "decoration_label TEXT",
          "pending_draft_manifest_id TEXT",
          "pending_draft_version_id TEXT",
          "pending_draft_merkle_root TEXT",
          "pending_draft_created_at TEXT",
          "latest_message_time TEXT"};
}

RowValues FileManifest::toDatabaseValues() const {
  const bool rootParent = !parentId || parentId->empty() || *parentId == "ROOT";
  return {{"id", id},
          {"parent_id", rootParent ? std::string() : *parentId},
          {"parent_path", textOrNull(parentPath)},
          {"path", textOrNull(path)},
          {"vault_id", textOrNull(vaultId)},
          {"status", status ? RowValue(std::string(rawValue(*status))) : RowValue()},
          {"current_version", currentVersion},
          {"previous_version", textOrNull(previousVersion)},
          {"manifest_id", textOrNull(manifestId)},
          {"encryption_alg", textOrNull(encryptionAlg)},
          {"last_updated_time", secondsOrNull(lastUpdatedTime)},
          {"created_time", secondsOrNull(createdTime)},
          {"remote_created_time", secondsOrNull(remoteCreatedTime)},
          {"type", type ? RowValue(std::string(rawValue(*type))) : RowValue()},
          {"file_name", textOrNull(fileName)},
          {"file_owner_user_id", textOrNull(fileOwnerUserId)},
          {"original_size", integerOrNull(originalSize)},
          {"is_sync", isSync},
          {"vault_public_key", textOrNull(vaultPublicKey)},
          {"vault_key_version", textOrNull(vaultPublicKeyVersion)},
          {"encap_dek_by_vault", textOrNull(encapDekByVault)},
          {"encap_cipher_text_by_vault", textOrNull(encapCipherTextByVault)},
          {"encrypted_dek_by_parent", textOrNull(encryptedDekByParent)},
          {"merkle_root", textOrNull(merkleRoot)},
          {"dek", textOrNull(dek)},
          {"pull_status", std::string(rawValue(pullStatus))},
          {"user_signing_json", textOrNull(userSigningJson)},
          {"decoration_state", std::string(rawValue(decorationState))},
          {"decoration_label", textOrNull(decorationLabel)},
          {"pending_draft_manifest_id", textOrNull(pendingDraftManifestId)},
          {"pending_draft_version_id", textOrNull(pendingDraftVersionId)},
          {"pending_draft_merkle_root", textOrNull(pendingDraftMerkleRoot)},
          {"pending_draft_created_at", secondsOrNull(pendingDraftCreatedAt)}};
}

FileManifest FileManifest::fromDatabaseRow(const Row& row) {
  // A required column holding NULL reads as its neutral value; one holding another kind of
  // value is still refused.
  auto required = [&](const char* column) -> const std::string* {
    if (rowIsNull(row, column)) {
      logNeutralDefault(column);
      return nullptr;
    }
    return &rowRequiredText(row, column);
  };

  FileManifest m;
  const std::string* id = required("id");
  m.id = id ? *id : std::string();
  if (const std::string* created = required("created_time")) {
    m.createdTime = parseIso8601Seconds(*created);
    if (!m.createdTime) throwInvalidData();
  }
  const std::string* version = required("current_version");
  m.currentVersion = version ? *version : std::string();
  if (rowIsNull(row, "original_size")) {
    logNeutralDefault("original_size");
    m.originalSize = 0;
  } else {
    m.originalSize = rowInteger(row, "original_size");
    if (!m.originalSize) throwInvalidData();
  }
  if (const std::string* type = required("type")) m.type = fromRaw<FileType>(*type);
  const std::string* pull = required("pull_status");
  m.pullStatus = pull ? fromRaw<FileManifestPullStatus>(*pull).value_or(FileManifestPullStatus::none)
                      : FileManifestPullStatus::none;
  const std::string* path = required("path");
  m.path = path ? *path : std::string();

  m.parentId = rowOptionalText(row, "parent_id");
  m.parentPath = rowOptionalText(row, "parent_path");
  m.vaultId = rowOptionalText(row, "vault_id");
  m.previousVersion = rowOptionalText(row, "previous_version");
  m.manifestId = rowOptionalText(row, "manifest_id");
  m.encryptionAlg = rowOptionalText(row, "encryption_alg");
  m.fileName = rowOptionalText(row, "file_name");
  m.fileOwnerUserId = rowOptionalText(row, "file_owner_user_id");
  m.vaultPublicKey = rowOptionalText(row, "vault_public_key");
  m.vaultPublicKeyVersion = rowOptionalText(row, "vault_key_version");
  m.encapDekByVault = rowOptionalText(row, "encap_dek_by_vault");
  m.encapCipherTextByVault = rowOptionalText(row, "encap_cipher_text_by_vault");
  m.encryptedDekByParent = rowOptionalText(row, "encrypted_dek_by_parent");
  m.dek = rowOptionalText(row, "dek");
  m.merkleRoot = rowOptionalText(row, "merkle_root");
  m.userSigningJson = rowOptionalText(row, "user_signing_json");
  m.decorationLabel = rowOptionalText(row, "decoration_label");
  m.pendingDraftManifestId = rowOptionalText(row, "pending_draft_manifest_id");
  m.pendingDraftVersionId = rowOptionalText(row, "pending_draft_version_id");
  m.pendingDraftMerkleRoot = rowOptionalText(row, "pending_draft_merkle_root");
  auto optionalTime = [&](const char* column) -> std::optional<Timestamp> {
    if (auto t = rowText(row, column)) return parseIso8601Seconds(*t);
    return std::nullopt;
  };
  m.lastUpdatedTime = optionalTime("last_updated_time");
  m.remoteCreatedTime = optionalTime("remote_created_time");
  m.pendingDraftCreatedAt = optionalTime("pending_draft_created_at");
  if (auto s = rowText(row, "status")) m.status = fromRaw<FileStatus>(*s);
  if (auto d = rowText(row, "decoration_state"))
    m.decorationState = fromRaw<FileDecorationState>(*d).value_or(FileDecorationState::none);
  m.isSync = rowInteger(row, "is_sync") == 1;
  return full(std::move(m));
}

const std::vector<std::string>& FileManifest::codingKeys() {
  static const std::vector<std::string> keys{
      "id", "parentId", "path", "parentPath", "vaultId", "status", "currentVersion", "previousVersion", "manifestId",
      "encryptionAlg", "lastUpdatedTime", "createdTime", "remoteCreatedTime", "type", "fileName", "fileOwnerUserId",
      "originalSize", "isSync", "metadata", "localChunks", "shares", "vaultPublicKey", "vaultPublicKeyVersion",
      "encapDekByVault", "encapCipherTextByVault", "encryptedDekByParent", "dek", "pullStatus", "merkleRoot",
      "userSigningJson", "decorationState", "decorationLabel", "manifestDraftId", "draftCreatedAt",
      "pendingDraftManifestId", "pendingDraftVersionId", "pendingDraftMerkleRoot", "pendingDraftCreatedAt"};
  return keys;
}

Json FileManifest::toJson(DateCoding coding) const {
  JsonObjectWriter w(coding);
  w.put("id", id);
  w.putIfPresent("parentId", parentId);
  w.putIfPresent("path", path);
  w.putIfPresent("parentPath", parentPath);
  w.putIfPresent("vaultId", vaultId);
  w.putRawIfPresent("status", status);
  w.put("currentVersion", currentVersion);
  w.putIfPresent("previousVersion", previousVersion);
  w.putIfPresent("manifestId", manifestId);
  w.putIfPresent("encryptionAlg", encryptionAlg);
  w.putDateIfPresent("lastUpdatedTime", lastUpdatedTime);
  w.putDateIfPresent("createdTime", createdTime);
  w.putDateIfPresent("remoteCreatedTime", remoteCreatedTime);
  w.putRawIfPresent("type", type);
  w.putIfPresent("fileName", fileName);
  w.putIfPresent("fileOwnerUserId", fileOwnerUserId);
  w.putIfPresent("originalSize", originalSize);
  w.put("isSync", isSync);
  if (metadata) w.put("metadata", metadata->toJson(coding));
  if (localChunks) {
    Json chunks = Json::array();
    for (const auto& c : *localChunks) chunks.push_back(c.toJson(coding));
    w.put("localChunks", chunks);
  }
  if (shares) {
    Json list = Json::array();
    for (const auto& share : *shares) list.push_back(shareRecordToJson(share, coding));
    w.put("shares", list);
  }
  w.putIfPresent("vaultPublicKey", vaultPublicKey);
  w.putIfPresent("vaultPublicKeyVersion", vaultPublicKeyVersion);
  w.putIfPresent("encapDekByVault", encapDekByVault);
  w.putIfPresent("encapCipherTextByVault", encapCipherTextByVault);
  w.putIfPresent("encryptedDekByParent", encryptedDekByParent);
  w.putIfPresent("dek", dek);
  w.putRaw("pullStatus", pullStatus);
  w.putIfPresent("merkleRoot", merkleRoot);
  w.putIfPresent("userSigningJson", userSigningJson);
  w.putRaw("decorationState", decorationState);
  w.putIfPresent("decorationLabel", decorationLabel);
  w.putIfPresent("manifestDraftId", manifestDraftId);
  w.putDateIfPresent("draftCreatedAt", draftCreatedAt);
  w.putIfPresent("pendingDraftManifestId", pendingDraftManifestId);
  w.putIfPresent("pendingDraftVersionId", pendingDraftVersionId);
  w.putIfPresent("pendingDraftMerkleRoot", pendingDraftMerkleRoot);
  w.putDateIfPresent("pendingDraftCreatedAt", pendingDraftCreatedAt);
  return w.take();
}

FileManifest FileManifest::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "FileManifest");
  FileManifest m;
  m.id = r.text("id");
  m.parentId = r.optionalText("parentId");
  m.path = r.optionalText("path");
  m.parentPath = r.optionalText("parentPath");
  m.vaultId = r.optionalText("vaultId");
  m.status = r.optionalRawEnum<FileStatus>("status");
  m.currentVersion = r.text("currentVersion");
  m.previousVersion = r.optionalText("previousVersion");
  m.manifestId = r.optionalText("manifestId");
  m.encryptionAlg = r.optionalText("encryptionAlg");
  m.lastUpdatedTime = r.optionalDate("lastUpdatedTime");
  m.createdTime = r.optionalDate("createdTime");
  m.remoteCreatedTime = r.optionalDate("remoteCreatedTime");
  m.type = r.optionalRawEnum<FileType>("type");
  m.fileName = r.optionalText("fileName");
  m.fileOwnerUserId = r.optionalText("fileOwnerUserId");
  m.originalSize = r.optionalInteger("originalSize");
  m.isSync = r.boolean("isSync");
  if (const Json* meta = r.optionalValue("metadata")) m.metadata = ManifestMetadata::fromJson(*meta, coding);
  m.localChunks = r.optionalArray<ChunkMetadata>("localChunks", ChunkMetadata::fromJson);
  m.shares = r.optionalArray<ShareRecord>("shares", shareRecordFromJson);
  m.vaultPublicKey = r.optionalText("vaultPublicKey");
  m.vaultPublicKeyVersion = r.optionalText("vaultPublicKeyVersion");
  m.encapDekByVault = r.optionalText("encapDekByVault");
  m.encapCipherTextByVault = r.optionalText("encapCipherTextByVault");
  m.encryptedDekByParent = r.optionalText("encryptedDekByParent");
  m.dek = r.optionalText("dek");
  m.pullStatus = r.rawEnum<FileManifestPullStatus>("pullStatus");
  m.merkleRoot = r.optionalText("merkleRoot");
  m.userSigningJson = r.optionalText("userSigningJson");
  m.decorationState = r.rawEnum<FileDecorationState>("decorationState");
  m.decorationLabel = r.optionalText("decorationLabel");
  m.manifestDraftId = r.optionalText("manifestDraftId");
  m.draftCreatedAt = r.optionalDate("draftCreatedAt");
  m.pendingDraftManifestId = r.optionalText("pendingDraftManifestId");
  m.pendingDraftVersionId = r.optionalText("pendingDraftVersionId");
  m.pendingDraftMerkleRoot = r.optionalText("pendingDraftMerkleRoot");
  m.pendingDraftCreatedAt = r.optionalDate("pendingDraftCreatedAt");
  return m;
}

FileManifest FileManifest::updated(std::string newPath, bool newIsSync, const Changes& c, Timestamp now) const {
  FileManifest m = *this;
  m.path = std::move(newPath);
  m.isSync = newIsSync;
  if (c.parentId) m.parentId = c.parentId;
  if (c.parentPath) m.parentPath = c.parentPath;
  if (c.vaultId) m.vaultId = c.vaultId;
  if (c.status) m.status = c.status;
  if (c.currentVersion) m.currentVersion = *c.currentVersion;
  if (c.previousVersion) m.previousVersion = c.previousVersion;
  if (c.manifestId) m.manifestId = c.manifestId;
  if (c.encryptionAlg) m.encryptionAlg = c.encryptionAlg;
  if (c.lastUpdatedTime) m.lastUpdatedTime = c.lastUpdatedTime;
  if (c.type) m.type = c.type;
  if (c.fileName) m.fileName = c.fileName;
  if (c.fileOwnerUserId) m.fileOwnerUserId = c.fileOwnerUserId;
  if (c.originalSize) m.originalSize = c.originalSize;
  if (c.vaultPublicKey) m.vaultPublicKey = c.vaultPublicKey;
  if (c.vaultPublicKeyVersion) m.vaultPublicKeyVersion = c.vaultPublicKeyVersion;
  if (c.encapDekByVault) m.encapDekByVault = c.encapDekByVault;
  if (c.encapCipherTextByVault) m.encapCipherTextByVault = c.encapCipherTextByVault;
  if (c.encryptedDekByParent) m.encryptedDekByParent = c.encryptedDekByParent;
  if (c.dek) m.dek = c.dek;
  if (c.pullStatus) m.pullStatus = *c.pullStatus;
  if (c.merkleRoot) m.merkleRoot = c.merkleRoot;
  if (c.userSigningJson) m.userSigningJson = c.userSigningJson;
  if (c.decorationState) m.decorationState = *c.decorationState;
  if (c.decorationLabel) m.decorationLabel = c.decorationLabel;
  applySettable(m.pendingDraftManifestId, c.pendingDraftManifestId);
  applySettable(m.pendingDraftVersionId, c.pendingDraftVersionId);
  applySettable(m.pendingDraftMerkleRoot, c.pendingDraftMerkleRoot);
  applySettable(m.pendingDraftCreatedAt, c.pendingDraftCreatedAt);
  m.metadata.reset();
  m.localChunks.reset();
  m.shares.reset();
  return baseCopy(m, now);
}

FileManifest FileManifest::updateSyncFields(const SyncChanges& c, Timestamp now) const {
  FileManifest m = *this;
  if (c.isSync) m.isSync = *c.isSync;
  if (c.manifestId) m.manifestId = c.manifestId;
  if (c.currentVersion) m.currentVersion = *c.currentVersion;
  if (c.previousVersion) m.previousVersion = c.previousVersion;
  if (c.merkleRoot) m.merkleRoot = c.merkleRoot;
  if (c.remoteCreatedTime) m.remoteCreatedTime = c.remoteCreatedTime;
  if (c.decorationState) m.decorationState = *c.decorationState;
  applySettable(m.decorationLabel, c.decorationLabel);
  applySettable(m.pendingDraftManifestId, c.pendingDraftManifestId);
  applySettable(m.pendingDraftVersionId, c.pendingDraftVersionId);
  applySettable(m.pendingDraftMerkleRoot, c.pendingDraftMerkleRoot);
  applySettable(m.pendingDraftCreatedAt, c.pendingDraftCreatedAt);
  m.lastUpdatedTime = now;
  return baseCopy(m, now);
}

FileManifest FileManifest::updateIsSync(bool value, Timestamp now) const {
  FileManifest m = *this;
  m.isSync = value;
  m.lastUpdatedTime = now;
  return baseCopy(m, now);
}

FileManifest FileManifest::updateManifestId(std::string value, Timestamp now) const {
  FileManifest m = *this;
  m.manifestId = std::move(value);
  m.lastUpdatedTime = now;
  m.remoteCreatedTime.reset();
  return baseCopy(m, now);
}

FileManifest FileManifest::updateCurrentVersion(std::string value, Timestamp now) const {
  FileManifest m = *this;
  m.currentVersion = std::move(value);
  m.lastUpdatedTime = now;
  m.remoteCreatedTime.reset();
  return baseCopy(m, now);
}

FileManifest FileManifest::updatePreviousVersion(std::string value, Timestamp now) const {
  FileManifest m = *this;
  m.previousVersion = std::move(value);
  m.lastUpdatedTime = now;
  m.remoteCreatedTime.reset();
  return baseCopy(m, now);
}

FileManifest FileManifest::markAsSynced(std::string value, Timestamp now) const {
  FileManifest m = *this;
  m.manifestId = std::move(value);
  m.isSync = true;
  m.lastUpdatedTime = now;
  return baseCopy(m, now);
}

FileManifest FileManifest::markAsNotSynced(Timestamp now) const {
  FileManifest m = *this;
  m.isSync = false;
  m.lastUpdatedTime = now;
  return baseCopy(m, now);
}

FileManifest FileManifest::updateForNewVersion(std::optional<std::string> newVersion, Timestamp now) const {
  FileManifest m = *this;
  m.previousVersion = currentVersion;
  m.currentVersion = newVersion ? std::move(*newVersion) : makeUUIDString();
  m.isSync = false;
  m.lastUpdatedTime = now;
  return baseCopy(m, now);
}

FileManifest FileManifest::updateVersions(std::string current, std::optional<std::string> previous, Timestamp now) const {
  FileManifest m = *this;
  m.previousVersion = previous ? std::move(*previous) : currentVersion;
  m.currentVersion = std::move(current);
  m.lastUpdatedTime = now;
  return baseCopy(m, now);
}

FileManifest FileManifest::withUpdatedEncryptedDekByParent(std::string value, Timestamp now) const {
  FileManifest m = *this;
  m.encryptedDekByParent = std::move(value);
  m.metadata.reset();
  m.localChunks.reset();
  m.shares.reset();
  return baseCopy(m, now);
}

FileManifest FileManifest::withUpdatedDEKFields(std::optional<std::string> encapDek, std::optional<std::string> encapCt,
                                                std::optional<std::string> byParent, std::optional<std::string> newDek,
                                                Timestamp now) const {
  FileManifest m = *this;
  if (encapDek) m.encapDekByVault = std::move(encapDek);
  if (encapCt) m.encapCipherTextByVault = std::move(encapCt);
  if (byParent) m.encryptedDekByParent = std::move(byParent);
  if (newDek) m.dek = std::move(newDek);
  m.metadata.reset();
  m.localChunks.reset();
  m.shares.reset();
  return baseCopy(m, now);
}

std::string FileManifest::storedLatestMessageTime(Timestamp t) { return iso8601Milliseconds(t); }

std::optional<Timestamp> FileManifest::parseLatestMessageTime(std::string_view text) {
  return parseIso8601Fractional(text);
}

}  // namespace ob
