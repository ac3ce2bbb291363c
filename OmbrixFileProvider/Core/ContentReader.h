#pragma once
// Random-access reads of a file's plaintext for the mount, chunk by chunk from memory.
//
// A reader maps byte offsets onto the file's verified chunks (each chunk's plaintext length is
// its row's encrypted size less the 28 bytes of nonce and tag), opens a chunk only through
// `VerifiedChunkSource` and keeps opened chunks in a process-wide cache with a budget of whole
// chunks (least recently used goes first). Plaintext lives in wiping buffers, wiped when the
// cache drops them and the last read using them ends. A chunk whose plaintext is not the
// length its row promises fails the read.
//
// Read-ahead: with an executor, a read that ends in chunk i has chunk i + 1 opened on that
// executor, so a sequential reader finds it ready: the chunk being read plus one ahead. The
// chunk ahead is verified exactly as a demanded one and enters the cache only when it opened;
// a failure is forgotten (the demand read opens it again and reports the error). It is taken
// only while the budget has room, counting chunks being opened; to make room a reader drops its
// own chunks behind the one it reads, never another reader's.
//
// A chunk is opened once however many reads want it at the same moment: the others wait for
// that opening (a failed one leaves each waiter to open it again and get its own error).
//
// Threads: any; the cache has its own mutex and never holds it while a chunk is opened.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "OBCore/Concurrency/Executor.h"
#include "OmbrixFileProvider/Core/VerifiedContent.h"

namespace ob::fileprovider {

class ChunkCache {
 public:
  static constexpr std::size_t defaultBudget = 8;
  explicit ChunkCache(std::size_t budgetChunks = defaultBudget) : budget_(budgetChunks == 0 ? 1 : budgetChunks) {}

  using Key = std::pair<std::uint64_t, std::size_t>;  // reader, chunk index
  using Opener = std::function<std::shared_ptr<const SecureBytes>()>;

  std::shared_ptr<const SecureBytes> find(const Key& key);
  void put(const Key& key, std::shared_ptr<const SecureBytes> plain);
  /// The cached chunk, else the one being opened (waited for), else `open()` run here and its
  /// result cached. `open`'s error passes on and nothing is cached.
  std::shared_ptr<const SecureBytes> obtain(const Key& key, const Opener& open);
  /// Claims `key` for opening ahead: false when it is cached or being opened, or when the
  /// budget has no room even after dropping the reader's chunks before `key`'s index - 1.
  bool claimAhead(const Key& key);
  /// Ends a claim: the chunk is cached (null: the opening failed, nothing is cached). A chunk
  /// of a reader forgotten meanwhile is dropped.
  void finishAhead(const Key& key, std::shared_ptr<const SecureBytes> plain);
  /// Drops every chunk of `reader`, and the chunks still being opened ahead for it.
  void forget(std::uint64_t reader);
  /// Chunks held.
  std::size_t size() const;
  /// Chunks held plus chunks being opened.
  std::size_t inUse() const;
  std::size_t budget() const { return budget_; }
  /// Whether `key` is held (tests).
  bool holds(const Key& key) const;

 private:
  void insertLocked(const Key& key, std::shared_ptr<const SecureBytes> plain,
                    std::vector<std::shared_ptr<const SecureBytes>>& dropped);

  mutable std::mutex lock_;
  std::condition_variable opened_;
  std::size_t budget_;
  std::list<Key> order_;  // most recent first
  std::map<Key, std::pair<std::shared_ptr<const SecureBytes>, std::list<Key>::iterator>> entries_;
  std::map<Key, std::uint64_t> opening_;  // key → claim number
  std::uint64_t nextClaim_ = 1;
};

class ContentReader : public std::enable_shared_from_this<ContentReader> {
 public:
  /// Throws `IntegrityError` (chunkOrderInvalid) when a row's size cannot hold a chunk or the
  /// chunks do not add up to `originalSize` (when given). Without `readAhead` chunks are
  /// opened only when read.
  ContentReader(std::shared_ptr<const VerifiedChunkSource> source, std::optional<std::int64_t> originalSize,
                std::shared_ptr<ChunkCache> cache, Executor* readAhead = nullptr);
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  std::uint64_t size() const { return total_; }
  /// Up to `length` bytes from `offset` (fewer at the end, none past it). Throws the chunk's
  /// error; nothing of a failed read is returned.
  SecureBytes read(std::uint64_t offset, std::size_t length);
  /// Whether both readers serve one content: the same chunk rows (a content update writes
  /// new rows, so equal rows are equal content).
  bool servesSameContentAs(const ContentReader& other) const;
  std::uint64_t cacheId() const { return id_; }

 private:
  std::shared_ptr<const SecureBytes> chunk(std::size_t index);
  void openAhead(std::size_t index);

  std::shared_ptr<const VerifiedChunkSource> source_;
  std::shared_ptr<ChunkCache> cache_;
  Executor* readAhead_;  // outlives the reader (a process-wide pool)
  std::uint64_t id_;
  std::vector<std::uint64_t> starts_;  // plaintext offset of each chunk, then the total
  std::uint64_t total_ = 0;
};

}  // namespace ob::fileprovider
