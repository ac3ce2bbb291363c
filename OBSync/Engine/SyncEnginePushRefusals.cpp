// Refusals that make retrying an item pointless: a drive share that is gone and a vault the
// service no longer knows.
#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

using detail::syncLog;

namespace {

std::optional<std::string> errorCodeOfBody(const std::optional<Bytes>& body) {
  if (!body || body->empty()) return std::nullopt;
  const auto json = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return SyncEngine::errorCode(json);
}

}  // namespace

bool SyncEngine::isDriveSharingNotFound(const std::optional<Bytes>& body) {
  return errorCodeOfBody(body) == "DRIVE_SHARING_NOT_FOUND";
}

bool SyncEngine::isSignatureVaultNotFound(const std::optional<Bytes>& body) {
  return errorCodeOfBody(body) == "SIGNATURE_VAULT_NOT_FOUND";
}

void SyncEngine::parkDriveShareRowNoLongerShared(const FileManifest& row, const std::string& site,
                                                 LiveSQLCipherRepository& repository) {
  FileManifest parked = row;
  parked.pullStatus = FileManifestPullStatus::error;
  parked.decorationState = FileDecorationState::error;
  parked.decorationLabel = "No longer shared";
  parked.pendingDraftManifestId.reset();
  parked.pendingDraftVersionId.reset();
  parked.pendingDraftMerkleRoot.reset();
  parked.pendingDraftCreatedAt.reset();
  try {
    repository.update(parked);
  } catch (const std::exception& e) {
    syncLog("❌ [SyncEngine] Failed to park " + row.id + " after DRIVE_SHARING_NOT_FOUND: " + localizedDescriptionOf(e),
            __func__);
    return;
  }
  syncLog("🛑 [SyncEngine] DRIVE_SHARING_NOT_FOUND on createDraft (" + site + ") for " + row.id +
              " parent=" + row.parentId.value_or("nil") + " — parked (pull_status=ERROR), no further retries",
          __func__);
}

void SyncEngine::recordSignatureVaultNotFound(std::stop_token stop) {
  postToMain([stop](SyncEngine& engine) {
    // A stop since the cycle began has reset the engine's error: a late refusal must not undo that.
    if (stop.stop_requested()) return;
    engine.lastSyncError_ = std::make_exception_ptr(SignatureVaultNotFoundError());
    engine.refreshSyncStatus();
  });
}

}  // namespace ob::sync
