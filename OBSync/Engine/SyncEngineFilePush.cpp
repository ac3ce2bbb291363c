// File push, first stretch: the pending draft (resume, or abort when stale), the reset of the
// chunk rows, the signed draft request and the hand-off to the chunk upload.
//
// Runs inside one push cycle's executor job, one file at a time; every request and every save
// is awaited in turn. Database saves throw to the push loop, which handles them per item.
#include "OBSync/Engine/SyncEngineFilePushRun.h"

#include "OBCore/Foundation/Errors.h"
#include "OBSync/API/VaultType.h"

namespace ob::sync {

using detail::nameOf;
using detail::syncLog;

namespace {
constexpr const char* kFn = "processPendingSyncFiles(_:options:)";
}  // namespace

void SyncEngine::setFilePushHooks(FilePushHooks hooks) {
  std::lock_guard g(stateLock_);
  filePushHooks_ = std::move(hooks);
}

SyncEngine::FilePushHooks SyncEngine::filePushHooks() const {
  std::lock_guard g(stateLock_);
  return filePushHooks_;
}

std::chrono::system_clock::time_point SyncEngine::expiredDraftTime() {
  // The Unix epoch: far older than any draft's age limit, and it reads back from the row's
  // whole-second text column (a year-1 time would not, and the draft would read as absent).
  return std::chrono::system_clock::time_point{};
}

bool SyncEngine::isDeadDraftStatus(std::int64_t status) {
  // Only answers that say the draft itself is gone or unusable. No answer (0), a refused
  // login (401, 403), a timeout (408) or throttling (429) says nothing about the draft.
  return status == 400 || status == 404 || status == 409 || status == 410 || status == 422;
}

std::optional<std::filesystem::path> SyncEngine::chunkFilePath(const std::filesystem::path& directory,
                                                               const std::string& chunkName) {
  if (chunkName.empty() || chunkName == "." || chunkName == "..") return std::nullopt;
  if (chunkName.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return std::nullopt;
  return directory / (chunkName + ".enc");
}

SyncEngine::FilePushResult SyncEngine::pushFileJob(FilePushJob& job, const SyncCycleConfiguration& configuration,
                                                   const RequestOptions& options, std::stop_token stop) {
  FileManifest& row = job.row;
  auto context = job.vaultContext ? job.vaultContext : configuration.vaultContext;
  if (!configuration.dataRepository || !configuration.manifestAPIClient || !context) {
    // The owner configures all three before syncing starts; without them nothing can be sent.
    syncLog("⚠️ [SyncEngine] File push not configured (repository, API client or vault context missing) - " +
                nameOf(row) + " stays pending",
            kFn);
    return {FilePushResult::Then::nextItem, 1};
  }
  FilePushHooks hooks = filePushHooks();
  if (!hooks.signContent) {
    hooks.signContent = [](const FileManifest& r, const std::string& userId) {
      return signManifestForPush(ManifestSigningIntent::content, r, userId);
    };
  }
  if (!hooks.refreshAgedSignature) {
    // A failed refresh keeps the signature in use and leaves the cache as it was.
    hooks.refreshAgedSignature = [this, &configuration, stop]() -> std::optional<network::VaultSignature> {
      if (isSignatureFresh()) return std::nullopt;
      auto fresh = generateSignature(configuration, stop);
      if (fresh) storeSignature(fresh);
      return fresh;
    };
  }
  FilePushRun run{job, configuration, options, stop, std::move(hooks), *configuration.dataRepository,
                  *configuration.manifestAPIClient, *context};
  run.chunks = job.chunks;
  run.signature = job.signature;

  // Step 1: content claimed but no chunk rows yet: wait for them, uncounted.
  if (row.originalSize && *row.originalSize >= 1 && run.chunks.empty()) {
    syncLog("⏳ [SyncEngine] Skipping " + row.fileName.value_or(row.id) +
                ": originalSize=" + std::to_string(*row.originalSize) + " but 0 chunks — status=" +
                (row.status ? std::string(rawValue(*row.status)) : std::string("nil")) +
                " pendingDraft=" + row.pendingDraftManifestId.value_or("none"),
            kFn);
    return {};
  }

  // Step 2: classify the pending draft.
  if (row.pendingDraftManifestId && row.pendingDraftVersionId && row.pendingDraftCreatedAt) {
    const double age = std::chrono::duration<double>(clock_.wallNow() - *row.pendingDraftCreatedAt).count();
    const bool stale = row.pendingDraftMerkleRoot != row.merkleRoot || age >= pendingDraftMaxAge;
    if (!stale) {
      // Step 3: resume; the draft keeps its recorded time so its age counts from creation.
      run.draftManifestId = *row.pendingDraftManifestId;
      run.draftVersionId = *row.pendingDraftVersionId;
      syncLog("🔄 [SyncEngine] Resuming pending draft " + run.draftManifestId + " — " +
                  std::to_string(uploadedChunks(run.chunks).size()) + "/" + std::to_string(run.chunks.size()) +
                  " chunks already uploaded",
              kFn);
      if (row.decorationState == FileDecorationState::error) {
        return handOffFileChunks(run, chunksNeedingUpload(run.chunks));
      }
      ContentHashesRequestDTO request{{context->vaultId(), run.draftManifestId, std::nullopt}, 0, 1000};
      run.hashAnswer.emplace(run.api.contentHashesByManifest(request, options));
      return resumeReconcile(run);
    }
    // Step 4: abort the stale draft; the answer does not matter.
    syncLog("🗑️ [SyncEngine] Aborting stale pending draft " + *row.pendingDraftManifestId, kFn);
    run.api.abortFile(AbortRequest::make(context->vaultId(), *row.pendingDraftManifestId, row.id, "", run.signature,
                                         context->receiverKeyVersion()),
                      options);
    row.pendingDraftManifestId.reset();
    row.pendingDraftVersionId.reset();
    row.pendingDraftMerkleRoot.reset();
    row.pendingDraftCreatedAt.reset();
    if (auto current = cycleConfiguration().dataRepository) current->update(row);
  }
  return startFileDraft(run);
}

SyncEngine::FilePushResult SyncEngine::startFileDraft(FilePushRun& run) {
  FileManifest& row = run.job.row;
  // Step 5: a new draft uploads everything again.
  for (const auto& chunk : run.chunks) {
    if (chunk.uploadStatus != ChunkUploadStatus::pending) {
      run.repo.update(chunk.updated({.uploadStatus = ChunkUploadStatus::pending}));
    }
  }
  auto signing = signFileContent(run, row);
  if (!signing) return {FilePushResult::Then::nextItem, run.failures + 1};

  ManifestDraftCreateRequestDTO request;
  request.parentId = run.job.parentId;
  request.vaultId = run.context.vaultId();
  request.fileId = row.id;
  request.manifestId = row.id;
  request.versionId = run.job.versionId;
  request.encryptAlgorithm = "AES-256";
  request.metadataEncrypted = run.job.metadataEncrypted;
  request.vaultPublicKey = row.vaultPublicKey.value_or("");
  request.vaultPublicKeyVersion = row.vaultPublicKeyVersion.value_or("");
  request.encapAlgorithm = "ML-KEM-768";
  request.encapDekByVault = row.encapDekByVault.value_or("");
  request.encapCipherTextByVault = row.encapCipherTextByVault.value_or("");
  request.dekEncrypted = row.encryptedDekByParent;
  request.prevVersionId = row.currentVersion;
  request.signature = run.signature;
  request.reason = "";
  request.userSigning = std::move(signing);
  request.receiverKeyVersion = run.context.receiverKeyVersion();
  auto answer = run.api.createDraft(request, run.options);

  // Step 6: the draft's outcome.
  if (!(answer.isSuccess() && answer.data)) {
    if (detail::errorCodeIs(answer.error, "SIGNATURE_VAULT_NOT_FOUND")) {
      syncLog("🛑 [SyncEngine] SIGNATURE_VAULT_NOT_FOUND on createDraft (file) — aborting sync cycle", kFn);
      if (run.hooks.signatureVaultNotFound) run.hooks.signatureVaultNotFound();
      return {FilePushResult::Then::endCall, run.failures};
    }
    if (run.context.vaultType() == VaultType::driveShare &&
        detail::errorCodeIs(answer.error, "DRIVE_SHARING_NOT_FOUND")) {
      if (run.hooks.parkDriveShareRow) run.hooks.parkDriveShareRow(row, run.repo);
      parentDecorationManager_->handleFailure(row.id);
      signalFileProviderMetadataChanges(false);
      return {FilePushResult::Then::nextItem, run.failures + 1};
    }
    if (answer.error) {
      syncLog("❌ [SyncEngine] API Error - createDraft", kFn);
      syncLog("❌ [SyncEngine] Error: " + detail::describe(*answer.error), kFn);
      logResponseData(answer.error->responseData.value_or(Bytes{}), "createDraft");
    }
    return {FilePushResult::Then::nextItem, run.failures + 1};
  }

  // Step 7: record the draft on the row before anything is uploaded to it.
  run.draftManifestId = answer.data->manifestId;
  run.draftVersionId = run.job.versionId;
  row.pendingDraftManifestId = run.draftManifestId;
  row.pendingDraftVersionId = run.draftVersionId;
  row.pendingDraftMerkleRoot = row.merkleRoot;
  row.pendingDraftCreatedAt = clock_.wallNow();
  run.repo.update(row);
  run.checkpoint("draft-recorded");
  syncLog("✅ [SyncEngine] Draft created: manifestId=" + run.draftManifestId, kFn);
  syncLog("📊 [SyncEngine] Current version: " + row.currentVersion, kFn);
  return handOffFileChunks(run, run.chunks);
}

SyncEngine::FilePushResult SyncEngine::handOffFileChunks(FilePushRun& run, std::vector<ChunkMetadata> uploadList) {
  syncLog("🌐 [SyncEngine] Preparing S3 upload for chunks...", kFn);
  syncLog("📊 [SyncEngine] " + std::to_string(uploadList.size()) + " pending / " + std::to_string(run.chunks.size()) +
              " total chunks for manifest " + run.job.row.id,
          kFn);
  if (uploadList.empty()) {
    syncLog("🔐 [SyncEngine] Verifying server hash before submit...", kFn);
    return verifyAndSubmitFile(run);
  }
  return uploadFileChunks(run, std::move(uploadList));
}

SyncEngine::FilePushResult SyncEngine::resumeReconcile(FilePushRun& run) {
  const auto& answer = *run.hashAnswer;
  if (answer.isSuccess() && answer.data) {
    std::set<std::string> server;
    for (const auto& h : answer.data->contentHashes) server.insert(detail::lower(h));
    syncLog("🔄 [SyncEngine] Resume reconcile: server has " + std::to_string(server.size()) + "/" +
                std::to_string(run.chunks.size()) + " chunks for manifest " + run.draftManifestId,
            kFn);
    std::vector<ChunkMetadata> result;
    result.reserve(run.chunks.size());
    for (const auto& chunk : run.chunks) {
      // A row stays uploaded only when the service holds its hash; a pending row is sent
      // again even when it does (its upload was never confirmed here).
      const bool found = server.count(detail::lower(chunk.chunkHash.value_or(""))) > 0;
      const auto target = found && chunk.uploadStatus == ChunkUploadStatus::uploaded ? ChunkUploadStatus::uploaded
                                                                                     : ChunkUploadStatus::pending;
      if (chunk.uploadStatus == target) {
        result.push_back(chunk);
      } else {
        auto copy = chunk.updated({.uploadStatus = target});
        run.repo.update(copy);
        result.push_back(std::move(copy));
      }
    }
    run.chunks = std::move(result);
  } else if (errorCodeOf(answer.error) == std::optional<std::string>("NO_CONTENT_HASHES_FOUND")) {
    syncLog("⚠️ [SyncEngine] Resume reconcile: NO_CONTENT_HASHES_FOUND — resetting " +
                std::to_string(run.chunks.size()) + " chunks to pending for full re-upload from index 0",
            kFn);
    std::vector<ChunkMetadata> result;
    result.reserve(run.chunks.size());
    for (const auto& chunk : run.chunks) {
      auto copy = chunk.updated({.uploadStatus = ChunkUploadStatus::pending});
      if (chunk.uploadStatus != ChunkUploadStatus::pending) run.repo.update(copy);
      result.push_back(std::move(copy));
    }
    run.chunks = std::move(result);
  } else {
    syncLog("⚠️ [SyncEngine] Resume reconcile failed to fetch server content hashes — proceeding with local state", kFn);
  }
  return handOffFileChunks(run, chunksNeedingUpload(run.chunks));
}

std::optional<network::UserSigningObject> SyncEngine::signFileContent(FilePushRun& run, const FileManifest& row) {
  return run.hooks.signContent(row, run.context.userId());
}

}  // namespace ob::sync
