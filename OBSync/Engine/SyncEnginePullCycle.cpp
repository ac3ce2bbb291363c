// The pull cycle: pages of remote changes since the stored cursor into the remote change
// application, one retry pass over changes deferred for their parent's DEK, then the cursor,
// the File Provider signal and the two notices. Runs on the executor; reads the engine only
// through `cycleConfiguration()` and the state lock.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBCore/Utilities/HelperUtils.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/Context/ManifestAPIBatchSource.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Staging/ChunkStagingArea.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::sync {

using detail::syncLog;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

/// The contexts hand back the fields they read of each change; the cycle needs the whole
/// record. This source answers the context like the API client's own adapter and keeps the
/// records of its last answer, in the same order, plus whether that answer was a failure.
class RecordKeepingBatchSource final : public ManifestChangeBatchSource {
 public:
  explicit RecordKeepingBatchSource(const ManifestAPIProtocol& client) : client_(client) {}

  ManifestChangeBatch manifestsByVersionChange(const ManifestByVersionChangeQuery& query,
                                               const std::optional<network::RequestOptions>& options) override {
    ManifestByVersionChangeRequestDTO request;
    request.filter = {query.vaultId, query.lastUpdatedTimeGT, query.reason};
    request.signature = query.signature;
    request.limit = query.limit;
    request.offset = query.offset;
    auto response = client_.manifestsByVersionChange(request, std::nullopt, options);
    asked_ = true;
    records_.clear();
    failure_.reset();
    ManifestChangeBatch batch;
    if (response.data) {
      records_ = response.data->items;
      std::vector<ManifestChangeRecord> items;
      items.reserve(records_.size());
      for (const auto& r : records_) items.push_back(manifestChangeRecord(r));
      batch.items = std::move(items);
    } else {
      failure_ = response.error ? response.error->error.localizedDescription()
                                : "status " + std::to_string(response.metadata.status.code);
      if (response.error && response.error->responseData) batch.errorResponseData = response.error->responseData;
    }
    return batch;
  }

  bool asked() const { return asked_; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::vector<ManifestRecordDTO> takeRecords() { return std::move(records_); }

 private:
  const ManifestAPIProtocol& client_;
  bool asked_ = false;
  std::vector<ManifestRecordDTO> records_;
  std::optional<std::string> failure_;
};

/// "2025-10-24 22:00:00 +0000", the way dates print by default in the engine's log lines.
std::string describe(TimePoint t) {
  auto text = iso8601Seconds(t);  // "2025-10-24T22:00:00Z"
  if (text.size() == 20) text = text.substr(0, 10) + " " + text.substr(11, 8) + " +0000";
  return text;
}

bool usesStoredCursor(VaultType type) { return type == VaultType::myVault || type == VaultType::sharedVault; }

class PullInterrupted : public std::runtime_error {
 public:
  PullInterrupted() : std::runtime_error("Pull sync interrupted") {}
};

/// Sets the engine's retry flag for its lifetime; cleared however the pass ends.
class RetryPassFlag {
 public:
  explicit RetryPassFlag(SyncEngine& engine) : engine_(engine) { engine_.setDekProofRetryPass(true); }
  ~RetryPassFlag() { engine_.setDekProofRetryPass(false); }
  RetryPassFlag(const RetryPassFlag&) = delete;
  RetryPassFlag& operator=(const RetryPassFlag&) = delete;

 private:
  SyncEngine& engine_;
};

}  // namespace

std::optional<TimePoint> SyncEngine::latestUpdatedTime(const std::vector<ManifestRecordDTO>& changes) {
  std::optional<TimePoint> latest;
  for (const auto& change : changes) {
    const auto parsed = parseServerDate(change.lastUpdatedTime);
    if (parsed && (!latest || *parsed > *latest)) latest = parsed;
  }
  return latest;
}

void SyncEngine::prunePullFailures() {
  auto state = lockEngineState();
  std::erase_if(pullFailures_.failures,
                [](const auto& entry) { return entry.second < PullFailureCache::maxFailures; });
}

std::filesystem::path SyncEngine::pullVaultDataDirectory(const SyncCycleConfiguration& config) const {
  return config.vaultDataDirectory ? *config.vaultDataDirectory : getVaultDataDirectory();
}

void SyncEngine::deferDekProofChangeForTesting(const ManifestRecordDTO& change) {
  auto state = lockEngineState();
  deferredDekProofChanges_.push_back(change);
}

void SyncEngine::pullCheckpoint(std::string_view point) {
  std::function<void(std::string_view)> hook;
  {
    auto state = lockEngineState();
    hook = pullServices_.checkpoint;
  }
  if (hook) hook(point);
}

