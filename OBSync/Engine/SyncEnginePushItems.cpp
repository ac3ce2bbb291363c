// The deletion and folder branches of the push loop: a signed draft and a signed submit each,
// no chunks. A database save that throws ends the item in the loop's failure handling.
#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Engine/SyncEnginePushSupport.h"
#include "OBSync/Engine/SyncEnginePushText.h"

namespace ob::sync {

using detail::syncLog;

namespace {

constexpr const char* kLoop = "processPendingSyncFiles";

ManifestDraftCreateRequestDTO draftRequest(const SyncEngine::FilePushJob& job, network::UserSigningObject signing) {
  const FileManifest& row = job.row;
  const VaultContextProtocol& context = *job.vaultContext;
  ManifestDraftCreateRequestDTO r;
  r.parentId = job.parentId;
  r.vaultId = context.vaultId();
  r.fileId = row.id;
  r.manifestId = row.id;
  r.versionId = job.versionId;
  r.encryptAlgorithm = "AES-256";
  r.metadataEncrypted = job.metadataEncrypted;
  r.vaultPublicKey = row.vaultPublicKey.value_or("");
  r.vaultPublicKeyVersion = row.vaultPublicKeyVersion.value_or("");
  r.encapAlgorithm = "ML-KEM-768";
  r.encapDekByVault = row.encapDekByVault.value_or("");
  r.encapCipherTextByVault = row.encapCipherTextByVault.value_or("");
  r.dekEncrypted = row.encryptedDekByParent;
  r.prevVersionId = row.currentVersion;
  r.signature = job.signature;
  r.reason = "";
  r.userSigning = std::move(signing);
  r.receiverKeyVersion = context.receiverKeyVersion();
  return r;
}

ManifestSubmitRequestDTO submitRequest(const SyncEngine::FilePushJob& job, const std::string& manifestId,
                                       const char* status, network::UserSigningObject signing) {
  ManifestSubmitRequestDTO r;
  r.vaultId = job.vaultContext->vaultId();
  r.manifestId = manifestId;
  r.versionId = job.versionId;
  r.status = status;
  r.signature = job.signature;
  r.reason = "";
  r.userSigning = std::move(signing);
  r.receiverKeyVersion = job.vaultContext->receiverKeyVersion();
  r.fileId = job.row.id;
  return r;
}

}  // namespace

SyncEngine::FilePushResult SyncEngine::pushDeletedItem(PushCall& call, FilePushJob& job) {
  const FileManifest& row = job.row;
  VaultContextProtocol& context = *job.vaultContext;
  auto api = call.configuration.manifestAPIClient;
  if (!api) {
    syncLog("⚠️ [SyncEngine] Manifest API client not configured - " + pushing::nameOf(row) + " stays pending", kLoop);
    return {FilePushResult::Then::nextItem, 1};
  }
  auto signing = signManifestForPush(ManifestSigningIntent::deletion, row, context.userId());
  if (!signing) return {FilePushResult::Then::nextItem, 1};

  auto draft = api->createDraft(draftRequest(job, std::move(*signing)), call.options);
  if (!draft.isSuccess() || !draft.data) {
    const auto code = pushing::bodyErrorCode(draft.error);
    if (code == "SIGNATURE_VAULT_NOT_FOUND") {
      syncLog("🛑 [SyncEngine] SIGNATURE_VAULT_NOT_FOUND on createDraft (delete) — aborting sync cycle", kLoop);
      recordSignatureVaultNotFound(call.stop);
      return {FilePushResult::Then::endCall, 0};
    }
    if (context.vaultType() == VaultType::driveShare && code == "DRIVE_SHARING_NOT_FOUND") {
      parkDriveShareRowNoLongerShared(row, "delete", call.repo);
      signalFileProviderMetadataChanges(false);
      return {FilePushResult::Then::nextItem, 1};
    }
    if (draft.error) {
      syncLog("❌ [SyncEngine] API Error - createDraft for delete", kLoop);
      pushing::logResponseBody(draft.error->responseData, "createDraft-delete");
    }
    return {FilePushResult::Then::nextItem, 1};
  }

  syncLog("🔄 [SyncEngine] Syncing deleted item: " + pushing::nameOf(row) + " (ID: " + row.id + ")", kLoop);
  auto second = signManifestForPush(ManifestSigningIntent::deletion, row, context.userId());
  if (!second) return {FilePushResult::Then::nextItem, 1};
  syncLog("🌐 [SyncEngine] API Call - submitManifest (delete)", kLoop);
  auto submitted = api->submitManifest(submitRequest(job, draft.data->manifestId, "DELETED", std::move(*second)),
                                       call.options);
  if (!submitted.isSuccess()) {
    // Only a deletion the service accepted may drop the local row: a refused one stays
    // pending, marked, and is sent again by a later cycle.
    syncLog("❌ [SyncEngine] API Error - submitManifest (delete)", kLoop);
    if (submitted.error) {
      syncLog("❌ [SyncEngine] Error: " + pushing::describeError(*submitted.error), kLoop);
      if (submitted.error->responseData) {
        pushing::logResponseBody(submitted.error->responseData, "submitManifest-delete");
      }
    }
    job.row.decorationState = FileDecorationState::error;
    job.row.decorationLabel = "Submit failed";
    try {
      call.repo.update(job.row);
    } catch (...) {
      call.failures += 1;  // counted here; the loop's failure handling counts the save
      throw;
    }
    parentDecorationManager_->handleFailure(row.id);
    signalFileProviderMetadataChanges(false);
    return {FilePushResult::Then::nextItem, 1};
  }

  try {
    call.repo.update(row.updateIsSync(true, clock_.wallNow()));
  } catch (const std::exception&) {
    // The row is removed next all the same.
  }
  parentDecorationManager_->handleRemove(row.id);
  call.repo.deleteById<FileManifest>(row.id);
  signalFileProviderMetadataChanges(false);
  return {FilePushResult::Then::nextItem, 0};
}

SyncEngine::FilePushResult SyncEngine::pushFolderItem(PushCall& call, FilePushJob& job) {
  FileManifest& row = job.row;
  VaultContextProtocol& context = *job.vaultContext;
  auto api = call.configuration.manifestAPIClient;
  if (!api) {
    syncLog("⚠️ [SyncEngine] Manifest API client not configured - " + pushing::nameOf(row) + " stays pending", kLoop);
    return {FilePushResult::Then::nextItem, 1};
  }
  // A save that throws after the item was counted is counted again by the loop.
  auto saveMarked = [&](const char* label) {
    row.decorationState = FileDecorationState::error;
    row.decorationLabel = label;
    try {
      call.repo.update(row);
    } catch (...) {
      call.failures += 1;
      throw;
    }
    parentDecorationManager_->handleFailure(row.id);
    signalFileProviderMetadataChanges(false);
    return FilePushResult{FilePushResult::Then::nextItem, 1};
  };

  auto signing = signManifestForPush(ManifestSigningIntent::content, row, context.userId());
  if (!signing) return {FilePushResult::Then::nextItem, 1};
  auto draft = api->createDraft(draftRequest(job, std::move(*signing)), call.options);
  if (!draft.isSuccess() || !draft.data) {
    const auto code = pushing::bodyErrorCode(draft.error);
    if (code == "SIGNATURE_VAULT_NOT_FOUND") {
      syncLog("🛑 [SyncEngine] SIGNATURE_VAULT_NOT_FOUND on createDraft (folder) — aborting sync cycle", kLoop);
      recordSignatureVaultNotFound(call.stop);
      return {FilePushResult::Then::endCall, 0};
    }
    if (context.vaultType() == VaultType::driveShare && code == "DRIVE_SHARING_NOT_FOUND") {
      parkDriveShareRowNoLongerShared(row, "folder", call.repo);
      parentDecorationManager_->handleFailure(row.id);
      signalFileProviderMetadataChanges(false);
      return {FilePushResult::Then::nextItem, 1};
    }
    if (draft.error) {
      syncLog("❌ [SyncEngine] API Error - createDraft (folder)", kLoop);
      pushing::logResponseBody(draft.error->responseData, "createDraft-folder");
    }
    return saveMarked("Draft failed");
  }

  FileManifestSyncChanges changes;
  changes.isSync = true;
  changes.manifestId = draft.data->manifestId;
  changes.currentVersion = job.versionId;
  changes.previousVersion = row.currentVersion;
  const FileManifest synced = row.updateSyncFields(changes, clock_.wallNow());

  auto second = signManifestForPush(ManifestSigningIntent::content, row, context.userId());
  if (!second) return {FilePushResult::Then::nextItem, 1};
  syncLog("🌐 [SyncEngine] API Call - submitManifest (folder)", kLoop);
  auto submitted = api->submitManifest(submitRequest(job, draft.data->manifestId, "ACTIVE", std::move(*second)),
                                       call.options);
  if (submitted.isSuccess()) {
    syncLog("✅ [SyncEngine] Successfully synced folder: " + pushing::nameOf(row), kLoop);
    call.repo.update(synced);
    signalFileProviderMetadataChanges(false);
    parentDecorationManager_->handleRemove(row.id);
    return {FilePushResult::Then::nextItem, 0};
  }
  syncLog("❌ [SyncEngine] API Error - submitManifest (folder)", kLoop);
  if (submitted.error) {
    syncLog("❌ [SyncEngine] Error: " + pushing::describeError(*submitted.error), kLoop);
    if (submitted.error->responseData) {
      pushing::logResponseBody(submitted.error->responseData, "submitManifest-folder");
    }
  }
  return saveMarked("Submit failed");
}

}  // namespace ob::sync
