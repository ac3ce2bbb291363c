// Scheduling: the pull and push timers, the one sync lock, the stop epoch and forced syncs.
//
// Everything here runs on the main queue except the bodies of the jobs posted to the
// executor. A completion is current when the epoch its cycle took still equals `stopEpoch_`;
// a stale one leaves the lock, the timer cycles' flags and the status to the stop.
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

using detail::syncLog;

namespace {
std::shared_future<bool> answered(bool value) {
  std::promise<bool> p;
  p.set_value(value);
  return p.get_future().share();
}
}  // namespace

void SyncEngine::setupBackgroundSync(const std::string& workspaceId) {
  {
    std::lock_guard g(stateLock_);
    workspaceId_ = workspaceId;
  }
  setupPullTimer();
  setupPushTimer();
  if (dataRepository_) {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    parentDecorationManager_->setOnFileProviderSignalNeeded([weak](const std::vector<std::string>& ids) {
      // The manager calls from its own queue; the owner's callback belongs to the main queue.
      if (auto e = weak.lock()) {
        e->postToMain([ids](SyncEngine& engine) {
          if (engine.onFileProviderSignalNeeded) engine.onFileProviderSignalNeeded(ids);
        });
      }
    });
    syncLog("🎨 [SyncEngine] Parent decoration manager started", __func__);
  } else {
    syncLog("⚠️ [SyncEngine] Cannot start parent decoration manager - dataRepository is nil", __func__);
  }
}

void SyncEngine::setupPullTimer() {
  pullTimer_.reset();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  pullTimer_ = std::make_unique<Timer>(
      clock_, secondsToDuration(pullInterval), true,
      [weak] {
        if (auto e = weak.lock()) e->runPullTick();
      },
      &mainQueue_);
}

void SyncEngine::setupPushTimer() {
  pushTimer_.reset();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  pushTimer_ = std::make_unique<Timer>(
      clock_, secondsToDuration(pushInterval), true,
      [weak] {
        if (auto e = weak.lock()) e->runPushTick();
      },
      &mainQueue_);
}

void SyncEngine::runPullTick() {
  if (!validateVaultId()) return;
  if (shouldSkipBackgroundSyncHandler && shouldSkipBackgroundSyncHandler()) {
    syncLog("⏸️ [SyncEngine] [Pull] Background sync SKIPPED by platform check", __func__);
    return;
  }
  if (!syncLock_.acquire()) {
    syncLog("⚠️ [SyncEngine] Skipping pull tick: sync lock unavailable", __func__);
    return;
  }
  if (isPulling_) {
    // Only a stale flag gets here (a running pull holds the lock): give back the lock just
    // taken, so the flag cannot wedge the engine until the next stop.
    syncLog("⚠️ [SyncEngine] Skipping pull tick: pull already in progress", __func__);
    syncLock_.release();
    return;
  }
  const auto epoch = stopEpoch_;
  isPulling_ = true;
  refreshSyncStatus();

  std::stop_source task;
  currentPullTask_ = task;
  const auto cycles = cyclesSnapshot();
  const std::string workspace = workspaceId_.value_or("");
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  auto& main = mainQueue_;
  executor_.post([weak, task, cycles, workspace, epoch, &main] {
    const auto token = task.get_token();
    const RequestOptions options(workspace);
    const std::optional<std::string> reason = "timer pull";
    [&] {
      if (token.stop_requested()) {
        syncLog("🛑 [SyncEngine] Pull task cancelled before pullSync", "runPullTick");
        return;
      }
      if (weak.expired()) return;
      cycles.performPullSync(reason, options, token);
      if (token.stop_requested()) {
        syncLog("🛑 [SyncEngine] Pull task cancelled before pullFilesWaiting", "runPullTick");
        return;
      }
      if (weak.expired()) return;
      cycles.pullFilesWaiting(reason, options, token);
    }();
    main.post([weak, epoch] {
      if (auto e = weak.lock()) e->releasePullLock(epoch);
    });
  });
}

void SyncEngine::releasePullLock(std::uint64_t epoch) {
  if (hasStopped(epoch)) {
    syncLog("🛑 [SyncEngine] Pull cycle finished after stop — dropping its stale completion", __func__);
    return;
  }
  isPulling_ = false;
  syncLock_.release();
  refreshSyncStatus();
}