void SyncEngine::settleInterruptedChunkCommitsOnce(const SyncCycleConfiguration& config) {
  // Without a repository nothing can be decided yet: the next cycle tries again.
  if (!config.dataRepository || interruptedCommitsSettled_.exchange(true)) return;
  const auto settled = recoverInterruptedChunkCommits();
  if (settled > 0) {
    syncLog("🧹 [SyncEngine] Settled " + std::to_string(settled) + " chunk commit(s) interrupted earlier", __func__);
  }
}

void SyncEngine::setPullServices(PullServices services) {
  auto state = lockEngineState();
  pullServices_ = std::move(services);
}

SyncEngine::PullServices SyncEngine::pullServicesSnapshot() {
  PullServices s;
  {
    auto state = lockEngineState();
    s = pullServices_;
  }
  // Cycle bodies hold the engine alive for their whole run.
  if (!s.applyChanges) {
    s.applyChanges = [this](const std::vector<ManifestRecordDTO>& changes, bool& changed, const RequestOptions& options,
                            std::stop_token stop) { updateLocalMetadataCountingFailures(changes, changed, options, stop); };
  }
  if (!s.getChunksForManifest) {
    s.getChunksForManifest = [this](const std::string& reason, const FileManifest& manifest, const std::string& vaultId,
                                    const network::VaultSignature& signature, const RequestOptions& options,
                                    std::stop_token stop) {
      return getChunksForManifest(reason, manifest, vaultId, signature, options, stop);
    };
  }
  if (!s.downloadEncryptedChunk) {
    s.downloadEncryptedChunk = [this](const std::shared_ptr<LiveSQLCipherRepository>& repository,
                                      const std::vector<std::string>& urls, const std::string& prefixName,
                                      const std::optional<std::string>& manifestId, const ExpectedContent& expected,
                                      const std::function<void(SQLCipherRepositoryProtocol&)>& alsoWrite,
                                      std::stop_token stop) {
      return downloadEncryptedChunk(repository, urls, prefixName, manifestId, expected, alsoWrite, stop);
    };
  }
  if (!s.clearStaging) {
    s.clearStaging = [](const std::filesystem::path& directory, const std::string& name) {
      ChunkStagingArea(directory, name).clear();
    };
  }
  if (!s.scheduleVaultSizeUpdate) s.scheduleVaultSizeUpdate = [this] { scheduleVaultSizeUpdate(); };
  return s;
}

void SyncEngine::postPullNotices(bool pullCompleted, std::uint64_t sizeUsed, const SyncCycleConfiguration& config) {
  namespace key = vault::VaultNotificationKey;
  vault::VaultNotificationUserInfo info = vault::VaultNotificationUserInfo::object();
  info[key::vaultName] = config.vaultName.value_or("");
  info[key::slotName] = config.slotName.value_or("");
  vault::VaultNotificationUserInfo sizeInfo = info;
  sizeInfo[key::sizeUsed] = std::to_string(sizeUsed);
  postToMain([sizeInfo, info, pullCompleted](SyncEngine& engine) {
    auto& center = engine.notificationCenter_ ? *engine.notificationCenter_ : NotificationCenter::defaultCenter();
    center.post(vault::VaultNotificationName::updateVaultSizeUsed, sizeInfo);
    if (pullCompleted) center.post(vault::VaultNotificationName::pullCompleted, info);
  });
}

