#include "OBSync/Context/ChangeBatchFetch.h"

#include <nlohmann/json.hpp>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {

std::optional<network::VaultSignature> SignatureCache::get(bool freshOnly) const {
  std::lock_guard g(lock_);
  if (!signature_ || !generatedAt_) return std::nullopt;
  if (freshOnly && clock_.now() - *generatedAt_ >= secondsToDuration(maxAge)) return std::nullopt;
  return signature_;
}

void SignatureCache::store(network::VaultSignature signature) {
  const auto now = clock_.now();
  std::lock_guard g(lock_);
  signature_ = std::move(signature);
  generatedAt_ = now;
}

std::vector<ManifestChangeRecord> ChangeBatchFetch::run(const std::string& logTag, const std::string& vaultId,
                                                        Timestamp lastSyncTime, std::int64_t limit,
                                                        ManifestChangeBatchSource& client,
                                                        const std::optional<network::RequestOptions>& options,
                                                        std::stop_token stop, Clock& clock, SignatureCache& cache,
                                                        const std::function<void()>& sign) {
  const std::string since = iso8601Milliseconds(std::chrono::floor<std::chrono::milliseconds>(lastSyncTime));
  for (int attempt = 0;; ++attempt) {
    auto signature = cache.get(true);
    if (!signature) {
      sign();
      signature = cache.get(false);  // a failed attempt leaves the old one, however old
    }
    if (!signature) {
      Log().info("⚠️ " + logTag + " No signature for fetchRemoteChangesBatch",
                 logCategory(AppLogCategory(AppLogCategory::sync)), __FILE__, "fetchRemoteChangesBatch", __LINE__);
      return {};
    }
    if (stop.stop_requested()) return {};
    auto batch = client.manifestsByVersionChange({vaultId, since, "", limit, 0, *signature}, options);
    if (batch.items) return std::move(*batch.items);
    if (!batch.errorResponseData) return {};
    const auto& body = *batch.errorResponseData;
    auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    auto code = json.find("error_code");
    if (code == json.end() || !code->is_string() || code->get<std::string>() != "ROTATION_IS_RUNNING") return {};
    if (attempt == attempts - 1) return {};
    // A cancelled wait ends the fetch: the remaining attempts never go out back to back.
    if (!clock.sleepFor(std::chrono::seconds(1), stop)) return {};
  }
}

}  // namespace ob
