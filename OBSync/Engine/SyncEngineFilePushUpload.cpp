// File push, chunk stretch: each chunk not yet uploaded is read from the vault data folder,
// given a presigned address by the service and sent there, one at a time in index order.
// Any failure ends the file's attempt with an abort request and the common ending after it.
#include <fstream>
#include <iterator>

#include "OBCore/Foundation/Errors.h"
#include "OBSync/Engine/SyncEngineFilePushRun.h"

namespace ob::sync {

using detail::nameOf;
using detail::syncLog;

namespace {

constexpr const char* kFn = "processPendingSyncFiles(_:options:)";

// Ends one chunk's handling early; not an error.
struct EndChunk {};

Bytes readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("The file “" + path.filename().string() + "” couldn’t be opened.");
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("The file “" + path.filename().string() + "” couldn’t be read.");
  return data;
}

}  // namespace

namespace detail {

std::string describe(const network::OBErrorDetail& error) {
  network::OBErrorDetail shown = error;
  if (shown.url) shown.url = PresignedTransfer::redacted(*shown.url);
  return shown.debugDescription();
}

}  // namespace detail

SyncEngine::FilePushResult SyncEngine::uploadFileChunks(FilePushRun& run, std::vector<ChunkMetadata> uploadList) {
  FileManifest& row = run.job.row;
  const auto directory = run.configuration.vaultDataDirectory ? *run.configuration.vaultDataDirectory
                                                              : getVaultDataDirectory();
  const std::string total = std::to_string(uploadList.size());
  for (std::size_t i = 0; i < uploadList.size(); ++i) {
    const ChunkMetadata& chunk = uploadList[i];
    syncLog("🌐 [SyncEngine] Uploading chunk " + std::to_string(i + 1) + "/" + total + ": " + chunk.chunkName, kFn);
    if (run.hooks.refreshAgedSignature) {
      if (auto fresh = run.hooks.refreshAgedSignature()) {
        run.signature = *fresh;
        syncLog("🔑 [SyncEngine] Signature refreshed in chunk upload loop", kFn);
      }
    }
    // Set when this chunk ends the attempt: abort, then the common ending with the mark.
    std::optional<bool> abortWithQuotaMark;
    bool quotaSave = false;  // the failing save is the one after a quota refusal
    try {
      // A chunk name is a file name inside the data folder and nothing else: anything that
      // could reach another folder fails the chunk before a file is opened.
      auto path = chunkFilePath(directory, chunk.chunkName);
      if (!path) throw std::runtime_error("Invalid chunk name: not a single path component");
      Bytes data = readWhole(*path);
      syncLog("📤 [SyncEngine] Read chunk data: " + std::to_string(data.size()) + " bytes from " + path->string(), kFn);

      UploadGenerateURLRequestDTO request{run.context.vaultId(),       run.draftManifestId,
                                          std::int64_t(data.size()),   chunk.chunkHash,
                                          run.signature,               "",
                                          run.context.receiverKeyVersion()};
      syncLog("🌐 [SyncEngine] API Call - generateUploadURL", kFn);
      syncLog("📤 [SyncEngine] Request: vaultId=" + request.vaultId + ", manifestId=" + request.manifestId +
                  ", contentLength=" + std::to_string(request.contentLength),
              kFn);
      auto address = run.api.generateUploadURL(request, run.options);
      syncLog("📥 [SyncEngine] Response - generateUploadURL", kFn);
      syncLog("📊 [SyncEngine] Status: " + std::to_string(address.metadata.status.code), kFn);

      if (!(address.isSuccess() && address.data)) {
        if (run.stop.stop_requested()) {
          syncLog("🛑 [SyncEngine] generateUploadURL interrupted by lock/stop — chunk " + chunk.chunkName +
                      " stays pending",
                  kFn);
          abortWithQuotaMark = false;
          throw EndChunk{};
        }
        syncLog("❌ [SyncEngine] Failed to generate upload URL for chunk " + chunk.chunkName, kFn);
        if (address.error) {
          syncLog("❌ [SyncEngine] Error: " + detail::describe(*address.error), kFn);
          if (address.error->responseData) logResponseData(*address.error->responseData, "generateUploadURL");
        }
        const bool quota = address.error && run.context.handleOutOfQuotaError(address.error->responseData);
        row.decorationState = FileDecorationState::error;
        row.decorationLabel = quota ? "Out of quota" : "Upload failed";
        if (!quota && isDeadDraftStatus(address.metadata.status.code)) {
          syncLog("☠️ [SyncEngine] Draft " + run.draftManifestId + " appears dead (status " +
                      std::to_string(address.metadata.status.code) + ") — force-expiring pending draft",
                  kFn);
          row.pendingDraftCreatedAt = expiredDraftTime();
        }
        quotaSave = quota;
        run.repo.update(row);
        signalFileProviderMetadataChanges(false);
        abortWithQuotaMark = quota;
        throw EndChunk{};
      }
      run.checkpoint("url-generated");

      auto sent = run.api.uploadFileToS3(address.data->target(), data, "application/octet-stream");
      data.clear();
      data.shrink_to_fit();
      if (!sent.isSuccess()) {
        if (run.stop.stop_requested()) {
          syncLog("🛑 [SyncEngine] Chunk upload interrupted by lock/stop — " + chunk.chunkName + " stays pending", kFn);
          abortWithQuotaMark = false;
          throw EndChunk{};
        }
        syncLog("❌ [SyncEngine] Failed to upload chunk " + chunk.chunkName + " to S3", kFn);
        if (sent.error) {
          syncLog("❌ [SyncEngine] Upload error: " + detail::describe(*sent.error), kFn);
          if (sent.error->responseData) logResponseData(*sent.error->responseData, "S3Upload-" + chunk.chunkName);
        }
        try {
          run.repo.update(chunk.updated({.uploadStatus = ChunkUploadStatus::error}));
        } catch (const std::exception&) {
          // The file row below still records the failure.
        }
        row.decorationState = FileDecorationState::error;
        row.decorationLabel = "Upload failed";
        run.repo.update(row);
        signalFileProviderMetadataChanges(false);
        abortWithQuotaMark = false;
        throw EndChunk{};
      }
      syncLog("✅ [SyncEngine] Successfully uploaded chunk " + chunk.chunkName + " to S3", kFn);
      run.checkpoint("chunk-uploaded");
      run.repo.update(chunk.updated({.uploadStatus = ChunkUploadStatus::uploaded}));
      run.checkpoint("chunk-marked");
    } catch (const EndChunk&) {
    } catch (const std::exception& e) {
      syncLog("❌ [SyncEngine] Failed to read chunk file " + chunk.chunkName + ": " + localizedDescriptionOf(e), kFn);
      abortWithQuotaMark = quotaSave;
    }
    if (abortWithQuotaMark) {
      // Outside the chunk's handler: a failed save from here on goes to the push loop.
      abortFileDraft(run);
      return continueAfterFileAbort(run, *abortWithQuotaMark);
    }
  }
  syncLog("🔐 [SyncEngine] Verifying server hash before submit...", kFn);
  return verifyAndSubmitFile(run);
}

