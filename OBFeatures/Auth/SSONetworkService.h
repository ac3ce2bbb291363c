#pragma once
// The client of the sign-in endpoints of the backend-for-frontend: code exchange, refresh,
// revoke, and a reachability probe of the identity provider. Answers the request layer's
// response unchanged (never throws); interpreting it is the caller's job. No mutable
// state: any thread, concurrently. Log lines name the endpoint, never a token or code.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OBFeatures/Auth/SSORecords.h"
#include "OBNetwork/Client/OBNetwork.h"

namespace ob::features {

class SSONetworkService {
 public:
  /// `network` defaults to `OBNetwork::shared()`, `bffBasePath` to the configured one.
  SSONetworkService(std::string baseURL, std::string bffBaseURL, network::OBNetwork* network = nullptr,
                    std::optional<std::string> bffBasePath = std::nullopt);

  network::OBNetworkResponse<TokenResponse> exchangeCodeForTokens(const std::string& authorizationCode,
                                                                  const std::string& clientId,
                                                                  const std::string& redirectUri,
                                                                  const std::string& codeVerifier) const;
  network::OBNetworkResponse<TokenResponse> refreshAccessToken(const std::string& refreshToken,
                                                               const std::string& clientId) const;
  network::OBNetworkResponse<RevokeTokenResponse> revokeToken(const std::string& accessToken,
                                                              const std::string& refreshToken) const;
  network::OBNetworkResponse<nlohmann::json> testConnectivity() const;

  const std::string& tokenPath() const { return tokenPath_; }
  const std::string& refreshPath() const { return refreshPath_; }
  const std::string& revokePath() const { return revokePath_; }

 private:
  network::OBNetwork& net() const;
  std::string baseURL_, bffBaseURL_;
  network::OBNetwork* network_;
  std::string tokenPath_, refreshPath_, revokePath_;
};

}  // namespace ob::features
