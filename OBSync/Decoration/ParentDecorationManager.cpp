#include "OBSync/Decoration/ParentDecorationManager.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "OBCore/Concurrency/SerialQueue.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OBCore/Status/SharedStatus.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {
namespace {

const CustomLogCategory& category() {
  static const CustomLogCategory c("com.ombrix", "ParentDecorationManager");
  return c;
}

#define DECORATION_LOG(message) ::ob::Log().info((message), category(), __FILE__, __func__, __LINE__)

const std::string kTag = "🎨 [ParentDecorationManager] ";

std::string describe(const std::exception_ptr& e) { return localizedDescriptionOf(e); }

bool isTopMarker(const std::string& id) {
  if (id.empty()) return true;
  std::string upper(id);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "ROOT";
}

std::string containerFor(const std::string& parent) {
  return isTopMarker(parent) ? ParentDecorationManager::rootContainer : parent;
}

// Synced, still SYNCING or ERROR, not labelled by a failed integrity check, without a SYNCING
// child and without a pending ADD row. Only constants: no outside text reaches it. Never
// destroyed: a shared-pool task may still read it while the process exits.
const std::string& staleCondition() {
  static const NeverDestroyed<std::string> condition(
      std::string("is_sync = 1 AND decoration_state IN ('SYNCING', 'ERROR') AND (decoration_label IS NULL OR "
                  "decoration_label != '") +
      ParentDecorationManager::integrityFailedLabel +
      "') AND id NOT IN (SELECT parent_id FROM file_manifests WHERE parent_id IS NOT NULL AND "
      "decoration_state = 'SYNCING') AND id NOT IN (SELECT item_id FROM parent_decoration_queue WHERE "
      "action = 'ADD')");
  return condition.get();
}

std::optional<FileManifest> record(SQLCipherRepositoryProtocol& repository, const std::string& id) {
  auto rows = repository.getAllWithWhere<FileManifest>("id = ? LIMIT 1", Bindings{id});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Enqueue shared by both forms; returns whether a row was added.
bool addRowIfAbsent(const std::string& itemId, const std::string& parentIdentifier,
                    SQLCipherRepositoryProtocol& repository) {
  auto existing = repository.getAllWithWhere<ParentDecorationQueueItem>("item_id = ?", Bindings{itemId});
  if (!existing.empty()) {
    DECORATION_LOG(kTag + "Item " + itemId + " already in queue, skipping");
    return false;
  }
  repository.create(ParentDecorationQueueItem{SharedNotificationFiles::newUUIDText(), itemId, parentIdentifier,
                                              ParentDecorationAction::add});
  return true;
}

}  // namespace

struct ParentDecorationManager::Core : std::enable_shared_from_this<ParentDecorationManager::Core> {
  // One run of the loop. `cancelled` and `timer` are guarded by the core's lock.
  struct Loop {
    std::shared_ptr<LiveSQLCipherRepository> repository;
    bool cancelled = false;
    std::optional<Clock::TimerId> timer;
  };

  Core(Executor* executor, Clock& c) : clock(c), queue(executor) {}

  Clock& clock;
  mutable std::mutex lock;  // never held across database work or the callback
  std::shared_ptr<LiveSQLCipherRepository> repository;
  std::shared_ptr<Loop> loop;
  SignalCallback callback;
  // Last member: destroyed first, so tasks still queued run while the rest is alive.
  SerialQueue queue;

  std::shared_ptr<LiveSQLCipherRepository> currentRepository() const {
    std::lock_guard g(lock);
    return repository;
  }

  void signal(const std::string& identifier) {
    SignalCallback cb;
    {
      std::lock_guard g(lock);
      cb = callback;
    }
    if (cb) cb({identifier});
  }

  // Cancels `old` (lock held). A sleep that has not ended is cut short: its stale scan runs
  // at once, then the loop ends. A loop in its pass sees the flag when the pass is over.
  void cancelLocked(const std::shared_ptr<Loop>& old) {
    if (!old) return;
    old->cancelled = true;
    if (old->timer && clock.cancel(*old->timer)) {
      old->timer.reset();
      queue.post([this, old] { finish(old); });
    }
  }

  void finish(const std::shared_ptr<Loop>& l) {
    recoverStaleDecorations(*l->repository);
    DECORATION_LOG(kTag + "Loop ended");
  }

