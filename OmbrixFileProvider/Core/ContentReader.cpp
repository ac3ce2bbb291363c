#include "OmbrixFileProvider/Core/ContentReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "OBStorage/Integrity/IntegrityError.h"

namespace ob::fileprovider {

namespace {
constexpr std::int64_t sealingOverhead = 28;  // nonce 12 + tag 16
std::atomic<std::uint64_t> nextReaderId{1};

/// Plaintext buffers of dropped chunks, wiped and kept for the next chunk opened: a chunk is
/// up to 50 MiB, and a fresh buffer costs a zero fill and a page fault per page where a kept
/// one costs neither. At most two are kept for the process (a sequential reader drops one
/// chunk as it opens the next).
class PlainBuffers {
 public:
  static PlainBuffers& shared() {
    static PlainBuffers* pool = new PlainBuffers;  // outlives every chunk released at exit
    return *pool;
  }
  std::unique_ptr<SecureBytes> take() {
    std::lock_guard lock(lock_);
    if (kept_.empty()) return std::make_unique<SecureBytes>();
    auto b = std::move(kept_.back());
    kept_.pop_back();
    return b;
  }
  /// `plain` must be wiped already.
  void give(std::unique_ptr<SecureBytes> plain) {
    std::lock_guard lock(lock_);
    if (kept_.size() < 2) kept_.push_back(std::move(plain));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<SecureBytes>> kept_;
};

/// Chunk `index` of `source` opened into a kept buffer, which is wiped and handed back when
/// the last holder lets go (the cache and the reads using it).
std::shared_ptr<const SecureBytes> openPooled(const VerifiedChunkSource& source, std::size_t index) {
  auto release = [](SecureBytes* p) {
    std::unique_ptr<SecureBytes> owned(p);
    secureWipe(owned->data(), owned->size());
    PlainBuffers::shared().give(std::move(owned));
  };
  std::shared_ptr<SecureBytes> plain(PlainBuffers::shared().take().release(), release);
  source.openChunkInto(index, *plain);
  return plain;
}
}  // namespace

// MARK: Cache

std::shared_ptr<const SecureBytes> ChunkCache::find(const Key& key) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.second);
  return it->second.first;
}

void ChunkCache::insertLocked(const Key& key, std::shared_ptr<const SecureBytes> plain,
                              std::vector<std::shared_ptr<const SecureBytes>>& dropped) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.splice(order_.begin(), order_, it->second.second);
    return;
  }
  order_.push_front(key);
  entries_.emplace(key, std::make_pair(std::move(plain), order_.begin()));
  // Chunks being opened count: each will be held in a moment. The chunk just put stays.
  while (entries_.size() + opening_.size() > budget_ && entries_.size() > 1) {
    auto it = entries_.find(order_.back());
    dropped.push_back(std::move(it->second.first));
    entries_.erase(it);
    order_.pop_back();
  }
}

void ChunkCache::put(const Key& key, std::shared_ptr<const SecureBytes> plain) {
  std::vector<std::shared_ptr<const SecureBytes>> dropped;  // released outside the lock
  std::lock_guard lock(lock_);
  insertLocked(key, std::move(plain), dropped);
}

std::shared_ptr<const SecureBytes> ChunkCache::obtain(const Key& key, const Opener& open) {
  std::vector<std::shared_ptr<const SecureBytes>> dropped;  // released after the lock
  std::unique_lock lock(lock_);
  for (;;) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      order_.splice(order_.begin(), order_, it->second.second);
      return it->second.first;
    }
    if (!opening_.contains(key)) break;
    opened_.wait(lock);  // someone opens it now: its result, or our own try after its failure
  }
  const std::uint64_t claim = nextClaim_++;
  opening_[key] = claim;
  lock.unlock();
  std::shared_ptr<const SecureBytes> plain;
  try {
    plain = open();
  } catch (...) {
    lock.lock();
    if (auto it = opening_.find(key); it != opening_.end() && it->second == claim) opening_.erase(it);
    opened_.notify_all();
    throw;
  }
  lock.lock();
  // A reader forgotten meanwhile took its claim back: the chunk is served once, never kept.
  if (auto it = opening_.find(key); it != opening_.end() && it->second == claim) {
    opening_.erase(it);
    insertLocked(key, plain, dropped);
  }
  opened_.notify_all();
  return plain;
}

bool ChunkCache::claimAhead(const Key& key) {
  std::vector<std::shared_ptr<const SecureBytes>> dropped;
  std::lock_guard lock(lock_);
  if (entries_.contains(key) || opening_.contains(key)) return false;
  auto room = [&] { return entries_.size() + opening_.size() < budget_; };
  if (!room()) {
    // Only the reader's own chunks behind the one it reads make room: another reader's
    // chunks are worth more to it than a guess is to this one.
    for (auto it = entries_.lower_bound({key.first, 0});
         it != entries_.end() && it->first.first == key.first && it->first.second + 1 < key.second && !room();) {
      dropped.push_back(std::move(it->second.first));
      order_.erase(it->second.second);
      it = entries_.erase(it);
    }
    if (!room()) return false;
  }
  opening_[key] = nextClaim_++;
  return true;
}

