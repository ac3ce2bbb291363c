#pragma once
// The engine's memory of remote changes whose application keeps failing: a count of failed
// pull cycles per change, keyed by the manifest id, "|" and the version id (empty when the
// change has none), so two versions of one manifest are counted apart. In memory only, for
// as long as the engine lives. A change counted in 10 cycles in a row is skipped from then
// on; pruning at the end of a successful cycle keeps only those, so a change that succeeded
// (or stopped failing) starts again from nothing.
//
// A plain value: the engine keeps one under its state lock.

#include <cstdint>
#include <map>
#include <string>

#include "OBSync/API/ManifestQueryRecords.h"

namespace ob::sync {

struct PullFailureCache {
  /// Failed cycles after which a change is skipped.
  static constexpr std::int64_t skipThreshold = 10;

  std::map<std::string, std::int64_t> failures;

  static std::string key(const ManifestRecordDTO& change);
  /// True when the change has failed in `skipThreshold` cycles or more.
  bool shouldSkip(const ManifestRecordDTO& change) const;
  /// One more failed cycle for the change; the new count.
  std::int64_t recordFailure(const ManifestRecordDTO& change);
  /// Drops every count below the threshold (after a successful cycle).
  void prune();

  bool operator==(const PullFailureCache&) const = default;
};

}  // namespace ob::sync
