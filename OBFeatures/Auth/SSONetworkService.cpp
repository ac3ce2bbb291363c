#include "OBFeatures/Auth/SSONetworkService.h"

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOLogger.h"

namespace ob::features {

using network::HTTPHeaders;
using network::ParameterEncoding;

SSONetworkService::SSONetworkService(std::string baseURL, std::string bffBaseURL, network::OBNetwork* network,
                                     std::optional<std::string> bffBasePath)
    : baseURL_(std::move(baseURL)), bffBaseURL_(std::move(bffBaseURL)), network_(network) {
  const std::string base = joinURLPath("/", bffBasePath.value_or(AppConfiguration::bffBasePath()));
  tokenPath_ = base + "/auth/token";
  refreshPath_ = base + "/auth/refresh-token";
  revokePath_ = base + "/auth/revoke-token";
}

network::OBNetwork& SSONetworkService::net() const { return network_ ? *network_ : network::OBNetwork::shared(); }

network::OBNetworkResponse<TokenResponse> SSONetworkService::exchangeCodeForTokens(
    const std::string& authorizationCode, const std::string& clientId, const std::string& redirectUri,
    const std::string& codeVerifier) const {
  const std::string url = joinURLPath(bffBaseURL_, tokenPath_);
  SSOLogger::logToken("exchange preparation", true);
  SSOLogger::logNetwork("POST", url, "token exchange");
  nlohmann::json body{{"client_id", clientId},
                      {"code", authorizationCode},
                      {"code_verifier", codeVerifier},
                      {"redirect_uri", redirectUri}};
  return net().post<TokenResponse>(url, body, ParameterEncoding::json,
                                   HTTPHeaders{{"Content-Type", "application/json"}});
}

network::OBNetworkResponse<TokenResponse> SSONetworkService::refreshAccessToken(const std::string& refreshToken,
                                                                                const std::string& clientId) const {
  const std::string url = joinURLPath(bffBaseURL_, refreshPath_);
  SSOLogger::logNetwork("POST", url, "access token refresh");
  nlohmann::json body{{"client_id", clientId}, {"refresh_token", refreshToken}};
  return net().post<TokenResponse>(url, body, ParameterEncoding::json,
                                   HTTPHeaders{{"Content-Type", "application/json"}});
}

network::OBNetworkResponse<RevokeTokenResponse> SSONetworkService::revokeToken(const std::string& accessToken,
                                                                               const std::string& refreshToken) const {
  const std::string url = joinURLPath(bffBaseURL_, revokePath_);
  SSOLogger::logNetwork("POST", url, "token revocation");
  return net().post<RevokeTokenResponse>(url, std::nullopt, ParameterEncoding::json,
                                         HTTPHeaders{{"Authorization", "Bearer " + accessToken},
                                                     {"Content-Type", "application/json"},
                                                     {"X-Refresh-Token", refreshToken}});
}

network::OBNetworkResponse<nlohmann::json> SSONetworkService::testConnectivity() const {
  SSOLogger::logNetwork("GET", baseURL_, "connectivity test");
  return net().get<nlohmann::json>(baseURL_);
}

}  // namespace ob::features
