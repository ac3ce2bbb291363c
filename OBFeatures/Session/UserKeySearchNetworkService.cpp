#include "OBFeatures/Session/UserKeySearchNetworkService.h"

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob::features {

UserKeySearchNetworkService::UserKeySearchNetworkService(std::shared_ptr<network::OBNetwork> network,
                                                         std::string bffBaseURL, std::string bffBasePath)
    : network_(std::move(network)), url_(joinURLPath(joinURLPath(bffBaseURL, bffBasePath), "user-keys/search")) {}

UserKeySearchNetworkService& UserKeySearchNetworkService::shared() {
  static UserKeySearchNetworkService service(network::OBNetwork::withAuthentication(SSOAuthService::shared()),
                                             AppConfiguration::bffBaseURL(), AppConfiguration::bffBasePath());
  return service;
}

UserKeySearchNetworkService::Result UserKeySearchNetworkService::searchUserKeys(const std::string& email) const {
  OB_LOG_INFO(AppLogCategory::network, "🌐 [QUERY] search user keys by email: " + email);
  OB_LOG_INFO(AppLogCategory::network, "   URL: " + url_);
  const nlohmann::json body{{"filter", {{"email", email}, {"status", "ACTIVE"}}}};
  auto r = network_->query<nlohmann::json>(url_, body, network::ParameterEncoding::json);
  std::vector<UserKeySearchDTO> records;
  std::optional<network::OBErrorDetail> error = r.error;
  if (!r.error && r.metadata.status.isSuccess && r.data) {
    try {
      records = UserKeySearchResponse::fromJSON(*r.data).userKeys();
    } catch (const std::exception& e) {
      error = network::OBErrorDetail(network::OBNetworkError::decodingError(e.what()), r.metadata.status.code);
    }
  }
  std::vector<UserKeySearchDomain> kept;
  std::size_t dropped = 0;
  for (const auto& dto : records) {
    if (!dto.hasConsistentKeyVersion()) {
      ++dropped;
      continue;
    }
    UserKeySearchDomain d = *dto.toDomain();
    // Servers write the time with or without a fraction of a second; both are the same instant.
    if (!d.createdTime && dto.createdTime) d.createdTime = parseIso8601Seconds(*dto.createdTime);
    kept.push_back(std::move(d));
  }
  if (dropped) {
    OB_LOG_INFO(AppLogCategory::network, "⚠️ [UserKeySearch] Dropped " + std::to_string(dropped) +
                                             " record(s) with key_version ≠ SHA256hex(public_key)");
  }
  return Result(std::move(kept), r.metadata, std::move(error));
}

}  // namespace ob::features
