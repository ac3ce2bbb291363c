#pragma once
// What both vault contexts share when they read change batches: the request-signature cache
// (one signature serves for 480 s; the pair is replaced as one, under its own mutex, never
// held across I/O) and the fetch with its retry while the service rotates keys (a request a
// second, 30 at most; a cancelled wait ends the fetch).

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBSync/Context/VaultContextProtocol.h"

namespace ob {

class SignatureCache {
 public:
  static constexpr double maxAge = 480;
  explicit SignatureCache(Clock& clock) : clock_(clock) {}
  /// The cached signature; with `freshOnly`, only one younger than 480 s.
  std::optional<network::VaultSignature> get(bool freshOnly) const;
  void store(network::VaultSignature signature);

 private:
  Clock& clock_;
  mutable std::mutex lock_;
  std::optional<network::VaultSignature> signature_;
  std::optional<Clock::TimePoint> generatedAt_;  // absent: the distant past
};

struct ChangeBatchFetch {
  static constexpr int attempts = 30;
  /// `sign` makes and stores a new signature when the cached one is stale; `logTag` is the
  /// context's bracketed tag for the "no signature" line.
  static std::vector<ManifestChangeRecord> run(const std::string& logTag, const std::string& vaultId,
                                               Timestamp lastSyncTime, std::int64_t limit,
                                               ManifestChangeBatchSource& client,
                                               const std::optional<network::RequestOptions>& options,
                                               std::stop_token stop, Clock& clock, SignatureCache& cache,
                                               const std::function<void()>& sign);
};

}  // namespace ob
