#include "OmbrixFileProvider/Fuse/InodeReaders.h"

namespace ob::fileprovider {

std::shared_ptr<ContentReader> InodeReaders::share(std::uint64_t ino, std::shared_ptr<ContentReader> fresh) {
  if (!fresh) return fresh;
  std::lock_guard lock(lock_);
  if (++sharesSincePrune_ >= 64) {
    sharesSincePrune_ = 0;
    std::erase_if(readers_, [](const auto& entry) { return entry.second.expired(); });
  }
  auto& slot = readers_[ino];
  if (auto current = slot.lock(); current && current->servesSameContentAs(*fresh)) return current;
  slot = fresh;
  return fresh;
}

std::size_t InodeReaders::live() const {
  std::lock_guard lock(lock_);
  std::size_t n = 0;
  for (const auto& [ino, reader] : readers_) n += reader.expired() ? 0 : 1;
  return n;
}

}  // namespace ob::fileprovider
