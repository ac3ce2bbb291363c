#pragma once
// The progress of one request: a unit total and the units done, readable from any thread
// while the request runs.

#include <atomic>
#include <cstdint>

namespace ob::fileprovider {

struct Progress {
  explicit Progress(std::int64_t total = 100) : totalUnitCount(total) {}
  std::atomic<std::int64_t> totalUnitCount;
  std::atomic<std::int64_t> completedUnitCount{0};
};

}  // namespace ob::fileprovider
