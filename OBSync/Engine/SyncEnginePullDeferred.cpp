// The deferred update queue: versions of existing files whose content could not be fetched
// wait in "pending_manifest_updates" (one row per file) with their staging directory, and
// every waiting-file pass retries them. The local row keeps its content until a version is
// verified and committed; an update that fails 48 times is given up.
#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Engine/SyncEnginePullSupport.h"
#include "OBSync/Staging/ChunkStagingArea.h"

namespace ob::sync {

using detail::syncLog;

namespace {

void openQueue(LiveSQLCipherRepository& repository) {
  repository.ensureTableExists<PendingManifestUpdate>();
  PendingManifestUpdate::migrateTableIfNeeded(repository);
}

std::string stagingName(const PendingManifestUpdate& row) { return row.manifestId.empty() ? row.id : row.manifestId; }

}  // namespace

void SyncEngine::queuePendingManifestUpdate(const FileManifest& manifest) {
  const auto config = cycleConfiguration();
  if (!config.dataRepository) return;
  auto& repository = *config.dataRepository;
  const auto services = pullServicesSnapshot();
  try {
    openQueue(repository);
    const auto existing = repository.get<PendingManifestUpdate>(manifest.id);
    if (existing && existing->versionId == manifest.currentVersion) return;
    // Chunks staged for another manifest are of no use to this version. For the same manifest
    // they stay: the download reuses them only when they were staged for the content this
    // version expects, and clears them otherwise.
    if (existing && existing->manifestId != manifest.manifestId.value_or("")) {
      services.clearStaging(pullVaultDataDirectory(config), stagingName(*existing));
    }
    repository.createOrReplace(PendingManifestUpdate::fromManifest(manifest, clock_.wallNow()));
  } catch (const std::exception& e) {
    syncLog("⚠️ [SyncEngine] Could not queue pending update for " + manifest.id + ": " + localizedDescriptionOf(e),
            __func__);
  }
}

void SyncEngine::clearPendingManifestUpdate(const std::string& fileId) {
  const auto config = cycleConfiguration();
  if (!config.dataRepository) return;
  auto& repository = *config.dataRepository;
  const auto services = pullServicesSnapshot();
  try {
    openQueue(repository);
    const auto existing = repository.get<PendingManifestUpdate>(fileId);
    if (!existing) return;
    services.clearStaging(pullVaultDataDirectory(config), stagingName(*existing));
    repository.deleteById<PendingManifestUpdate>(fileId);
  } catch (const std::exception& e) {
    syncLog("⚠️ [SyncEngine] Could not clear pending update for " + fileId + ": " + localizedDescriptionOf(e),
            __func__);
  }
}

void SyncEngine::processPendingManifestUpdates(const RequestOptions& options, std::stop_token stop) {
  const auto config = cycleConfiguration();
  if (!config.dataRepository) return;
  auto& repository = *config.dataRepository;
  const auto services = pullServicesSnapshot();
  const auto dataDirectory = pullVaultDataDirectory(config);

  const auto page = pendingManifestUpdateBatch(config);
  if (page.empty()) return;
  syncLog("🔁 [SyncEngine] Resuming " + std::to_string(page.size()) + " pending manifest update(s) from staging",
          __func__);

  // One signature serves the whole pass: the cached one while fresh, else a new one (stored
  // even when none could be made).
  const auto signature = refreshSignature(config, stop, SignatureRefreshPolicy{true, false});
  if (!signature) return;

  for (const auto& row : page) {
    if (stop.stop_requested()) return;
    const auto parked = row.decodedManifest();
    if (!parked) {
      clearPendingManifestUpdate(row.id);
      continue;
    }
    const std::string staging = stagingName(row);

    std::optional<FileManifest> local;
    try {
      local = repository.get<FileManifest>(row.id);
    } catch (const std::exception&) {
      local.reset();
    }
    // The parked version applies only as the direct successor of the local one.
    if (!local || local->currentVersion == parked->currentVersion || !parked->previousVersion ||
        *parked->previousVersion != local->currentVersion) {
      try {
        services.clearStaging(dataDirectory, staging);
      } catch (const std::exception&) {
      }
      clearPendingManifestUpdate(row.id);
      continue;
    }

    const auto keepContentAdvanceVersion = [&](bool onlyFromPredecessor) {
      try {
        auto current = repository.get<FileManifest>(row.id);
        if (!current) return;
        if (onlyFromPredecessor && (!parked->previousVersion || current->currentVersion != *parked->previousVersion))
          return;
        repository.update(current->updateVersions(parked->currentVersion, std::nullopt, clock_.wallNow()));
      } catch (const std::exception&) {
        // The queue row goes either way; the next change of the file brings the row forward.
      }
    };

    try {
      const auto verdict = detail::judgeStoredManifest(ensureSignatureGate(config), *parked);
      if (verdict.kind != ManifestChangeVerdict::Case::apply) {
        syncLog("⛔️ [SyncEngine] Pending update for " + row.id + " no longer verifies (" + detail::describeVerdict(verdict) +
                    ") — dropped, previous version kept",
                __func__);
        if (local->currentVersion != parked->currentVersion) keepContentAdvanceVersion(false);
        services.clearStaging(dataDirectory, staging);
        clearPendingManifestUpdate(row.id);
        continue;
      }
      const auto accepted = *verdict.change;
      const auto records =
          services.getChunksForManifest("", *parked, config.vaultId.value_or(""), *signature, options, stop);
      const auto urls = collectChunkURLs(records);
      FileManifest applied = *parked;
      applied.pullStatus = FileManifestPullStatus::pulled;
      // The new version's row lands in the same transaction as its chunk rows, so a kill
      // between the two never pairs new content with the old version or the other way round.
      bool written = false;
      const bool passed = services.downloadEncryptedChunk(
          config.dataRepository, urls, parked->id, parked->manifestId, accepted.expectedContent,
          [&](SQLCipherRepositoryProtocol& tx) {
            tx.update(applied);
            written = true;
          },
          stop);
      if (passed) {
        if (!written) repository.update(applied);
        commitAcceptedChange(config, accepted, parked->id, false);
        if (parked->type == FileType::file) services.scheduleVaultSizeUpdate();
        syncLog("✅ [SyncEngine] Pending update applied for " + row.id + " (version " + row.versionId + ")", __func__);
        clearPendingManifestUpdate(row.id);
        signalFileProviderMetadataChanges(true);
      } else {
        keepContentAdvanceVersion(false);
        clearPendingManifestUpdate(row.id);
        signalFileProviderMetadataChanges(true);
      }
    } catch (const SignatureVerificationDeferred&) {
      continue;
    } catch (const std::exception& e) {
      if (stop.stop_requested()) return;
      const auto attempt = row.recordingAttempt(clock_.wallNow());
      if (!attempt.isExhausted()) {
        try {
          repository.createOrReplace(attempt);
        } catch (const std::exception&) {
        }
        syncLog("⚠️ [SyncEngine] Pending update for " + row.id + " failed again (attempt " +
                    std::to_string(attempt.attempts) + "/" + std::to_string(PendingManifestUpdate::maxAttempts) +
                    "): " + localizedDescriptionOf(e) + " — staging kept for the next cycle",
                __func__);
      } else {
        syncLog("⛔️ [SyncEngine] Pending update for " + row.id + " gave up after " + std::to_string(attempt.attempts) +
                    " attempts: " + localizedDescriptionOf(e) + " — previous version kept",
                __func__);
        keepContentAdvanceVersion(true);
        try {
          services.clearStaging(dataDirectory, staging);
        } catch (const std::exception&) {
        }
        clearPendingManifestUpdate(row.id);
        signalFileProviderMetadataChanges(true);
      }
    }
  }
}

}  // namespace ob::sync
