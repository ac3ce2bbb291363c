#include "OBStorage/Manifest/FileManifestConflict.h"

namespace ob {
namespace {

void emptyIfAbsent(std::optional<std::string>& f) {
  if (!f) f = std::string();
}

}  // namespace

FileManifestConflict FileManifestConflict::full(FileManifestConflict f) {
  for (auto* field : {&f.previousVersion, &f.manifestId, &f.vaultPublicKey, &f.vaultPublicKeyVersion, &f.encapDekByVault,
                      &f.encapCipherTextByVault})
    emptyIfAbsent(*field);
  f.metadata.reset();
  f.localChunks.reset();
  f.shares.reset();
  return f;
}

FileManifestConflict FileManifestConflict::shortForm(FileManifestConflict f) {
  f.previousVersion = std::string();
  f.manifestId = std::string();
  return full(std::move(f));
}

FileManifestConflict FileManifestConflict::updated(std::string newPath, bool newIsSync, const Changes& c,
                                                   Timestamp now) const {
  FileManifestConflict n;
  n.id = id;
  n.path = std::move(newPath);
  n.isSync = newIsSync;
  n.parentId = c.parentId ? c.parentId : parentId;
  n.parentPath = c.parentPath ? c.parentPath : parentPath;
  n.vaultId = c.vaultId ? c.vaultId : vaultId;
  n.status = c.status ? c.status : status;
  n.currentVersion = c.currentVersion ? *c.currentVersion : currentVersion;
  n.encryptionAlg = c.encryptionAlg ? c.encryptionAlg : encryptionAlg;
  n.lastUpdatedTime = c.lastUpdatedTime ? c.lastUpdatedTime : lastUpdatedTime;
  n.type = c.type ? c.type : type;
  n.fileName = c.fileName ? c.fileName : fileName;
  n.fileOwnerUserId = c.fileOwnerUserId ? c.fileOwnerUserId : fileOwnerUserId;
  n.originalSize = c.originalSize ? c.originalSize : originalSize;
  n.vaultPublicKey = c.vaultPublicKey ? c.vaultPublicKey : vaultPublicKey;
  n.vaultPublicKeyVersion = c.vaultPublicKeyVersion ? c.vaultPublicKeyVersion : vaultPublicKeyVersion;
  n.encapDekByVault = c.encapDekByVault ? c.encapDekByVault : encapDekByVault;
  n.encapCipherTextByVault = c.encapCipherTextByVault ? c.encapCipherTextByVault : encapCipherTextByVault;
  n.createdTime = createdTime ? createdTime : std::optional<Timestamp>(now);
  return shortForm(std::move(n));  // previousVersion and manifestId empty, dek absent
}

std::vector<std::string> FileManifestConflict::tableSchema() {
  return {"id TEXT PRIMARY KEY", "parent_id TEXT", "parent_path TEXT", "path TEXT", "vault_id TEXT", "file_id TEXT",
          "status TEXT", "current_version TEXT NOT NULL", "previous_version TEXT", "manifest_id TEXT",
          "encryption_alg TEXT", "last_updated_time TEXT", "created_time TEXT NOT NULL", "type TEXT", "file_name TEXT",
          "file_owner_user_id TEXT", "original_size INTEGER", "is_sync BOOLEAN NOT NULL", "vault_public_key TEXT",
          "vault_key_version TEXT", "encap_dek_by_vault TEXT", "encap_cipher_text_by_vault TEXT", "dek TEXT"};
}

RowValues FileManifestConflict::toDatabaseValues() const {
  return {{"id", id},
          {"parent_id", textOrNull(parentId)},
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
          {"type", type ? RowValue(std::string(rawValue(*type))) : RowValue()},
          {"file_name", textOrNull(fileName)},
          {"file_owner_user_id", textOrNull(fileOwnerUserId)},
          {"original_size", integerOrNull(originalSize)},
          {"is_sync", isSync},
          {"vault_public_key", textOrNull(vaultPublicKey)},
          {"vault_key_version", textOrNull(vaultPublicKeyVersion)},
          {"encap_dek_by_vault", textOrNull(encapDekByVault)},
          {"encap_cipher_text_by_vault", textOrNull(encapCipherTextByVault)},
          {"dek", textOrNull(dek)}};
}

FileManifestConflict FileManifestConflict::fromDatabaseRow(const Row& row) {
  FileManifestConflict c;
  c.id = rowRequiredText(row, "id");
  c.createdTime = parseIso8601Seconds(rowRequiredText(row, "created_time"));
  if (!c.createdTime) throwInvalidData();
  c.currentVersion = rowRequiredText(row, "current_version");
  if (auto t = rowText(row, "last_updated_time")) c.lastUpdatedTime = parseIso8601Seconds(*t);
  if (auto s = rowText(row, "status")) c.status = fromRaw<FileStatus>(*s);
  if (auto t = rowText(row, "type")) c.type = fromRaw<FileType>(*t);
  c.path = rowRequiredText(row, "path");
  c.parentId = rowOptionalText(row, "parent_id");
  c.parentPath = rowOptionalText(row, "parent_path");
  c.vaultId = rowOptionalText(row, "vault_id");
  c.previousVersion = rowOptionalText(row, "previous_version");
  c.manifestId = rowOptionalText(row, "manifest_id");
  c.encryptionAlg = rowOptionalText(row, "encryption_alg");
  c.fileName = rowOptionalText(row, "file_name");
  c.fileOwnerUserId = rowOptionalText(row, "file_owner_user_id");
  c.vaultPublicKey = rowOptionalText(row, "vault_public_key");
  c.vaultPublicKeyVersion = rowOptionalText(row, "vault_key_version");
  c.encapDekByVault = rowOptionalText(row, "encap_dek_by_vault");
  c.encapCipherTextByVault = rowOptionalText(row, "encap_cipher_text_by_vault");
  c.dek = rowOptionalText(row, "dek");
  c.originalSize = rowInteger(row, "original_size");
  c.isSync = rowInteger(row, "is_sync") == 1;
  return full(std::move(c));
}

Json FileManifestConflict::toJson(DateCoding coding) const {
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
  w.putIfPresent("dek", dek);
  return w.take();
}

FileManifestConflict FileManifestConflict::fromJson(const Json& json, DateCoding coding) {
  JsonObjectReader r(json, coding, "FileManifestConflict");
  FileManifestConflict c;
  c.id = r.text("id");
  c.parentId = r.optionalText("parentId");
  c.path = r.optionalText("path");
  c.parentPath = r.optionalText("parentPath");
  c.vaultId = r.optionalText("vaultId");
  c.status = r.optionalRawEnum<FileStatus>("status");
  c.currentVersion = r.text("currentVersion");
  c.previousVersion = r.optionalText("previousVersion");
  c.manifestId = r.optionalText("manifestId");
  c.encryptionAlg = r.optionalText("encryptionAlg");
  c.lastUpdatedTime = r.optionalDate("lastUpdatedTime");
  c.createdTime = r.optionalDate("createdTime");
  c.type = r.optionalRawEnum<FileType>("type");
  c.fileName = r.optionalText("fileName");
  c.fileOwnerUserId = r.optionalText("fileOwnerUserId");
  c.originalSize = r.optionalInteger("originalSize");
  c.isSync = r.boolean("isSync");
  if (const Json* meta = r.optionalValue("metadata")) c.metadata = ManifestMetadata::fromJson(*meta, coding);
  c.localChunks = r.optionalArray<ChunkMetadata>("localChunks", ChunkMetadata::fromJson);
  c.shares = r.optionalArray<ShareRecord>("shares", shareRecordFromJson);
  c.vaultPublicKey = r.optionalText("vaultPublicKey");
  c.vaultPublicKeyVersion = r.optionalText("vaultPublicKeyVersion");
  c.encapDekByVault = r.optionalText("encapDekByVault");
  c.encapCipherTextByVault = r.optionalText("encapCipherTextByVault");
  c.dek = r.optionalText("dek");
  return c;
}

}  // namespace ob