void ChunkCache::finishAhead(const Key& key, std::shared_ptr<const SecureBytes> plain) {
  std::vector<std::shared_ptr<const SecureBytes>> dropped;
  {
    std::lock_guard lock(lock_);
    auto it = opening_.find(key);
    if (it != opening_.end()) {
      opening_.erase(it);
      if (plain) insertLocked(key, std::move(plain), dropped);
    }
    opened_.notify_all();
  }
  plain.reset();
}

void ChunkCache::forget(std::uint64_t reader) {
  std::vector<std::shared_ptr<const SecureBytes>> dropped;
  std::lock_guard lock(lock_);
  for (auto it = entries_.lower_bound({reader, 0}); it != entries_.end() && it->first.first == reader;) {
    dropped.push_back(std::move(it->second.first));
    order_.erase(it->second.second);
    it = entries_.erase(it);
  }
  for (auto it = opening_.lower_bound({reader, 0}); it != opening_.end() && it->first.first == reader;)
    it = opening_.erase(it);
  opened_.notify_all();
}

std::size_t ChunkCache::size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

std::size_t ChunkCache::inUse() const {
  std::lock_guard lock(lock_);
  return entries_.size() + opening_.size();
}

bool ChunkCache::holds(const Key& key) const {
  std::lock_guard lock(lock_);
  return entries_.contains(key);
}

// MARK: Reader

ContentReader::ContentReader(std::shared_ptr<const VerifiedChunkSource> source,
                             std::optional<std::int64_t> originalSize, std::shared_ptr<ChunkCache> cache,
                             Executor* readAhead)
    : source_(std::move(source)), cache_(std::move(cache)), readAhead_(readAhead), id_(nextReaderId++) {
  starts_.reserve(source_->chunkCount() + 1);
  for (const ChunkMetadata& row : source_->rows()) {
    if (row.size < sealingOverhead) throw IntegrityError::chunkOrderInvalid();
    starts_.push_back(total_);
    total_ += static_cast<std::uint64_t>(row.size - sealingOverhead);
  }
  starts_.push_back(total_);
  if (originalSize && (*originalSize < 0 || static_cast<std::uint64_t>(*originalSize) != total_))
    throw IntegrityError::chunkOrderInvalid();
}

ContentReader::~ContentReader() { cache_->forget(id_); }

bool ContentReader::servesSameContentAs(const ContentReader& other) const {
  const auto& mine = source_->rows();
  const auto& theirs = other.source_->rows();
  if (total_ != other.total_ || mine.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (mine[i].id != theirs[i].id || mine[i].chunkName != theirs[i].chunkName || mine[i].size != theirs[i].size ||
        mine[i].chunkHash != theirs[i].chunkHash)
      return false;
  }
  return true;
}

std::shared_ptr<const SecureBytes> ContentReader::chunk(std::size_t index) {
  const std::uint64_t expected = starts_[index + 1] - starts_[index];
  return cache_->obtain({id_, index}, [&] {
    auto plain = openPooled(*source_, index);
    if (plain->size() != expected)
      throw IntegrityError::chunkHashMismatch(static_cast<std::int64_t>(index), "length of its row", "other length");
    return plain;
  });
}

void ContentReader::openAhead(std::size_t index) {
  if (!readAhead_ || index >= source_->chunkCount()) return;
  const ChunkCache::Key key{id_, index};
  if (!cache_->claimAhead(key)) return;
  // Ends the claim however the job ends, also when the executor drops it unrun: a read
  // waiting for this chunk must never wait forever.
  struct Claim {
    Claim(std::shared_ptr<ChunkCache> c, ChunkCache::Key k) : cache(std::move(c)), key(k) {}
    ~Claim() { cache->finishAhead(key, std::move(plain)); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    std::shared_ptr<ChunkCache> cache;
    ChunkCache::Key key;
    std::shared_ptr<const SecureBytes> plain;
  };
  auto claim = std::make_shared<Claim>(cache_, key);
  const std::uint64_t expected = starts_[index + 1] - starts_[index];
  readAhead_->post([claim, source = source_, expected] {
    try {
      auto plain = openPooled(*source, claim->key.second);
      if (plain->size() == expected) claim->plain = std::move(plain);
    } catch (...) {
      // Not kept: the demand read opens it again and reports why it fails.
    }
  });
}

SecureBytes ContentReader::read(std::uint64_t offset, std::size_t length) {
  if (offset >= total_ || length == 0) return {};
  const std::uint64_t end = std::min<std::uint64_t>(total_, offset + length);
  // Sized once and filled with memcpy: a range insert into a vector with this allocator copies
  // byte by byte.
  SecureBytes out(static_cast<std::size_t>(end - offset));
  std::size_t filled = 0;
  // The chunk holding `offset`: the last start not after it.
  std::size_t index = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, offset) -
                                               starts_.begin()) - 1;
  for (std::uint64_t at = offset; at < end; ++index) {
    const auto plain = chunk(index);
    const std::uint64_t from = at - starts_[index];
    const std::uint64_t to = std::min<std::uint64_t>(end, starts_[index + 1]) - starts_[index];
    std::memcpy(out.data() + filled, plain->data() + from, static_cast<std::size_t>(to - from));
    filled += static_cast<std::size_t>(to - from);
    at = starts_[index] + to;
  }
  openAhead(index);  // the chunk after the last one read
  return out;
}

}  // namespace ob::fileprovider
