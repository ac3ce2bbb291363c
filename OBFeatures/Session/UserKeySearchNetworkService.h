#pragma once
// Finds the active public keys of another user by e-mail ("QUERY" <bff>/<base path>/user-keys/
// search, authenticated). Only records whose "key_version" is the lower-case hex SHA-256 of
// their "public_key" text are handed on, in the server's order. Never throws: failures come
// back in the envelope's `error` with an empty list. No state; any thread (it blocks).

#include <memory>
#include <string>
#include <vector>

#include "OBFeatures/User/UserKeys.h"
#include "OBNetwork/Client/OBNetwork.h"

namespace ob::features {

class UserKeySearchNetworkService {
 public:
  using Result = network::OBNetworkResponse<std::vector<UserKeySearchDomain>>;

  /// `network` must be an authenticated client; `baseURL`/`basePath` default to the configuration.
  UserKeySearchNetworkService(std::shared_ptr<network::OBNetwork> network, std::string bffBaseURL,
                              std::string bffBasePath);
  static UserKeySearchNetworkService& shared();

  Result searchUserKeys(const std::string& email) const;

 private:
  std::shared_ptr<network::OBNetwork> network_;
  std::string url_;
};

}  // namespace ob::features