void SyncEngine::runPushTick() {
  if (!validateVaultId()) return;
  if (shouldSkipBackgroundSyncHandler && shouldSkipBackgroundSyncHandler()) {
    syncLog("⏸️ [SyncEngine] [Push] Background sync SKIPPED by platform check", __func__);
    return;
  }
  if (!syncLock_.acquire()) {
    syncLog("⚠️ [SyncEngine] Skipping push tick: sync lock unavailable", __func__);
    return;
  }
  const auto epoch = stopEpoch_;
  if (isPushing_) {
    // As in the pull tick: a stale flag must not keep the lock just taken.
    syncLock_.release();
    return;
  }
  const RequestOptions options(workspaceId_.value_or(""));
  const auto cycles = cyclesSnapshot();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  auto& main = mainQueue_;
  executor_.post([weak, cycles, options, epoch, &main] {
    if (weak.expired()) return;
    bool failed = false;
    std::size_t count = 0;
    try {
      count = cycles.getPendingSyncFiles(options).size();
    } catch (const std::exception&) {
      failed = true;  // logged by the query
    }
    main.post([weak, epoch, failed, count, options] {
      if (auto e = weak.lock()) e->finishPushQuery(epoch, failed, count, options);
    });
  });
}

void SyncEngine::finishPushQuery(std::uint64_t epoch, bool queryFailed, std::size_t rowCount,
                                 const RequestOptions& options) {
  if (hasStopped(epoch)) {
    syncLog("🛑 [SyncEngine] Push tick abandoned: vault locked while querying pending files", __func__);
    return;
  }
  if (queryFailed || rowCount == 0) {
    syncLock_.release();
    return;
  }
  isPushing_ = true;
  refreshSyncStatus();
  startPushTask(epoch, options);
}

void SyncEngine::startPushTask(std::uint64_t epoch, const RequestOptions& options) {
  std::stop_source task;
  currentPushTask_ = task;
  const auto cycles = cyclesSnapshot();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  auto& main = mainQueue_;
  executor_.post([weak, task, cycles, options, epoch, &main] {
    const auto token = task.get_token();
    bool success = false;
    if (token.stop_requested()) {
      syncLog("🛑 [SyncEngine] Push task cancelled before pushSync", "runPushTick");
    } else {
      if (weak.expired()) return;
      const bool pushed = cycles.performPushSync(options, token);
      if (token.stop_requested()) {
        syncLog("🛑 [SyncEngine] Push task cancelled during pushSync — releasing lock without reporting completion",
                "runPushTick");
      } else {
        success = pushed;
      }
    }
    main.post([weak, success, epoch] {
      if (auto e = weak.lock()) e->releasePushLock(success, epoch);
    });
  });
}

void SyncEngine::releasePushLock(bool pushSuccess, std::uint64_t epoch) {
  if (hasStopped(epoch)) {
    syncLog("🛑 [SyncEngine] Push cycle finished after stop — dropping its stale completion (pushDidComplete not fired)",
            __func__);
    return;
  }
  isPushing_ = false;
  if (pushSuccess) {
    hasCompletedPush_ = true;
    pushDidComplete_.send(PushCompleted{});  // subscribers run while the lock is still taken
  }
  syncLock_.release();
  refreshSyncStatus();
}

void SyncEngine::stopBackgroundSync() {
  syncLog("🛑 [SyncEngine] Stopping background sync service...", __func__);
  ++stopEpoch_;  // unsigned: wraps at 2^64
  for (auto* task : {&currentPullTask_, &currentPushTask_, &currentForceSyncTask_, &currentForcePullTask_}) {
    if (*task) (*task)->request_stop();
    task->reset();
  }
  pullTimer_.reset();
  pushTimer_.reset();
  isPulling_ = false;
  isPushing_ = false;
  syncLock_.release();
  lastSyncError_ = nullptr;
  lastSyncWasOutOfQuota_ = false;
  hasCompletedPush_ = false;
  workspaceId_.reset();
  syncStatus.set(SyncStatus::idle());
  parentDecorationManager_->stop();
  syncLog("🎨 [SyncEngine] Parent decoration manager stopped", __func__);
}

std::shared_future<bool> SyncEngine::forceSyncNow(const RequestOptions& options) {
  syncLog("🔄 [SyncEngine] Force sync requested by user", __func__);
  if (!validateVaultId()) return answered(false);
  if (!syncLock_.acquire()) {
    syncLog("⚠️ [SyncEngine] Sync already in progress, skipping force sync", __func__);
    return answered(false);
  }
  const auto epoch = stopEpoch_;
  if (isPulling_ || isPushing_) {
    syncLog("⚠️ [SyncEngine] Sync already in progress, skipping force sync", __func__);
    // The lock was taken just above, under this epoch: give it back.
    syncLock_.release();
    refreshSyncStatus();
    return answered(false);
  }
  isPulling_ = true;
  isPushing_ = true;

  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future().share();
  std::stop_source task;
  currentForceSyncTask_ = task;
  const auto cycles = cyclesSnapshot();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  auto& main = mainQueue_;
  syncLog("🔄 [SyncEngine] Performing combined sync (legacy method)", __func__);
  executor_.post([weak, task, cycles, options, epoch, answer, &main] {
    if (weak.expired()) return answer->set_value(false);
    const bool pushed = cycles.performPushSync(options, task.get_token());
    main.post([weak, task, pushed, options, epoch, answer] {
      if (auto e = weak.lock()) {
        e->forceSyncAfterPush(epoch, task, pushed, options, answer);
      } else {
        answer->set_value(false);
      }
    });
  });
  return future;
}

