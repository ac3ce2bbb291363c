#include "OBSync/Engine/PullFailureCache.h"

#include <limits>

namespace ob::sync {

std::string PullFailureCache::key(const ManifestRecordDTO& change) {
  return change.manifestId + "|" + change.versionId.value_or("");
}

bool PullFailureCache::shouldSkip(const ManifestRecordDTO& change) const {
  auto it = failures.find(key(change));
  return it != failures.end() && it->second >= skipThreshold;
}

std::int64_t PullFailureCache::recordFailure(const ManifestRecordDTO& change) {
  auto& count = failures[key(change)];
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
  return count;
}

void PullFailureCache::prune() {
  std::erase_if(failures, [](const auto& entry) { return entry.second < skipThreshold; });
}

}  // namespace ob::sync
