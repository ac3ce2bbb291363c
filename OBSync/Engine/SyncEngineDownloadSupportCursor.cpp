// The pull cursor, the queue of manifest updates still to apply, and the counting of pulled
// changes that keep failing.
#include <cmath>

#include "OBCore/Concurrency/Cancellation.h"
#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

using detail::syncLog;

std::string PullFailureCache::key(const ManifestRecordDTO& change) {
  return change.manifestId + "|" + change.versionId.value_or("");
}

int PullFailureCache::recordFailure(const ManifestRecordDTO& change) { return ++failures[key(change)]; }

bool PullFailureCache::shouldSkip(const ManifestRecordDTO& change) const { return count(change) > maxFailures - 1; }

int PullFailureCache::count(const ManifestRecordDTO& change) const {
  auto it = failures.find(key(change));
  return it == failures.end() ? 0 : it->second;
}

void SyncEngine::persistPullCursor(const SyncCycleConfiguration& config, std::chrono::system_clock::time_point cursor) {
  const auto& repository = config.dataRepository;
  if (!repository) return;
  try {
    repository->ensureTableExists<SlotSyncState>();
  } catch (const std::exception& e) {
    syncLog("⚠️ [SyncEngine] Failed to persist pull cursor: " + localizedDescriptionOf(e), __func__);
    return;
  }
  std::optional<SlotSyncState> existing;
  try {
    existing = repository->get<SlotSyncState>(std::string(SlotSyncState::singletonId));
  } catch (const std::exception&) {
    // An unreadable row is rewritten as a first one.
    existing.reset();
  }
  const auto now = clock_.wallNow();
  SlotSyncState row;
  row.id = SlotSyncState::singletonId;
  row.pulledTree = existing ? existing->pulledTree : true;
  row.lastSyncTime = cursor;
  row.createdTime = existing ? existing->createdTime : now;
  row.lastUpdatedTime = now;
  try {
    repository->createOrReplace(row);
    syncLog("💾 [SyncEngine] Persisted pull cursor (last_updated_time) = " + iso8601Milliseconds(cursor), __func__);
  } catch (const std::exception& e) {
    syncLog("⚠️ [SyncEngine] Failed to persist pull cursor: " + localizedDescriptionOf(e), __func__);
  }
}

bool SyncEngine::persistPullCursorIfMoved(const SyncCycleConfiguration& config,
                                          const std::optional<std::chrono::system_clock::time_point>& stored,
                                          std::chrono::system_clock::time_point newCursor) {
  // A received drive share pages from its local rows and never keeps a cursor of its own.
  if (config.vaultContext && config.vaultContext->vaultType() == VaultType::driveShare) return false;
  if (!config.vaultContext && config.manifestAPIClient && config.manifestAPIClient->vaultType() == VaultType::driveShare) {
    return false;
  }
  if (stored) {
    auto millis = [](std::chrono::system_clock::time_point t) {
      const double seconds = std::chrono::duration<double>(t.time_since_epoch()).count();
      return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
    };
    if (millis(*stored) == millis(newCursor)) return false;
  }
  persistPullCursor(config, newCursor);
  return true;
}

std::vector<PendingManifestUpdate> SyncEngine::pendingManifestUpdateBatch(const SyncCycleConfiguration& config) {
  const auto& repository = config.dataRepository;
  if (!repository) return {};
  // Every failure here skips the pass for this cycle; the queue stays for the next one.
  try {
    repository->ensureTableExists<PendingManifestUpdate>();
    PendingManifestUpdate::migrateTableIfNeeded(*repository);
    return repository->getPaginatedWithWhere<PendingManifestUpdate>(
        10, 0, "1 = 1 ORDER BY COALESCE(last_attempt_time, '') ASC, created_time ASC");
  } catch (const std::exception&) {
    return {};
  }
}

void SyncEngine::updateLocalMetadataCountingFailures(const std::vector<ManifestRecordDTO>& changes, bool& changed,
                                                     const RequestOptions& options, std::stop_token stop) {
  countingChangeFailures([&] { updateLocalMetadata("", changes, changed, options, stop); }, stop);
}

void SyncEngine::countingChangeFailures(const std::function<void()>& apply, std::stop_token stop) {
  setProcessingChange(std::nullopt);
  try {
    apply();
  } catch (...) {
    const auto error = std::current_exception();
    auto state = lockEngineState();
    if (!processingChange_ || stop.stop_requested()) throw;
    try {
      throw;
    } catch (const CancellationError&) {
      throw;
    } catch (const SignatureVerificationDeferred&) {
      throw;
    } catch (...) {
    }
    const ManifestRecordDTO change = *processingChange_;
    const int count = pullFailures_.recordFailure(change);
    state.unlock();
    syncLog("⚠️ [SyncEngine] Change " + change.manifestId + " version " + change.versionId.value_or("") + " failed (" +
                std::to_string(count) + "/" + std::to_string(PullFailureCache::maxFailures) +
                "): " + localizedDescriptionOf(error),
            __func__);
    std::rethrow_exception(error);
  }
}

void SyncEngine::setProcessingChange(std::optional<ManifestRecordDTO> change) {
  auto state = lockEngineState();
  processingChange_ = std::move(change);
}

std::optional<ManifestRecordDTO> SyncEngine::processingChange() const {
  auto state = lockEngineState();
  return processingChange_;
}

PullFailureCache SyncEngine::pullFailures() const {
  auto state = lockEngineState();
  return pullFailures_;
}

bool SyncEngine::shouldSkipPulledChange(const ManifestRecordDTO& change) const {
  auto state = lockEngineState();
  return pullFailures_.shouldSkip(change);
}

}  // namespace ob::sync