void SyncEngine::performPullSync(const std::optional<std::string>&, const RequestOptions& options,
                                 std::stop_token stop) {
  const auto config = cycleConfiguration();
  if (!config.dataRepository) {
    syncLog("❌ [SyncEngine] Repository not available for metadata update", __func__);
    return;
  }
  if (!config.vaultContext) {
    syncLog("⚠️ [SyncEngine] vaultContext not set, skipping pull sync", __func__);
    return;
  }
  settleInterruptedChunkCommitsOnce(config);
  const auto services = pullServicesSnapshot();
  auto& repository = *config.dataRepository;
  const auto vaultType = config.vaultContext->vaultType();
  const bool storedCursor = usesStoredCursor(vaultType);

  const TimePoint startTime = clock_.wallNow();
  const auto startSteady = clock_.now();

  std::optional<SlotSyncState> state;
  try {
    repository.ensureTableExists<SlotSyncState>();
  } catch (const std::exception&) {
    // A missing table reads as no row below.
  }
  try {
    state = repository.get<SlotSyncState>(std::string(SlotSyncState::singletonId));
  } catch (const std::exception&) {
    state.reset();
  }

  bool changed = false;
  try {
    TimePoint cursor;
    if (storedCursor && state && state->lastSyncTime) {
      cursor = *state->lastSyncTime;
    } else {
      auto newest = repository.getAllWithWhere<FileManifest>(
          "remote_created_time is not null and remote_created_time <> '' ORDER BY remote_created_time DESC LIMIT 1");
      if (!newest.empty()) {
        cursor = newest.front().remoteCreatedTime.value_or(startTime);
      } else {
        cursor = GeneratorUtils::GOLIVEDATE();
      }
    }
    const TimePoint startCursor = std::min(cursor, startTime);

    syncLog("📥 [SyncEngine] ===== STARTING PULL SYNC (CHECK REMOTE) =====", __func__);
    TimePoint pagingCursor = startCursor - std::chrono::milliseconds(5000);
    std::optional<TimePoint> highestSeen;
    clearDeferredDekProofChanges();
    bool advanced = false;
    std::int64_t processedTotal = 0;

    for (;;) {
      const auto client = cycleConfiguration().manifestAPIClient;
      if (!client) throw std::runtime_error("Manifest API client not set");
      RecordKeepingBatchSource source(*client);
      auto answered = config.vaultContext->fetchRemoteChangesBatch(pagingCursor, pullPageSize, source, options, stop);
      std::vector<ManifestRecordDTO> page;
      if (!answered.empty()) {
        page = source.takeRecords();
        if (page.size() != answered.size()) throw std::runtime_error("Change page does not match its records");
      } else if (source.asked() && source.failure()) {
        // The context reads a failed request as an empty page; the cycle must not store a
        // cursor or report success on it.
        throw std::runtime_error("Change page request failed: " + *source.failure());
      }
      if (page.empty()) break;

      const auto latest = latestUpdatedTime(page);
      bool pageAdvance = true;
      if (vaultType != VaultType::driveShare) {
        pageAdvance = didPullCursorAdvance(latest, startCursor).value_or(true);
      }
      const bool remembered = pageAdvance || advanced;

      services.applyChanges(page, changed, options, stop);
      pullCheckpoint("change-page-applied");

      processedTotal += static_cast<std::int64_t>(page.size());
      if (latest) highestSeen = highestSeen ? std::max(*highestSeen, *latest) : *latest;
      syncLog("📥 [SyncEngine] Processed batch of " + std::to_string(page.size()) + " changes (total: " +
                  std::to_string(processedTotal) + ")",
              __func__);

      advanced = remembered;
      if (static_cast<std::int64_t>(page.size()) < pullPageSize) break;
      if (vaultType == VaultType::driveShare) continue;
      if (!latest) {
        syncLog("⚠️ [SyncEngine] Could not advance cursor from batch, stopping pull sync", __func__);
        break;
      }
      const TimePoint next = *latest - std::chrono::milliseconds(1);
      if (next <= pagingCursor) {
        syncLog("⚠️ [SyncEngine] Cursor did not advance (" + describe(next) + " <= " + describe(pagingCursor) +
                    "), stopping pull sync",
                __func__);
        break;
      }
      pagingCursor = next;
    }

    const auto deferred = takeDeferredDekProofChanges();
    if (!deferred.empty()) {
      RetryPassFlag flag(*this);
      syncLog("🔁 [SyncEngine] Retrying " + std::to_string(deferred.size()) +
                  " legacy change(s) deferred for their parent DEK",
              __func__);
      services.applyChanges(deferred, changed, options, stop);
    }

    if (stop.stop_requested()) throw PullInterrupted();

    prunePullFailures();

    if (storedCursor) {
      pullCheckpoint("cursor-store");
      const TimePoint newCursor = std::min(std::max(highestSeen.value_or(startCursor), startCursor), clock_.wallNow());
      persistPullCursorIfMoved(config, state ? state->lastSyncTime : std::nullopt, newCursor);
    }

    if (changed) signalFileProviderMetadataChanges(true);

    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(clock_.now() - startSteady).count());
    syncLog(std::string("✅ [SyncEngine] Pull sync completed successfully in ") + seconds + " seconds", __func__);

    const auto sizeUsed = HelperUtils::calculateFolderSize(pullVaultDataDirectory(config), true);
    postPullNotices(changed || advanced, sizeUsed, config);
  } catch (const std::exception& e) {
    if (stop.stop_requested()) {
      syncLog("🛑 [SyncEngine] Pull sync interrupted by lock/stop", __func__);
    } else {
      syncLog("❌ [SyncEngine] Pull sync failed: " + localizedDescriptionOf(e), __func__);
      signalFileProviderMetadataChanges(false);
    }
  }
  syncLog("📥 [SyncEngine] ===== PULL SYNC FINISHED =====", __func__);
}

}  // namespace ob::sync
