#pragma once
// Writes the chunk rows of newly written files into the slot's data database in small
// batches, away from the request that wrote the file.
//
// A repeating 1 s timer on the injected clock runs one cycle at a time; a cycle inserts at
// most 50 rows over all files (each file's share in one statement) and, when every row of a
// file is in, marks its manifest pulled and active. The queue has a connection of its own,
// opened on the first cycle with work and dropped by `stopProcessing`.
//
// Rows are never dropped: a failed insert keeps the whole batch for the next cycle; rows
// enqueued while a cycle runs are appended to the live batch and stay queued whatever that
// cycle does with its own share. A file has one row per chunk index: a row queued for an
// index already queued replaces the queued one, and a written row replaces any stored row of
// its index, so a chunk queued twice (a sweep racing a cycle) is never stored twice. A file whose manifest is still missing after five complete
// cycles leaves the queue with its rows stored. Batches live in memory; rows lost with the
// process are rebuilt from the chunk files at the next key application.
//
// Threads: every operation may be called from any thread; the state sits under one mutex
// that is never held while the database is used.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Timer.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Chunks/ChunkMetadata.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::fileprovider {

class ChunkInsertionQueue : public std::enable_shared_from_this<ChunkInsertionQueue> {
 public:
  static constexpr int maxManifestLookupRetries = 5;
  static constexpr std::size_t maxBatchSize = 50;
  static constexpr std::chrono::seconds batchInterval{1};

  /// Opens the queue's own connection; the default opens "slot-data.db" of the slot with the key.
  using RepositoryFactory = std::function<std::shared_ptr<SQLCipherRepositoryProtocol>()>;

  struct FileChunkBatch {
    std::vector<ChunkMetadata> chunks;  // not yet inserted, in enqueue order
    std::int64_t totalExpected = 0;
    std::int64_t insertedCount = 0;
    std::int64_t retryCount = 0;
    std::optional<std::string> lastError;
    std::int64_t manifestLookupRetries = 0;
  };

  struct Status {
    std::size_t pending = 0;
    bool isProcessing = false;
  };

  ChunkInsertionQueue(std::filesystem::path slotDirectory, SecureBytes slotKey, std::string vaultName,
                      std::string slotName, Clock& clock, RepositoryFactory repositoryFactory = {});
  /// Stops the timer (waiting for a cycle on another thread); pending batches go with it.
  ~ChunkInsertionQueue();
  ChunkInsertionQueue(const ChunkInsertionQueue&) = delete;
  ChunkInsertionQueue& operator=(const ChunkInsertionQueue&) = delete;

  void startProcessing();
  /// Stops the timer and drops the connection; pending batches stay for a later start or flush.
  void stopProcessing();
  /// Appends to the file's batch (its first total stays), or starts one with `totalChunks`.
  void enqueue(std::vector<ChunkMetadata> rows, const std::string& fileId, std::int64_t totalChunks);
  /// One cycle now; returns at once when a cycle is already running.
  void flush();
  Status getStatus() const;
  /// The file's rows not yet inserted, in enqueue order (reads of recently written files).
  std::vector<ChunkMetadata> pendingRows(const std::string& fileId) const;
  /// The file's batch, if it is queued.
  std::optional<FileChunkBatch> batch(const std::string& fileId) const;
  bool isRunning() const;
  /// Forgets the rows of a file that was deleted before they were written.
  void discard(const std::string& fileId);
  /// Hands every batch over (the queue is left empty), for a queue that replaces this one.
  std::map<std::string, FileChunkBatch> takePendingBatches();
  /// Takes over batches of a replaced queue, appended to any of the same file.
  void adoptBatches(std::map<std::string, FileChunkBatch> batches);

 private:
  void processPendingChunks();
  /// The rows of `copied` the file's batch still holds unchanged (same row id).
  std::vector<ChunkMetadata> stillQueued(const std::string& fileId, const std::vector<ChunkMetadata>& copied) const;
  std::shared_ptr<SQLCipherRepositoryProtocol> connection();

  const std::filesystem::path slotDirectory_;
  const SecureBytes slotKey_;
  const std::string vaultName_, slotName_;
  Clock& clock_;
  RepositoryFactory repositoryFactory_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "ChunkQueue"};

  mutable std::mutex lock_;
  std::map<std::string, FileChunkBatch> pendingChunksByFile_;
  bool isProcessing_ = false;
  std::shared_ptr<SQLCipherRepositoryProtocol> repository_;
  std::unique_ptr<Timer> processingTimer_;
  mutable std::mutex timerLock_;  // start/stop only; never taken by a cycle
};

}  // namespace ob::fileprovider
