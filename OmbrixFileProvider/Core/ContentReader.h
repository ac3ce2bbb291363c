#pragma once
// Random-access reads of a file's plaintext for the mount, chunk by chunk from memory.
//
// A reader maps byte offsets onto the file's verified chunks (each chunk's plaintext length is
// its row's encrypted size less the 28 bytes of nonce and tag), opens a chunk only through
// `VerifiedChunkSource` and keeps opened chunks in a process-wide cache with a budget of whole
// chunks (least recently used goes first). Plaintext lives in wiping buffers, wiped when the
// cache drops them. A chunk whose plaintext is not the length its row promises fails the read.
//
// Threads: any; the cache has its own mutex and never holds it while a chunk is opened.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "OmbrixFileProvider/Core/VerifiedContent.h"

namespace ob::fileprovider {

class ChunkCache {
 public:
  static constexpr std::size_t defaultBudget = 8;
  explicit ChunkCache(std::size_t budgetChunks = defaultBudget) : budget_(budgetChunks == 0 ? 1 : budgetChunks) {}

  using Key = std::pair<std::uint64_t, std::size_t>;  // reader, chunk index
  std::shared_ptr<const SecureBytes> find(const Key& key);
  void put(const Key& key, std::shared_ptr<const SecureBytes> plain);
  /// Drops every chunk of `reader`.
  void forget(std::uint64_t reader);
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::size_t budget_;
  std::list<Key> order_;  // most recent first
  std::map<Key, std::pair<std::shared_ptr<const SecureBytes>, std::list<Key>::iterator>> entries_;
};

class ContentReader {
 public:
  /// Throws `IntegrityError` (chunkOrderInvalid) when a row's size cannot hold a chunk or the
  /// chunks do not add up to `originalSize` (when given).
  ContentReader(std::shared_ptr<const VerifiedChunkSource> source, std::optional<std::int64_t> originalSize,
                std::shared_ptr<ChunkCache> cache);
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  std::uint64_t size() const { return total_; }
  /// Up to `length` bytes from `offset` (fewer at the end, none past it). Throws the chunk's
  /// error; nothing of a failed read is returned.
  SecureBytes read(std::uint64_t offset, std::size_t length);

 private:
  std::shared_ptr<const SecureBytes> chunk(std::size_t index);

  std::shared_ptr<const VerifiedChunkSource> source_;
  std::shared_ptr<ChunkCache> cache_;
  std::uint64_t id_;
  std::vector<std::uint64_t> starts_;  // plaintext offset of each chunk, then the total
  std::uint64_t total_ = 0;
};

}  // namespace ob::fileprovider
