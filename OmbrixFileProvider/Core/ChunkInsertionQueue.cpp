#include "OmbrixFileProvider/Core/ChunkInsertionQueue.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Records/RawEnum.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"

namespace ob::fileprovider {

namespace {

/// A file has one row per chunk: a row for a chunk already queued replaces it in place, so
/// the same chunk queued twice (a sweep racing the queue) is written once.
void mergeRows(std::vector<ChunkMetadata>& chunks, std::vector<ChunkMetadata> rows) {
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(chunks.size() + rows.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) at[chunks[i].index] = i;
  for (auto& row : rows) {
    auto [it, added] = at.try_emplace(row.index, chunks.size());
    if (added)
      chunks.push_back(std::move(row));
    else
      chunks[it->second] = std::move(row);
  }
}

}  // namespace

ChunkInsertionQueue::ChunkInsertionQueue(std::filesystem::path slotDirectory, SecureBytes slotKey,
                                         std::string vaultName, std::string slotName, Clock& clock,
                                         RepositoryFactory repositoryFactory)
    : slotDirectory_(std::move(slotDirectory)),
      slotKey_(std::move(slotKey)),
      vaultName_(std::move(vaultName)),
      slotName_(std::move(slotName)),
      clock_(clock),
      repositoryFactory_(std::move(repositoryFactory)) {
  OB_LOG_INFO(logCategory_, "✅ ChunkInsertionQueue initialized for vault: " + vaultName_ + ", slot: " + slotName_);
}

ChunkInsertionQueue::~ChunkInsertionQueue() {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard guard(timerLock_);
    timer = std::move(processingTimer_);
  }
  if (timer) timer->cancel();
}

void ChunkInsertionQueue::startProcessing() {
  std::lock_guard guard(timerLock_);
  if (processingTimer_) {
    OB_LOG_DEBUG(logCategory_, "⚠️ Processing timer already running");
    return;
  }
  OB_LOG_INFO(logCategory_, "🚀 Starting chunk insertion queue processor (interval: 1.0s)");
  // The timer holds the queue weakly: the owner decides how long the queue lives.
  std::weak_ptr<ChunkInsertionQueue> weak = weak_from_this();
  processingTimer_ = std::make_unique<Timer>(clock_, batchInterval, true, [weak] {
    if (auto self = weak.lock()) self->processPendingChunks();
  });
}

void ChunkInsertionQueue::stopProcessing() {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard guard(timerLock_);
    timer = std::move(processingTimer_);
  }
  if (timer) timer->cancel();
  {
    std::lock_guard lock(lock_);
    repository_.reset();
  }
  OB_LOG_INFO(logCategory_, "🛑 Stopped chunk insertion queue processor and cleared DB connection");
}

bool ChunkInsertionQueue::isRunning() const {
  std::lock_guard guard(timerLock_);
  return processingTimer_ != nullptr;
}

void ChunkInsertionQueue::enqueue(std::vector<ChunkMetadata> rows, const std::string& fileId,
                                  std::int64_t totalChunks) {
  const std::size_t given = rows.size();
  std::size_t total = 0;
  {
    std::lock_guard lock(lock_);
    auto [it, added] = pendingChunksByFile_.try_emplace(fileId);
    if (added) it->second.totalExpected = totalChunks;
    mergeRows(it->second.chunks, std::move(rows));
    for (const auto& [id, b] : pendingChunksByFile_) total += b.chunks.size();
  }
  OB_LOG_DEBUG(logCategory_, "📥 Enqueued " + std::to_string(given) + " chunks for file " + fileId +
                                 " (total pending: " + std::to_string(total) + ")");
}

void ChunkInsertionQueue::flush() { processPendingChunks(); }

ChunkInsertionQueue::Status ChunkInsertionQueue::getStatus() const {
  std::lock_guard lock(lock_);
  Status status;
  for (const auto& [id, b] : pendingChunksByFile_) status.pending += b.chunks.size();
  status.isProcessing = isProcessing_;
  return status;
}

std::vector<ChunkMetadata> ChunkInsertionQueue::pendingRows(const std::string& fileId) const {
  std::lock_guard lock(lock_);
  auto it = pendingChunksByFile_.find(fileId);
  return it == pendingChunksByFile_.end() ? std::vector<ChunkMetadata>{} : it->second.chunks;
}

std::optional<ChunkInsertionQueue::FileChunkBatch> ChunkInsertionQueue::batch(const std::string& fileId) const {
  std::lock_guard lock(lock_);
  auto it = pendingChunksByFile_.find(fileId);
  if (it == pendingChunksByFile_.end()) return std::nullopt;
  return it->second;
}

void ChunkInsertionQueue::discard(const std::string& fileId) {
  std::lock_guard lock(lock_);
  pendingChunksByFile_.erase(fileId);
}

