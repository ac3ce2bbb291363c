// Changes for items this device does not hold yet: admission, the new row, its missing
// ancestor folders (fetched nearest first, saved root first) and a new file's content.
#include <algorithm>
#include <cctype>
#include <set>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Engine/RemoteChangeApplication.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Metadata/ParentIdResolver.h"

namespace ob::sync {

namespace {
constexpr const char* kFunction = "updateLocalMetadata(reason:_:_:options:)";
constexpr const char* kDeleted = "DELETED";
constexpr const char* kDirectory = "directory";

void say(const std::string& text) { detail::syncLog(text, kFunction); }

std::string cut(const std::string& text) {
  return RemoteChangeApplication::escapedForLog(ManifestChangeVerifier::prefixCharacters(text, 40));
}

bool isRoot(const std::string& id) {
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "ROOT";
}

std::optional<FileType> fileTypeOf(const std::string& text) {
  if (text == "file") return FileType::file;
  if (text == kDirectory) return FileType::directory;
  return std::nullopt;
}

std::string base64Of(const SecureBytes& key) { return base64Encode(ByteView(key.data(), key.size())); }
}  // namespace

void RemoteChangeApplication::admitNewRecord(const ManifestRecordDTO& change) {
  if (change.status && *change.status == kDeleted) return;
  if (!change.metadataEncrypted) {
    say("🆕 [SyncEngine] Creating new record for manifest: " + change.manifestId);
    return;
  }
  const auto decrypted = services_.decryptMetadataMemoized(*change.metadataEncrypted, change);
  if (!decrypted) {
    say("🆕 [SyncEngine] Creating new record for manifest: " + change.manifestId);
    return;
  }
  const std::string& fileId = *change.fileId;
  say("📄 [SyncEngine] Decoded FileManifest from metadata for file: " + fileId);
  const bool isDirectory = decrypted->metadata.type == kDirectory;
  const auto verdict =
      services_.evaluateRemoteChange(change.userSigning, fileId, change.status, isDirectory, change.merkleRoot, change);
  completeNewRecord(change, *decrypted, verdict);
}

void RemoteChangeApplication::completeNewRecord(const ManifestRecordDTO& change, const DecryptedMetadata& decrypted,
                                                const ManifestChangeVerdict& verdict) {
  if (verdict.kind != ManifestChangeVerdict::Case::apply) return;
  const AcceptedManifestChange accepted = *verdict.change;
  const FileMetadata& metadata = decrypted.metadata;
  const auto vaultType = services_.contextVaultType();

  FileManifest fields;
  fields.id = *change.fileId;
  fields.parentId = ParentIdResolver::resolveParentId(change, metadata, std::nullopt);
  fields.parentPath = std::string();
  fields.path = std::string();
  fields.vaultId = change.vaultId ? change.vaultId : services_.contextVaultId();
  fields.status = FileStatus::active;
  fields.currentVersion = change.versionId.value_or("");
  fields.previousVersion = change.prevVersionId;
  fields.manifestId = change.manifestId;
  fields.lastUpdatedTime = metadata.lastUpdatedTime;
  fields.createdTime = metadata.createdTime;
  fields.remoteCreatedTime = services_.parseServerDate(change.lastUpdatedTime);
  fields.type = fileTypeOf(metadata.type);
  fields.fileName = metadata.fileName;
  fields.fileOwnerUserId = metadata.fileOwnerUserId;
  fields.originalSize = metadata.originalSize;
  fields.isSync = true;
  fields.vaultPublicKey = change.vaultPublicKey;
  fields.vaultPublicKeyVersion = change.vaultPublicKeyVersion;
  fields.encapDekByVault = change.encapDekByVault;
  fields.encapCipherTextByVault = change.encapCipherTextByVault;
  fields.encryptedDekByParent = change.dekEncrypted;
  if (vaultType && (*vaultType == VaultType::sharedVault || *vaultType == VaultType::driveShare))
    fields.dek = base64Of(decrypted.dek);
  fields.pullStatus = metadata.type == kDirectory ? FileManifestPullStatus::none : FileManifestPullStatus::waiting;
  fields.decorationState = FileDecorationState::none;
  FileManifest row = FileManifest::full(fields);
  row.merkleRoot = mergedMerkleRoot(accepted, change.merkleRoot, std::nullopt);
  row.userSigningJson = services_.encodeUserSigning(change.userSigning);

  repository_->create(row);
  services_.commitAcceptedChange(accepted, row.id, false);
  climbAncestors(change, row);
  if (row.type == FileType::directory) return;
  fetchNewContent(change, std::move(row), accepted);
  say("🆕 [SyncEngine] Creating new record for manifest: " + change.manifestId);
}

// ---- Ancestor climb ----

void RemoteChangeApplication::climbAncestors(const ManifestRecordDTO& change, const FileManifest& row) {
  persistAncestors(fetchMissingAncestors(change, row));
  say("✅ [SyncEngine] FileManifest saved directly from metadata: " + row.id);
  say("📄 [SyncEngine] Processing file manifest: " + change.manifestId + " (file: " + change.fileId.value_or("") + ")");
  changed_ = true;
  if (row.type == FileType::directory) services_.signalFileProviderMetadataChanges(false);
}

std::vector<RemoteChangeApplication::Ancestor> RemoteChangeApplication::fetchMissingAncestors(
    const ManifestRecordDTO& change, const FileManifest& row) {
  std::vector<Ancestor> ancestors;
  std::set<std::string> requested;
  const std::string fileId = change.fileId.value_or("");
  std::string parentId = row.parentId.value_or("");
  for (;;) {
    if (parentId.empty() || isRoot(parentId)) break;
    if (!isSafeIdentifier(parentId)) {
      say("⛔️ [SyncEngine] Unsafe parent id on " + fileId + " — ancestor climb stopped");
      break;
    }
    if (!repository_->getAllWithWhere<FileManifest>("id = ?", Bindings{parentId}).empty()) {
      say("✅ [SyncEngine] Parent " + parentId + " exists locally, climbing to its parent");
      break;
    }
    // A server chain that never reaches the root or a local row must not be followed forever.
    if (requested.count(parentId) != 0 || static_cast<int>(ancestors.size()) >= maxAncestorLevels) {
      say("⛔️ [SyncEngine] Ancestor chain of " + fileId + " repeats or is deeper than " +
          std::to_string(maxAncestorLevels) + " levels — ancestor climb stopped");
      break;
    }
    requested.insert(parentId);

    if (!services_.signatureIsFresh()) {
      if (auto fresh = services_.generateSignature()) {
        services_.storeSignature(fresh);
        say("🔑 [SyncEngine] Signature refreshed while fetching parent manifest");
      }
    }

    auto* client = services_.manifestAPIClient();
    const auto vaultId = requestVaultId(change.vaultId);
    std::optional<ManifestRecordDTO> record;
    if (client && vaultId) {
      ManifestByIdRequestDTO request;
      request.filter.vaultId = *vaultId;
      request.filter.fileId = parentId;
      request.filter.lastUpdatedTimeGT = iso8601Milliseconds(GeneratorUtils::GOLIVEDATE());
      request.filter.reason = reason_;
      request.signature = services_.currentSignature().value_or(signature_);
      const auto response = client->manifestById(request, options_);
      if (response.isSuccess() && response.data && !response.data->items.empty())
        record = response.data->items.front();
    }
    if (!record) {
      say("⚠️ [SyncEngine] Failed to fetch parent manifest for id: " + parentId);
      break;
    }
    // Only the folder that was asked for may be filed under that id.
    if (!isSafeIdentifier(record->manifestId) || !isSafeOptionalIdentifier(record->fileId) ||
        record->fileId != parentId) {
      say("⛔️ [SyncEngine] Unsafe ancestor identifier for " + parentId + " (manifest " + cut(record->manifestId) +
          "…, file " + cut(record->fileId.value_or("")) + "…) — ancestor climb stopped");
      break;
    }
    Ancestor entry{*record, std::nullopt};
    if (record->parentId && *record->parentId == "-" && record->metadataEncrypted)
      entry.decrypted = services_.decryptMetadataMemoized(*record->metadataEncrypted, *record);
    say("📥 [SyncEngine] Queued ancestor: fileId=" + record->fileId.value_or(parentId) +
        ", manifestId=" + record->manifestId);
    std::optional<FileMetadata> metadata;
    if (entry.decrypted) metadata = entry.decrypted->metadata;
    parentId = ParentIdResolver::resolveParentId(*record, metadata, std::nullopt).value_or("");
    ancestors.push_back(std::move(entry));
  }
  return ancestors;
}

void RemoteChangeApplication::persistAncestors(std::vector<Ancestor> ancestors) {
  const auto vaultType = services_.contextVaultType();
  while (!ancestors.empty()) {
    Ancestor entry = std::move(ancestors.back());
    ancestors.pop_back();
    const ManifestRecordDTO& record = entry.record;
    const std::string label = record.fileId.value_or(record.manifestId);

    std::optional<DecryptedMetadata> decrypted = std::move(entry.decrypted);
    if (!decrypted && record.metadataEncrypted)
      decrypted = services_.decryptMetadataMemoized(*record.metadataEncrypted, record);
    if (!decrypted) {
      say("⚠️ [SyncEngine] Failed to decode ancestor metadata: " + label);
      return;
    }
    const FileMetadata& metadata = decrypted->metadata;
    const auto verdict = services_.evaluateRemoteChange(record.userSigning, record.fileId.value_or(""), record.status,
                                                        metadata.type == kDirectory, record.merkleRoot, record);
    if (verdict.kind != ManifestChangeVerdict::Case::apply) {
      say("⛔️ [SyncEngine] Ancestor " + label + " not verified — ancestor chain not persisted");
      return;
    }
    const AcceptedManifestChange accepted = *verdict.change;

    FileManifest fields;
    fields.id = record.fileId.value_or("");
    fields.parentId = ParentIdResolver::resolveParentId(record, metadata, std::nullopt);
    fields.parentPath = std::string();
    fields.path = std::string();
    fields.vaultId = record.vaultId;
    fields.status = FileStatus::active;
    fields.currentVersion = record.versionId.value_or("");
    fields.previousVersion = record.prevVersionId;
    fields.manifestId = record.manifestId;
    fields.lastUpdatedTime = metadata.lastUpdatedTime;
    fields.createdTime = metadata.createdTime;
    fields.type = fileTypeOf(metadata.type);
    fields.fileName = metadata.fileName;
    fields.fileOwnerUserId = metadata.fileOwnerUserId;
    fields.originalSize = metadata.originalSize;
    fields.isSync = true;
    fields.vaultPublicKey = record.vaultPublicKey;
    fields.vaultPublicKeyVersion = record.vaultPublicKeyVersion;
    fields.encapDekByVault = record.encapDekByVault;
    fields.encapCipherTextByVault = record.encapCipherTextByVault;
    fields.encryptedDekByParent = record.dekEncrypted;
    // Folders of a drive share keep no plain key; only a shared vault's do.
    if (vaultType && *vaultType == VaultType::sharedVault) fields.dek = base64Of(decrypted->dek);
    fields.pullStatus = FileManifestPullStatus::none;
    fields.decorationState = FileDecorationState::none;
    FileManifest row = FileManifest::full(fields);
    row.merkleRoot = mergedMerkleRoot(accepted, record.merkleRoot, std::nullopt);
    row.userSigningJson = services_.encodeUserSigning(record.userSigning);

    repository_->create(row);
    services_.commitAcceptedChange(accepted, row.id, false);
    say("✅ [SyncEngine] Saved ancestor manifest: " + row.id + " (manifestId: " + record.manifestId + ")");
  }
}

// ---- Content of a new file ----

void RemoteChangeApplication::fetchNewContent(const ManifestRecordDTO& change, FileManifest row,
                                              const AcceptedManifestChange& accepted) {
  const std::string& fileId = *change.fileId;
  try {
    const auto vaultId = requestVaultId(row.vaultId);
    if (!vaultId) {
      // Never the vault's name in its place: the download cycle fetches the row later.
      say("📦 [SyncEngine] Getting chunks failed for manifest=" + change.manifestId +
          " — row stays WAITING: no vault id");
      return;
    }
    const auto records = services_.getChunksForManifest(reason_, row, *vaultId, signature_, options_);
    say("📦 [SyncEngine] Found " + std::to_string(records.size()) + " chunks for manifest " + change.manifestId);
    const auto urls = SyncEngine::collectChunkURLs(records);
    const bool verified =
        services_.downloadEncryptedChunk(*repository_, urls, fileId, change.manifestId, accepted.expectedContent, {});
    FileManifestPullStatus status = FileManifestPullStatus::pulled;
    if (!verified || (urls.empty() && row.originalSize && *row.originalSize != 0))
      status = FileManifestPullStatus::integrityFailed;
    row.pullStatus = status;
    if (status == FileManifestPullStatus::pulled) services_.checkpoint("pulled-save");
    repository_->update(row);
    say("📥 [SyncEngine] " + row.id + " '" + row.fileName.value_or("") + "' → pull_status=" +
        std::string(rawValue(status)));
    if (row.type == FileType::file && verified) services_.scheduleVaultSizeUpdate();
    say("✅ [SyncEngine] File manifest processed successfully: " + change.manifestId);
  } catch (const std::exception& e) {
    say("📦 [SyncEngine] Getting chunks failed for manifest=" + change.manifestId + " — row stays WAITING: " + e.what());
  } catch (...) {
    say("📦 [SyncEngine] Getting chunks failed for manifest=" + change.manifestId +
        " — row stays WAITING: unknown error");
  }
}

}  // namespace ob::sync
