#pragma once
// Keeps the sync badges of items and their parent folders right while uploads run.
//
// Work comes from the persistent table "parent_decoration_queue" of a slot's data database,
// which the file-system extension fills through the static `enqueue` (on its own connection,
// on the caller's thread). A started manager runs a loop on a serial queue of its own over
// the engine's executor (never the UI thread: each step blocks on the database): a queue pass
// turning ADD rows into SYNCING badges along the item's ancestor chain, then, one second
// later by the injected clock, a stale-badge scan, then the next pass, until `stop()`.
// `handleRemove`/`handleFailure` are called by the upload cycle and run on the same queue
// (the caller waits). Every id, state and time reaches SQL as a bound value. A walk ends at
// the top level, a missing record, a failure, or an id it has already visited (a parent-id
// cycle). After each badge change `onFileProviderSignalNeeded` gets the container to re-list.
// Failures are logged (journal category "com.ombrix"/"ParentDecorationManager") and never
// stop the loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"

namespace ob {

class SQLCipherRepositoryProtocol;
class LiveSQLCipherRepository;

class ParentDecorationManager {
 public:
  using SignalCallback = std::function<void(const std::vector<std::string>& identifiers)>;

  static constexpr double queueProcessInterval = 1.0;
  static constexpr const char* rootContainer = ".rootContainer";
  static constexpr const char* integrityFailedLabel = "Integrity check failed";

  /// `executor` runs the manager's serial queue (null: the shared TaskPool).
  explicit ParentDecorationManager(Executor* executor = nullptr, Clock& clock = SystemClock::shared());
  /// Stops the loop and waits for the step in progress.
  ~ParentDecorationManager();
  ParentDecorationManager(const ParentDecorationManager&) = delete;
  ParentDecorationManager& operator=(const ParentDecorationManager&) = delete;

  /// Replaces the repository and the loop (a running loop is cancelled); returns at once.
  void start(std::shared_ptr<LiveSQLCipherRepository> repository);
  /// Cancels the loop and forgets the repository; returns at once.
  void stop();
  bool isStarted() const;

  /// Adds an ADD row for the item unless it has a row of either action. Runs on the caller's
  /// thread; read and insert failures are thrown.
  static void enqueue(const std::string& itemId, const std::string& parentIdentifier,
                      SQLCipherRepositoryProtocol& repository);
  /// The same from the application, on the manager's queue (differs in its log line).
  void enqueueItem(const std::string& itemId, const std::string& parentIdentifier,
                   LiveSQLCipherRepository& repository);

  /// The item's upload has ended: clears its chain where nothing else syncs and deletes its
  /// queue rows. Never throws; waits for the queue.
  void handleRemove(const std::string& itemId);
  /// The item's upload failed: clears the chain above it where nothing else syncs; the item
  /// and its rows stay. Never throws; waits for the queue.
  void handleFailure(const std::string& itemId);

  void setOnFileProviderSignalNeeded(SignalCallback callback);

  /// Waits until the manager's queue has run everything posted so far (tests).
  void waitIdle();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace ob