std::map<std::string, ChunkInsertionQueue::FileChunkBatch> ChunkInsertionQueue::takePendingBatches() {
  std::lock_guard lock(lock_);
  return std::exchange(pendingChunksByFile_, {});
}

void ChunkInsertionQueue::adoptBatches(std::map<std::string, FileChunkBatch> batches) {
  std::lock_guard lock(lock_);
  for (auto& [id, b] : batches) {
    auto [it, added] = pendingChunksByFile_.emplace(id, b);
    if (added) continue;
    // The adopted rows are the older ones: they go first, and a chunk queued here already
    // keeps its newer row.
    auto& chunks = it->second.chunks;
    std::vector<ChunkMetadata> merged;
    for (auto& row : b.chunks)
      if (std::none_of(chunks.begin(), chunks.end(), [&](const ChunkMetadata& c) { return c.index == row.index; }))
        merged.push_back(std::move(row));
    merged.insert(merged.end(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
    chunks = std::move(merged);
  }
}

std::shared_ptr<SQLCipherRepositoryProtocol> ChunkInsertionQueue::connection() {
  {
    std::lock_guard lock(lock_);
    if (repository_) return repository_;
  }
  std::shared_ptr<SQLCipherRepositoryProtocol> repo;
  try {
    if (repositoryFactory_) {
      repo = repositoryFactory_();
    } else {
      const auto path = slotDirectory_ / slotDataFileName;
      std::error_code ec;
      // The queue never creates the database: a missing file means the slot is gone.
      if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error("slot-data.db does not exist");
      repo = LiveSQLCipherRepository::open(path.string(), slotKey_);
    }
    if (!repo) throw std::runtime_error("no repository");
  } catch (const std::exception& e) {
    OB_LOG_ERROR(logCategory_, std::string("❌ Failed to create owned repository: ") + e.what());
    return nullptr;
  }
  OB_LOG_INFO(logCategory_, "🔐 Created owned repository connection for ChunkInsertionQueue");
  std::lock_guard lock(lock_);
  if (!repository_) repository_ = repo;
  return repository_;
}

std::vector<ChunkMetadata> ChunkInsertionQueue::stillQueued(const std::string& fileId,
                                                            const std::vector<ChunkMetadata>& copied) const {
  std::lock_guard lock(lock_);
  auto it = pendingChunksByFile_.find(fileId);
  if (it == pendingChunksByFile_.end()) return {};
  std::set<std::string> queued;
  for (const auto& c : it->second.chunks) queued.insert(c.id);
  std::vector<ChunkMetadata> out;
  for (const auto& row : copied)
    if (queued.contains(row.id)) out.push_back(row);
  return out;
}

void ChunkInsertionQueue::processPendingChunks() {
  {
    std::lock_guard lock(lock_);
    if (isProcessing_) {
      OB_LOG_DEBUG(logCategory_, "⏭️ Already processing, skipping this cycle");
      return;
    }
    if (pendingChunksByFile_.empty()) return;
    isProcessing_ = true;
  }
  struct Clear {
    ChunkInsertionQueue& q;
    ~Clear() {
      std::lock_guard lock(q.lock_);
      q.isProcessing_ = false;
    }
  } clearFlag{*this};

  auto repo = connection();
  if (!repo) return;

  // This cycle's view: each file's id and the rows it may take. Rows enqueued from here on
  // join the live batch; the cycle removes only the rows it wrote, by their ids.
  struct Work {
    std::string fileId;
    std::vector<ChunkMetadata> rows;
  };
  std::vector<Work> work;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, b] : pendingChunksByFile_) {
      // A file whose insert fails leaves its allowance to the files after it.
      const std::size_t n = std::min(maxBatchSize, b.chunks.size());
      work.push_back(Work{id, std::vector<ChunkMetadata>(b.chunks.begin(), b.chunks.begin() + static_cast<std::ptrdiff_t>(n))});
    }
  }

  std::size_t processed = 0;
  std::vector<std::string> finished;
  for (std::size_t i = 0; i < work.size(); ++i) {
    auto& w = work[i];
    if (i > 0 && processed >= maxBatchSize) {
      OB_LOG_DEBUG(logCategory_, "⏸️ Reached max batch size (50), will process remaining files next cycle");
      break;
    }
    const std::size_t n = std::min(maxBatchSize - processed, w.rows.size());
    w.rows.resize(n);
    std::int64_t insertedBefore = 0, totalExpected = 0;
    {
      std::lock_guard lock(lock_);
      auto it = pendingChunksByFile_.find(w.fileId);
      if (it == pendingChunksByFile_.end()) continue;
      insertedBefore = it->second.insertedCount;
      totalExpected = it->second.totalExpected;
    }
    OB_LOG_INFO(logCategory_, "🔄 Processing " + std::to_string(n) + " chunks for file " + w.fileId + " (progress: " +
                                  std::to_string(insertedBefore + static_cast<std::int64_t>(n)) + "/" +
                                  std::to_string(totalExpected) + ")");
    try {
      // Written in one transaction: the rows still queued as they were copied (a row replaced
      // or discarded meanwhile is not this cycle's to write), each replacing any stored row of
      // its chunk. A file never gets two rows for one chunk, whoever queued it twice.
      std::vector<ChunkMetadata> written;
      repo->inTransaction([&](SQLCipherRepositoryProtocol& r) {
        written = stillQueued(w.fileId, w.rows);
        if (written.empty()) return;
        std::string indices;
        Bindings bindings{w.fileId};
        for (const auto& row : written) {
          indices += indices.empty() ? "?" : ", ?";
          bindings.emplace_back(row.index);
        }
        r.deleteRows(std::string(ChunkMetadata::tableName()), "manifest_id = ? AND chunk_index IN (" + indices + ")",
                     bindings);
        r.bulkUpsert(written);
      });
      bool complete = false;
      std::int64_t inserted = 0;
      {
        std::lock_guard lock(lock_);
        auto it = pendingChunksByFile_.find(w.fileId);
        if (it == pendingChunksByFile_.end()) {  // discarded while the rows were written
          processed += n;
          continue;
        }
        auto& live = it->second;
        std::set<std::string> ids;
        for (const auto& row : written) ids.insert(row.id);
        std::erase_if(live.chunks, [&](const ChunkMetadata& c) { return ids.contains(c.id); });
        live.insertedCount += static_cast<std::int64_t>(written.size());
        inserted = live.insertedCount;
        totalExpected = live.totalExpected;
        complete = live.insertedCount >= live.totalExpected && live.chunks.empty();
      }
      processed += n;
      OB_LOG_INFO(logCategory_, "✅ Successfully inserted " + std::to_string(n) + " chunks for file " + w.fileId);
      if (!complete) continue;
      OB_LOG_INFO(logCategory_, "🎉 All chunks inserted for file " + w.fileId + " (" + std::to_string(inserted) + "/" +
                                    std::to_string(totalExpected) + ")");
      auto manifest = repo->get<FileManifest>(w.fileId);
      if (manifest) {
        // A file deleted meanwhile stays deleted; only the two fields change, so a concurrent
        // writer of the row loses nothing.
        if (manifest->status != FileStatus::deleted) {
          repo->executeSQL("UPDATE file_manifests SET pull_status = ?, status = ? WHERE id = ? AND status <> ?",
                           Bindings{std::string(rawValue(FileManifestPullStatus::pulled)),
                                    std::string(rawValue(FileStatus::active)), w.fileId,
                                    std::string(rawValue(FileStatus::deleted))});
        }
        OB_LOG_INFO(logCategory_, "✅ Updated pull status to .pulled and status to .active for file " + w.fileId);
        finished.push_back(w.fileId);
      } else {
        std::lock_guard lock(lock_);
        auto it = pendingChunksByFile_.find(w.fileId);
        if (it == pendingChunksByFile_.end()) continue;
        auto& live = it->second;
        live.manifestLookupRetries += 1;
        if (live.manifestLookupRetries >= maxManifestLookupRetries) {
          OB_LOG_ERROR(logCategory_, "❌ FileManifest not found for file " + w.fileId +
                                         " after 5 retries, giving up. Chunks are stored but pullStatus not updated.");
          finished.push_back(w.fileId);
        } else {
          OB_LOG_WARNING(logCategory_, "⚠️ FileManifest not found for file " + w.fileId + ", will retry (" +
                                           std::to_string(live.manifestLookupRetries) + "/5)");
        }
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(lock_);
      auto it = pendingChunksByFile_.find(w.fileId);
      if (it == pendingChunksByFile_.end()) continue;
      auto& live = it->second;
      live.retryCount += 1;
      live.lastError = e.what();
      OB_LOG_WARNING(logCategory_, "⚠️ Failed to insert chunks for file " + w.fileId + " (retry " +
                                       std::to_string(live.retryCount) + "): " + e.what() +
                                       ". Will retry next cycle.");
    }
  }

  std::size_t remaining = 0, files = 0;
  {
    std::lock_guard lock(lock_);
    for (const auto& id : finished) {
      auto it = pendingChunksByFile_.find(id);
      // Rows that arrived for the file while the cycle ran keep its entry.
      if (it == pendingChunksByFile_.end() || !it->second.chunks.empty()) continue;
      pendingChunksByFile_.erase(it);
      OB_LOG_DEBUG(logCategory_, "🗑️ Removed completed file " + id + " from queue");
    }
    for (const auto& [id, b] : pendingChunksByFile_) remaining += b.chunks.size();
    files = pendingChunksByFile_.size();
  }
  if (processed > 0 || remaining > 0)
    OB_LOG_INFO(logCategory_, "📊 Processing cycle complete. Processed " + std::to_string(processed) +
                                  " chunks. Remaining: " + std::to_string(remaining) + " across " +
                                  std::to_string(files) + " files");
}

}  // namespace ob::fileprovider