  // One turn: (after the first) the stale scan, then a queue pass, then the 1 s wait.
  void iterate(const std::shared_ptr<Loop>& l, bool first) {
    if (first) {
      {
        std::lock_guard g(lock);
        if (l->cancelled) return;  // replaced before it ran: nothing was started
      }
      DECORATION_LOG(kTag + "Loop started");
    } else {
      {
        std::lock_guard g(lock);
        l->timer.reset();
      }
      recoverStaleDecorations(*l->repository);
      std::lock_guard g(lock);
      if (l->cancelled) {
        DECORATION_LOG(kTag + "Loop ended");
        return;
      }
    }
    processQueue();
    std::lock_guard g(lock);
    if (l->cancelled) {
      queue.post([this, l] { finish(l); });
      return;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    l->timer = clock.scheduleAfter(secondsToDuration(queueProcessInterval), [weak, l] {
      if (auto core = weak.lock()) {
        Core* raw = core.get();
        raw->queue.post([raw, l] { raw->iterate(l, false); });
      }
    });
  }

  // MARK: Steps (on the queue)

  void processQueue() {
    auto repo = currentRepository();
    if (!repo) return;
    try {
      auto rows = repo->getAllWithWhere<ParentDecorationQueueItem>("action = ? ORDER BY id", Bindings{"ADD"});
      for (const auto& row : rows) {
        DECORATION_LOG(kTag + "Processing ADD: " + row.itemId + ", parentIdentifier: " + row.parentIdentifier);
        processAddChain(row.itemId, *repo);
        // One statement: a failure leaves the ADD row for the next pass, never loses it.
        repo->executeSQL("UPDATE parent_decoration_queue SET action = ? WHERE id = ?", Bindings{"REMOVE", row.id});
        DECORATION_LOG(kTag + "Updated queue item " + row.itemId + ": ADD → REMOVE");
      }
    } catch (...) {
      DECORATION_LOG(kTag + "Error processing queue: " + describe(std::current_exception()));
    }
  }

  void setBadge(SQLCipherRepositoryProtocol& repo, const std::string& id, FileDecorationState state) {
    repo.executeSQL(
        "UPDATE file_manifests SET decoration_state = ?, decoration_label = NULL, last_updated_time = ? WHERE id = ?",
        Bindings{std::string(rawValue(state)), iso8601Seconds(clock.wallNow()), id});
  }

  void processAddChain(const std::string& itemId, SQLCipherRepositoryProtocol& repo) {
    std::string current = itemId;
    std::set<std::string> visited;
    try {
      while (!isTopMarker(current)) {
        if (!visited.insert(current).second) {
          DECORATION_LOG(kTag + "ADD: parent chain of " + itemId + " loops at " + current + ", stopping chain");
          return;
        }
        auto node = record(repo, current);
        if (!node) {
          DECORATION_LOG(kTag + "ADD: Folder " + current + " not found in DB, stopping chain");
          return;
        }
        std::string parent = node->parentId.value_or("");
        if (node->decorationState != FileDecorationState::syncing) {
          setBadge(repo, current, FileDecorationState::syncing);
          DECORATION_LOG(kTag + "ADD: Set folder " + current + " → .syncing");
          signal(containerFor(parent));
        }
        current = std::move(parent);
      }
    } catch (...) {
      DECORATION_LOG(kTag + "ADD: Error processing folder " + current + ": " + describe(std::current_exception()));
    }
  }

  void processRemoveChain(const std::string& startId, SQLCipherRepositoryProtocol& repo) {
    std::string current = startId;
    std::set<std::string> visited;
    try {
      while (!isTopMarker(current)) {
        if (!visited.insert(current).second) {
          DECORATION_LOG(kTag + "REMOVE: parent chain of " + startId + " loops at " + current + ", stopping chain");
          return;
        }
        auto node = record(repo, current);
        if (!node) {
          DECORATION_LOG(kTag + "REMOVE: Folder " + current + " not found in DB, stopping chain");
          return;
        }
        std::string parent = node->parentId.value_or("");
        auto syncingChild = repo.executeRawSQL(
            "SELECT id FROM file_manifests WHERE parent_id = ? AND decoration_state = ? LIMIT 1",
            Bindings{current, std::string(rawValue(FileDecorationState::syncing))});
        if (!syncingChild.empty()) {
          DECORATION_LOG(kTag + "REMOVE: " + current + " still has syncing children, stopping chain");
          return;
        }
        if (node->decorationState != FileDecorationState::none) {
          setBadge(repo, current, FileDecorationState::none);
          DECORATION_LOG(kTag + "REMOVE: Set folder " + current + " → .none");
          signal(containerFor(parent));
        }
        if (isTopMarker(parent)) return;
        DECORATION_LOG(kTag + "REMOVE: Propagating to parent " + parent);
        current = std::move(parent);
      }
    } catch (...) {
      DECORATION_LOG(kTag + "REMOVE: Error processing folder " + current + ": " + describe(std::current_exception()));
    }
  }

  void handleRemove(const std::string& itemId) {
    auto repo = currentRepository();
    if (!repo) {
      DECORATION_LOG("⚠️ [ParentDecorationManager] handleRemove: repository is nil (vault locked) — badge for " +
                     itemId + " left for recovery on next unlock");
      return;
    }
    DECORATION_LOG(kTag + "handleRemove: " + itemId);
    try {
      (void)repo->getAllWithWhere<ParentDecorationQueueItem>("item_id = ? LIMIT 1", Bindings{itemId});
    } catch (...) {
      DECORATION_LOG(kTag + "handleRemove: failed to query queue: " + describe(std::current_exception()));
    }
    processRemoveChain(itemId, *repo);
    try {
      repo->deleteWithCondition<ParentDecorationQueueItem>("item_id = ?", Bindings{itemId});
      DECORATION_LOG(kTag + "handleRemove: deleted queue item " + itemId);
    } catch (...) {
      DECORATION_LOG(kTag + "handleRemove: failed to delete queue item: " + describe(std::current_exception()));
    }
  }

  void handleFailure(const std::string& itemId) {
    auto repo = currentRepository();
    if (!repo) {
      DECORATION_LOG(kTag + "handleFailure: repository is nil");
      return;
    }
    DECORATION_LOG(kTag + "handleFailure: " + itemId);
    std::optional<FileManifest> node;
    try {
      node = record(*repo, itemId);
    } catch (...) {
      DECORATION_LOG(kTag + "handleFailure: failed to query manifest: " + describe(std::current_exception()));
      return;
    }
    if (node && node->parentId && !isTopMarker(*node->parentId)) processRemoveChain(*node->parentId, *repo);
  }

  void recoverStaleDecorations(SQLCipherRepositoryProtocol& repo) {
    DECORATION_LOG(kTag + "Recovery: scanning for stale decorations...");
    std::vector<FileManifest> stale;
    try {
      stale = repo.getAllWithWhere<FileManifest>(staleCondition());
    } catch (...) {
      DECORATION_LOG(kTag + "Recovery: failed — " + describe(std::current_exception()));
      return;
    }
    if (stale.empty()) {
      DECORATION_LOG(kTag + "Recovery: no stale decorations found");
      return;
    }
    DECORATION_LOG(kTag + "Recovery: found " + std::to_string(stale.size()) + " stale manifest(s), clearing now");
    for (const auto& m : stale) {
      DECORATION_LOG(kTag + "Recovery: calling handleRemove for " + m.id);
      handleRemove(m.id);
    }
    DECORATION_LOG(kTag + "Recovery: done");
  }
};

ParentDecorationManager::ParentDecorationManager(Executor* executor, Clock& clock)
    : core_(std::make_shared<Core>(executor, clock)) {
  DECORATION_LOG(kTag + "Initialized");
}

ParentDecorationManager::~ParentDecorationManager() {
  stop();
  core_->queue.waitIdle();
}

void ParentDecorationManager::start(std::shared_ptr<LiveSQLCipherRepository> repository) {
  if (!repository) return;
  auto loop = std::make_shared<Core::Loop>();
  loop->repository = repository;
  {
    std::lock_guard g(core_->lock);
    core_->repository = std::move(repository);
    core_->cancelLocked(core_->loop);
    core_->loop = loop;
  }
  Core* raw = core_.get();
  raw->queue.post([raw, loop] { raw->iterate(loop, true); });
  DECORATION_LOG(kTag + "Started with 1.0s interval");
}

void ParentDecorationManager::stop() {
  {
    std::lock_guard g(core_->lock);
    core_->cancelLocked(core_->loop);
    core_->loop.reset();
    core_->repository.reset();
  }
  DECORATION_LOG(kTag + "Stopped");
}

bool ParentDecorationManager::isStarted() const {
  std::lock_guard g(core_->lock);
  return core_->loop != nullptr;
}

void ParentDecorationManager::enqueue(const std::string& itemId, const std::string& parentIdentifier,
                                      SQLCipherRepositoryProtocol& repository) {
  if (addRowIfAbsent(itemId, parentIdentifier, repository))
    DECORATION_LOG(kTag + "Static enqueue: " + itemId + ", parentIdentifier: " + parentIdentifier + ", action: ADD");
}

void ParentDecorationManager::enqueueItem(const std::string& itemId, const std::string& parentIdentifier,
                                          LiveSQLCipherRepository& repository) {
  core_->queue.sync([&] {
    if (addRowIfAbsent(itemId, parentIdentifier, repository))
      DECORATION_LOG(kTag + "Enqueued itemId: " + itemId + ", parentIdentifier: " + parentIdentifier + ", action: ADD");
  });
}

void ParentDecorationManager::handleRemove(const std::string& itemId) {
  core_->queue.sync([&] { core_->handleRemove(itemId); });
}

void ParentDecorationManager::handleFailure(const std::string& itemId) {
  core_->queue.sync([&] { core_->handleFailure(itemId); });
}

void ParentDecorationManager::setOnFileProviderSignalNeeded(SignalCallback callback) {
  std::lock_guard g(core_->lock);
  core_->callback = std::move(callback);
}

void ParentDecorationManager::waitIdle() { core_->queue.waitIdle(); }

}  // namespace ob
