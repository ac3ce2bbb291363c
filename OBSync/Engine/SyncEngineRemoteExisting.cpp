// Changes that meet an existing row: deletion, conflict with a pending local push, update of a
// synced item and the content check of an updated file.
#include <unistd.h>

#include <exception>

#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Engine/RemoteChangeApplication.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Metadata/ParentIdResolver.h"

namespace ob::sync {

namespace {
constexpr const char* kFunction = "updateLocalMetadata(reason:_:_:options:)";
constexpr const char* kIntegrityLabel = "Integrity check failed";

void say(const std::string& text) { detail::syncLog(text, kFunction); }

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

std::optional<PendingManifestUpdate> RemoteChangeApplication::queuedUpdate(const std::string& fileId) {
  // A failed read counts as no queued update.
  try {
    return repository_->get<PendingManifestUpdate>(fileId);
  } catch (...) {
    return std::nullopt;
  }
}

// ---- Deletion ----

void RemoteChangeApplication::removeChunksOf(const std::string& fileId) {
  const auto directory = services_.vaultDataDirectory();
  auto removeFile = [&](const std::string& chunkName) {
    // Only a plain name joins the folder; unlink removes a link itself, never what it names.
    if (chunkName.find('\0') != std::string::npos || !services_.isSafeChunkFileName(chunkName)) return;
    const auto path = directory / (chunkName + ".enc");
    ::unlink(path.c_str());
  };
  for (const auto& chunk : repository_->getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{fileId}))
    removeFile(chunk.chunkName);
  return;
}

FileManifestConflict RemoteChangeApplication::conflictRecord(const ManifestRecordDTO& change, const FileManifest& row,
                                                          const std::string& id, FileStatus status) {
  FileManifestConflict conflict;
  conflict.id = id;
  conflict.parentId = row.parentId;
  conflict.parentPath = row.parentPath;
  conflict.path = row.path;
  conflict.vaultId = row.vaultId;
  conflict.status = status;
  conflict.currentVersion = change.versionId.value_or("");
  conflict.previousVersion = row.currentVersion;
  conflict.manifestId = change.manifestId;
  conflict.lastUpdatedTime = row.lastUpdatedTime;
  conflict.createdTime = row.createdTime ? row.createdTime : std::optional<Timestamp>(services_.now());
  conflict.type = row.type;
  conflict.fileName = row.fileName;
  conflict.fileOwnerUserId = row.fileOwnerUserId;
  conflict.originalSize = row.originalSize;
  conflict.isSync = false;
  conflict.vaultPublicKey = change.vaultPublicKey;
  conflict.vaultPublicKeyVersion = change.vaultPublicKeyVersion;
  conflict.encapDekByVault = change.encapDekByVault;
  conflict.encapCipherTextByVault = change.encapCipherTextByVault;
  conflict.dek = row.dek;
  return conflict;
}

void RemoteChangeApplication::recordDeletionConflict(const ManifestRecordDTO& change, const FileManifest& row) {
  // A confirmed deletion meets an edit that was never pushed: the edit wins. The deletion is
  // recorded beside it and the row, chunks and all, stays a pending push on the server version.
  const auto& fileId = row.id;
  repository_->createOrReplace(FileManifestConflict::full(conflictRecord(change, row, fileId, FileStatus::deleted)));

  const auto rebased = row.updateVersions(change.versionId.value_or(""), std::nullopt, services_.now());
  repository_->update(rebased);
  say("⚠️ [SyncEngine] Deletion of " + fileId + " meets a local push pending — local version kept, deletion " +
      "recorded as a conflict (version → " + change.versionId.value_or("") + ")");
}

void RemoteChangeApplication::applyDeletion(const ManifestRecordDTO& change, const FileManifest& row,
                                            const ManifestChangeVerdict& verdict) {
  const std::string& fileId = *change.fileId;
  if (verdict.kind != ManifestChangeVerdict::Case::deletion) {
    if (present(change.versionId) && *change.versionId != row.currentVersion) {
      const auto rebased = row.updateVersions(*change.versionId, std::nullopt, services_.now());
      repository_->update(rebased);
      say("⛔️ [SyncEngine] Deletion of " + fileId + " not applied (" + describe(verdict) +
          ") — file kept, version reconciled to " + ManifestChangeVerifier::prefixCharacters(*change.versionId, 8) +
          "…");
      changed_ = true;
    }
    return;
  }
  if (!row.isSync) {
    recordDeletionConflict(change, row);
    return;
  }

  const auto& accepted = *verdict.change;
  removeChunksOf(fileId);
  services_.clearStagingArea(nonEmpty(row.manifestId.value_or("")).value_or(fileId));
  repository_->deleteWithCondition<ChunkMetadata>("manifest_id = ?", Bindings{fileId});

  const auto directory = services_.vaultDataDirectory();
  for (const auto& decoy : repository_->getAllWithWhere<DecoyChunk>("manifest_id = ?", Bindings{fileId})) {
    if (decoy.chunkName.find('\0') != std::string::npos || !services_.isSafeChunkFileName(decoy.chunkName)) continue;
    ::unlink((directory / (decoy.chunkName + ".enc")).c_str());
  }
  repository_->deleteWithCondition<DecoyChunk>("manifest_id = ?", Bindings{fileId});
  repository_->deleteById<FileManifest>(row.id);

  if (auto queued = queuedUpdate(fileId)) services_.clearStagingArea(nonEmpty(queued->manifestId).value_or(fileId));
  services_.clearPendingManifestUpdate(fileId);
  services_.commitAcceptedChange(accepted, fileId, true);
  changed_ = true;
}

// ---- Conflict ----

void RemoteChangeApplication::reconcileConflict(const ManifestRecordDTO& change, const FileManifest& row,
                                                const ManifestChangeVerdict& verdict) {
  const std::string& fileId = *change.fileId;
  repository_->createOrReplace(FileManifestConflict::full(conflictRecord(change, row, fileId, FileStatus::active)));

  auto rebased = row.updateVersions(change.versionId.value_or(""), std::nullopt, services_.now());
  // The row keeps its own Merkle root: it describes the local chunks, which the pending push
  // uploads and the service checks against it. The server's root would make that check fail
  // on every attempt and strand the local edit.
  if (verdict.kind == ManifestChangeVerdict::Case::apply) services_.commitAcceptedChange(*verdict.change, fileId, false);
  if (rebased.pendingDraftManifestId) {
    const std::string draft = *rebased.pendingDraftManifestId;
    say("⚠️ [SyncEngine] Aborting pending draft " + draft + " before delete retry");
    if (auto* client = services_.manifestAPIClient()) {
      auto vaultId = services_.contextVaultId();
      if (!vaultId) vaultId = row.vaultId;
      const auto request = AbortRequest::make(vaultId.value_or(""), draft, row.id, "", signature_,
                                              services_.contextReceiverKeyVersion());
      try {
        (void)client->abortFile(request, options_);
      } catch (...) {
        // The answer is not used; a failed abort leaves the draft to expire on the server.
      }
    }
    rebased.pendingDraftManifestId.reset();
    rebased.pendingDraftVersionId.reset();
    rebased.pendingDraftMerkleRoot.reset();
    rebased.pendingDraftCreatedAt.reset();
  }
  repository_->update(rebased);
  say("⚠️ [SyncEngine] Conflict reconciled for " + fileId + ": version → " + change.versionId.value_or("") +
      ", local push pending");
}

// ---- Update ----

void RemoteChangeApplication::refuseUpdate(const ManifestRecordDTO& change, const FileManifest& existing,
                                           bool logRefusal) {
  const auto rebased = existing.updateVersions(change.versionId.value_or(""), std::nullopt, services_.now());
  repository_->update(rebased);
  if (logRefusal)
    say("⛔️ [SyncEngine] Update for " + *change.fileId + " rejected by the vault context — previous version kept");
  changed_ = true;
}

void RemoteChangeApplication::updateExisting(const ManifestRecordDTO& change, FileManifest row,
                                             const ManifestChangeVerdict& verdict) {
  const std::string& fileId = *change.fileId;
  const FileManifest existing = row;
  const auto now = services_.now();

  if (verdict.kind != ManifestChangeVerdict::Case::apply) {
    if (verdict.kind == ManifestChangeVerdict::Case::ignore && services_.deferredDekProofContains(change)) return;
    const auto rebased = existing.updateVersions(change.versionId.value_or(""), std::nullopt, now);
    if (verdict.kind == ManifestChangeVerdict::Case::fail)
      say("⛔️ [SyncEngine] Update for " + fileId + " rejected (" + verdict.reason + ") — previous version kept");
    repository_->update(rebased);
    changed_ = true;
    return;
  }
  const AcceptedManifestChange accepted = *verdict.change;

  if (!change.metadataEncrypted) {
    say("❌ [SyncEngine] metadata_encrypted missing for fileId=" + fileId + " — rejected");
    refuseUpdate(change, existing, true);
    return;
  }
  const auto decrypted = services_.decryptMetadataMemoized(*change.metadataEncrypted, change);
  if (!decrypted) {
    refuseUpdate(change, existing, true);
    return;
  }
  const FileMetadata& metadata = decrypted->metadata;
  say("📄 [SyncEngine] Decoded updated metadata for existing file: " + fileId + " - newName: " + metadata.fileName);

  if (!row.fileName || *row.fileName != metadata.fileName)
    services_.onMetadataUpdated(fileId, ParentIdResolver::resolveParentId(change, metadata, std::nullopt),
                                metadata.fileName);

  row.fileName = metadata.fileName;
  FileManifest updated = row.updateVersions(change.versionId.value_or(""), std::nullopt, now);
  updated.fileName = metadata.fileName;
  updated.manifestId = change.manifestId;
  updated.parentId = ParentIdResolver::resolveParentId(change, metadata, row.parentId);
  updated.pullStatus = updated.isDirectory() ? FileManifestPullStatus::none : FileManifestPullStatus::pulled;
  if (updated.decorationLabel && *updated.decorationLabel == kIntegrityLabel) {
    updated.decorationState = FileDecorationState::none;
    updated.decorationLabel.reset();
  }
  updated.remoteCreatedTime = services_.parseServerDate(change.lastUpdatedTime);
  updated.merkleRoot = mergedMerkleRoot(accepted, change.merkleRoot, updated.merkleRoot);
  updated.userSigningJson = services_.encodeUserSigning(change.userSigning);
  // A file's size travels with its content: the record is written only together with the new
  // chunks, and a size that disagrees with them makes the content unreadable.
  if (updated.type == FileType::file) updated.originalSize = metadata.originalSize;

  // Key handling: exactly one of three cases.
  const auto vaultType = services_.contextVaultType();
  const bool anyKeyField = change.encapDekByVault || change.encapCipherTextByVault || change.dekEncrypted;
  if (vaultType && (*vaultType == VaultType::sharedVault || *vaultType == VaultType::driveShare) &&
      present(change.dekEncrypted)) {
    std::optional<std::string> key;
    if (present(row.dek)) {
      key = row.dek;
    } else {
      try {
        if (auto keyOnly = services_.decryptMetadataMemoized("", change)) {
          key = base64Encode(ByteView(keyOnly->dek.data(), keyOnly->dek.size()));
          say("✅ [SyncEngine] UPDATE: Decrypted DEK for file: " + fileId);
        }
      } catch (...) {
        // No key this time; the row keeps the key text it holds.
      }
    }
    updated = updated.withUpdatedDEKFields(change.encapDekByVault, change.encapCipherTextByVault, change.dekEncrypted,
                                           key, now);
  } else if (vaultType && *vaultType == VaultType::myVault && present(updated.dek)) {
    repository_->executeSQL("UPDATE file_manifests SET dek = '' WHERE id = ?", Bindings{updated.id});
    if (anyKeyField)
      updated = updated.withUpdatedDEKFields(change.encapDekByVault, change.encapCipherTextByVault,
                                             change.dekEncrypted, std::nullopt, now);
    // The record is written whole later: it must not bring the raw key back.
    updated.dek = std::string();
  } else if (anyKeyField) {
    updated = updated.withUpdatedDEKFields(change.encapDekByVault, change.encapCipherTextByVault, change.dekEncrypted,
                                           std::nullopt, now);
  }

  if (updated.isDirectory()) {
    repository_->update(updated);
    services_.commitAcceptedChange(accepted, fileId, false);
    changed_ = true;
    return;
  }
  verifyUpdatedContent(change, existing, std::move(updated), accepted);
}

void RemoteChangeApplication::verifyUpdatedContent(const ManifestRecordDTO& change, const FileManifest& existing,
                                                   FileManifest updated, const AcceptedManifestChange& accepted) {
  const std::string& fileId = *change.fileId;
  if (auto queued = queuedUpdate(fileId); queued && queued->versionId == updated.currentVersion) return;

  updated.pullStatus = FileManifestPullStatus::pulled;
  std::exception_ptr rowError;
  bool rowWritten = false;
  bool verified = false;
  try {
    const auto records =
        services_.getChunksForManifest(reason_, updated, services_.engineVaultId().value_or(""), signature_, options_);
    say("📦 [SyncEngine] Found " + std::to_string(records.size()) + " chunks for manifest " + change.manifestId);
    const auto urls = SyncEngine::collectChunkURLs(records);
    // The row moves in the same transaction as the chunk rows: new chunks never sit under the
    // old row, and a failed row write leaves the old files in place.
    verified = services_.downloadEncryptedChunk(
        *repository_, urls, fileId, change.manifestId, accepted.expectedContent,
        [&](SQLCipherRepositoryProtocol& transaction) {
          try {
            services_.checkpoint("pulled-save");
            transaction.update(updated);
            rowWritten = true;
          } catch (...) {
            rowError = std::current_exception();
            throw;
          }
        });
  } catch (...) {
    if (rowError) std::rethrow_exception(rowError);
    if (cancelled()) throw;
    say("⚠️ [SyncEngine] Chunk download for " + fileId + " failed (" + describeError(std::current_exception()) +
        ") — previous version kept, update queued for retry");
    services_.queuePendingManifestUpdate(updated);
    changed_ = true;
    return;
  }

  if (verified) {
    if (!rowWritten) repository_->update(updated);
    services_.commitAcceptedChange(accepted, fileId, false);
    if (updated.type == FileType::file) services_.scheduleVaultSizeUpdate();
    services_.clearPendingManifestUpdate(fileId);
    changed_ = true;
    return;
  }
  const auto kept = existing.updateVersions(change.versionId.value_or(""), std::nullopt, services_.now());
  repository_->update(kept);
  say("⛔️ [SyncEngine] Update for " + fileId + " failed verification after download — previous version kept");
  services_.clearPendingManifestUpdate(fileId);
  changed_ = true;
}

}  // namespace ob::sync