void SyncEngine::abortFileDraft(FilePushRun& run) {
  run.api.abortFile(AbortRequest::make(run.context.vaultId(), run.draftManifestId, run.job.row.id, "", run.signature,
                                       run.context.receiverKeyVersion()),
                    run.options);
}

SyncEngine::FilePushResult SyncEngine::continueAfterFileAbort(FilePushRun& run, bool outOfQuota) {
  FileManifest& row = run.job.row;
  // The repository as it is now: one set meanwhile is the one written to.
  if (auto current = cycleConfiguration().dataRepository) current->update(row);
  syncLog("⏸️ [SyncEngine] Upload interrupted — pending draft " + run.draftManifestId + " preserved for resume", kFn);
  if (run.stop.stop_requested() && !outOfQuota) {
    syncLog("🛑 [SyncEngine] Push interrupted by lock/stop while syncing " + nameOf(row) + " — leaving it pending", kFn);
    return {FilePushResult::Then::endCall, run.failures};
  }
  row.decorationState = FileDecorationState::error;
  row.decorationLabel = outOfQuota ? "Out of quota" : "Upload failed";
  run.repo.update(row);
  parentDecorationManager_->handleFailure(row.id);
  signalFileProviderMetadataChanges(false);
  run.failures += 1;
  if (outOfQuota) {
    syncLog("🛑 [SyncEngine] Breaking sync loop due to OUT_OF_QUOTA error", kFn);
    return {FilePushResult::Then::endCall, run.failures};
  }
  return {FilePushResult::Then::nextItem, run.failures};
}

}  // namespace ob::sync