void SyncEngine::forceSyncAfterPush(std::uint64_t epoch, std::stop_source task, bool pushed, RequestOptions options,
                                    std::shared_ptr<std::promise<bool>> answer) {
  if (task.stop_requested()) {
    syncLog("🛑 [SyncEngine] Force sync stopped after its push (vault locked/removed) — skipping completion and pull",
            __func__);
    finishForceSync(epoch, task, answer);
    return;
  }
  if (pushed) {
    lastSyncError_ = nullptr;
    lastSyncWasOutOfQuota_ = false;
    hasCompletedPush_ = true;
    pushDidComplete_.send(PushCompleted{});
  }
  const auto cycles = cyclesSnapshot();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  auto& main = mainQueue_;
  executor_.post([weak, task, cycles, options, epoch, answer, &main] {
    if (weak.expired()) return answer->set_value(false);
    cycles.performPullSync(std::string("forced sync"), options, task.get_token());
    main.post([weak, task, epoch, answer] {
      if (auto e = weak.lock()) {
        e->finishForceSync(epoch, task, answer);
      } else {
        answer->set_value(false);
      }
    });
  });
}

void SyncEngine::finishForceSync(std::uint64_t epoch, std::stop_source task,
                                 std::shared_ptr<std::promise<bool>> answer) {
  if (currentForceSyncTask_ && *currentForceSyncTask_ == task) currentForceSyncTask_.reset();
  isPulling_ = false;
  isPushing_ = false;
  if (hasStopped(epoch)) {
    syncLog("🛑 [SyncEngine] Force sync finished after a lock/stop — leaving syncLock and status to stopBackgroundSync",
            __func__);
  } else {
    syncLock_.release();
    refreshSyncStatus();
  }
  answer->set_value(true);
}

std::shared_future<bool> SyncEngine::forcePullSyncNow(const std::optional<std::string>& reason,
                                                      const RequestOptions& options) {
  syncLog("🔄 [SyncEngine] Force pull sync requested by user", __func__);
  if (!validateVaultId()) return answered(false);
  if (!syncLock_.acquire()) {
    syncLog("⚠️ [SyncEngine] Sync already in progress, skipping force pull sync", __func__);
    return answered(false);
  }
  const auto epoch = stopEpoch_;
  if (isPulling_) {
    syncLog("⚠️ [SyncEngine] Pull already in progress, skipping force pull sync", __func__);
    syncLock_.release();
    refreshSyncStatus();
    return answered(false);
  }
  isPulling_ = true;

  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future().share();
  std::stop_source task;
  currentForcePullTask_ = task;
  const auto cycles = cyclesSnapshot();
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  auto& main = mainQueue_;
  executor_.post([weak, task, cycles, reason, options, epoch, answer, &main] {
    const auto token = task.get_token();
    if (weak.expired()) return answer->set_value(false);
    cycles.performPullSync(reason, options, token);
    if (token.stop_requested()) {
      syncLog("🛑 [SyncEngine] Force pull stopped after its metadata pass (vault locked/removed) — skipping "
              "pullFilesWaiting",
              "forcePullSyncNow");
    } else if (!weak.expired()) {
      cycles.pullFilesWaiting(reason, options, token);
    }
    main.post([weak, task, epoch, answer] {
      if (auto e = weak.lock()) {
        e->finishForcePull(epoch, task, answer);
      } else {
        answer->set_value(false);
      }
    });
  });
  return future;
}

void SyncEngine::finishForcePull(std::uint64_t epoch, std::stop_source task,
                                 std::shared_ptr<std::promise<bool>> answer) {
  if (currentForcePullTask_ && *currentForcePullTask_ == task) currentForcePullTask_.reset();
  isPulling_ = false;
  if (hasStopped(epoch)) {
    syncLog("🛑 [SyncEngine] Force pull finished after a lock/stop — leaving syncLock and status to stopBackgroundSync",
            __func__);
  } else {
    syncLock_.release();
    refreshSyncStatus();
  }
  answer->set_value(true);
}

}  // namespace ob::sync
