// File push, last stretch: the service's content hashes must give the row's Merkle root, then
// the signed synced copy is submitted. Only an accepted submit records the row as synced.
#include "OBCore/Foundation/Errors.h"
#include "OBSync/Engine/SyncEngineFilePushRun.h"

namespace ob::sync {

using detail::nameOf;
using detail::syncLog;

namespace {

constexpr const char* kFn = "processPendingSyncFiles(_:options:)";

template <class T>
Settable<T> cleared() {
  return Settable<T>(std::in_place, std::nullopt);
}

}  // namespace

SyncEngine::FilePushResult SyncEngine::verifyAndSubmitFile(FilePushRun& run) {
  FileManifest& row = run.job.row;
  const std::string vaultId = run.context.vaultId();

  // A. The service's hashes against the row's root.
  try {
    verifyServerHash(run.draftManifestId, vaultId, row.merkleRoot.value_or(""), run.options, run.api);
  } catch (const std::exception& e) {
    // The draft cannot be trusted: the next cycle starts over with a new one.
    row.pendingDraftManifestId.reset();
    row.pendingDraftVersionId.reset();
    row.pendingDraftMerkleRoot.reset();
    row.pendingDraftCreatedAt.reset();
    syncLog("❌ [SyncEngine] Server hash verification failed: " + localizedDescriptionOf(e), kFn);
    abortFileDraft(run);
    return continueAfterFileAbort(run, false);
  }

  // B. Sign and submit the synced copy.
  row.localChunks = std::vector<ChunkMetadata>{};
  FileManifestSyncChanges changes;
  changes.isSync = true;
  changes.manifestId = run.draftManifestId;
  changes.currentVersion = run.draftVersionId;
  changes.previousVersion = row.currentVersion;
  changes.pendingDraftManifestId = cleared<std::string>();
  changes.pendingDraftVersionId = cleared<std::string>();
  changes.pendingDraftMerkleRoot = cleared<std::string>();
  changes.pendingDraftCreatedAt = cleared<Timestamp>();
  const FileManifest synced = row.updateSyncFields(changes, clock_.wallNow());
  auto signing = signFileContent(run, synced);
  if (!signing) return {FilePushResult::Then::nextItem, run.failures + 1};

  ManifestSubmitRequestDTO request{vaultId,
                                   synced.manifestId.value_or(run.draftManifestId),
                                   synced.currentVersion,
                                   "ACTIVE",
                                   run.signature,
                                   "",
                                   std::move(signing),
                                   run.context.receiverKeyVersion(),
                                   synced.id};
  syncLog("🌐 [SyncEngine] API Call - submitManifest", kFn);
  syncLog("📤 [SyncEngine] Request Body: manifestId=" + request.manifestId + ",versionId=" + request.versionId +
              ", status=" + request.status,
          kFn);
  auto answer = run.api.submitManifest(request, run.options);
  syncLog("📥 [SyncEngine] Response - submitManifest", kFn);

  // C1. Accepted.
  if (answer.isSuccess()) {
    syncLog("✅ [SyncEngine] Successfully synced: " + nameOf(row), kFn);
    run.checkpoint("submit-accepted");
    run.repo.update(synced);
    for (const auto& chunk : run.chunks) {
      if (chunk.uploadStatus != ChunkUploadStatus::pending) {
        run.repo.update(chunk.updated({.uploadStatus = ChunkUploadStatus::pending}));
      }
    }
    parentDecorationManager_->handleRemove(row.id);
    return {FilePushResult::Then::successEnd, run.failures};
  }

  // C3. Neither accepted nor refused: counted, so the cycle does not report a push that did
  // not happen; the row keeps its draft and the next cycle submits again.
  if (!answer.error) {
    syncLog("⚠️ [SyncEngine] submitManifest answered status " + std::to_string(answer.metadata.status.code) +
                " without success or error — " + nameOf(row) + " stays pending",
            kFn);
    return {FilePushResult::Then::nextItem, run.failures + 1};
  }

  // C2. Refused.
  run.failures += 1;
  syncLog("❌ [SyncEngine] API Error - submitManifest", kFn);
  syncLog("❌ [SyncEngine] Error: " + detail::describe(*answer.error), kFn);
  if (answer.error->responseData) logResponseData(*answer.error->responseData, "submitManifest");
  row.decorationState = FileDecorationState::error;
  row.decorationLabel = "Submit failed";
  const std::int64_t code = answer.metadata.status.code;
  if (isDeadDraftStatus(code)) {
    syncLog("☠️ [SyncEngine] Draft " + run.draftManifestId + " dead after submit " + std::to_string(code) +
                " — force-expiring pending draft",
            kFn);
    row.pendingDraftCreatedAt = expiredDraftTime();
  }
  run.repo.update(row);
  return {FilePushResult::Then::failureEnd, run.failures};
}

}  // namespace ob::sync
