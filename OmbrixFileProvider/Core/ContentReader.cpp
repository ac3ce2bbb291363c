#include "OmbrixFileProvider/Core/ContentReader.h"

#include <algorithm>
#include <atomic>

#include "OBStorage/Integrity/IntegrityError.h"

namespace ob::fileprovider {

namespace {
constexpr std::int64_t sealingOverhead = 28;  // nonce 12 + tag 16
std::atomic<std::uint64_t> nextReaderId{1};
}  // namespace

std::shared_ptr<const SecureBytes> ChunkCache::find(const Key& key) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.second);
  return it->second.first;
}

void ChunkCache::put(const Key& key, std::shared_ptr<const SecureBytes> plain) {
  std::vector<std::shared_ptr<const SecureBytes>> dropped;  // released outside the lock
  std::lock_guard lock(lock_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.splice(order_.begin(), order_, it->second.second);
    return;
  }
  order_.push_front(key);
  entries_.emplace(key, std::make_pair(std::move(plain), order_.begin()));
  while (entries_.size() > budget_) {
    auto it = entries_.find(order_.back());
    dropped.push_back(std::move(it->second.first));
    entries_.erase(it);
    order_.pop_back();
  }
}

void ChunkCache::forget(std::uint64_t reader) {
  std::lock_guard lock(lock_);
  for (auto it = entries_.lower_bound({reader, 0}); it != entries_.end() && it->first.first == reader;) {
    order_.erase(it->second.second);
    it = entries_.erase(it);
  }
}

std::size_t ChunkCache::size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

ContentReader::ContentReader(std::shared_ptr<const VerifiedChunkSource> source,
                             std::optional<std::int64_t> originalSize, std::shared_ptr<ChunkCache> cache)
    : source_(std::move(source)), cache_(std::move(cache)), id_(nextReaderId++) {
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

std::shared_ptr<const SecureBytes> ContentReader::chunk(std::size_t index) {
  if (auto hit = cache_->find({id_, index})) return hit;
  auto plain = std::make_shared<const SecureBytes>(source_->openChunk(index));
  if (plain->size() != starts_[index + 1] - starts_[index])
    throw IntegrityError::chunkHashMismatch(static_cast<std::int64_t>(index), "length of its row", "other length");
  cache_->put({id_, index}, plain);
  return plain;
}

SecureBytes ContentReader::read(std::uint64_t offset, std::size_t length) {
  if (offset >= total_ || length == 0) return {};
  const std::uint64_t end = std::min<std::uint64_t>(total_, offset + length);
  SecureBytes out;
  out.reserve(static_cast<std::size_t>(end - offset));
  // The chunk holding `offset`: the last start not after it.
  std::size_t index = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, offset) -
                                               starts_.begin()) - 1;
  for (std::uint64_t at = offset; at < end; ++index) {
    const auto plain = chunk(index);
    const std::uint64_t from = at - starts_[index];
    const std::uint64_t to = std::min<std::uint64_t>(end, starts_[index + 1]) - starts_[index];
    out.insert(out.end(), plain->begin() + static_cast<std::ptrdiff_t>(from), plain->begin() + static_cast<std::ptrdiff_t>(to));
    at = starts_[index] + to;
  }
  return out;
}

}  // namespace ob::fileprovider
