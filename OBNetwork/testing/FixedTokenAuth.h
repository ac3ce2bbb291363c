#pragma once
// Test double of the authentication service: hands out one fixed access token (or none) and
// never refreshes, so a 401 ends the request instead of looping.

#include <optional>
#include <string>

#include "OBNetwork/Interceptors/OBAuthenticationInterceptor.h"

namespace ob::test {

class FixedTokenAuth final : public network::AuthenticationServiceProtocol {
 public:
  FixedTokenAuth() = default;
  explicit FixedTokenAuth(std::optional<std::string> token) : token_(std::move(token)) {}
  std::optional<std::string> getAccessToken(bool) override { return token_; }
  network::RefreshTokenResult refreshAccessToken() override { return network::RefreshTokenResult::terminalFailure; }

 private:
  std::optional<std::string> token_;
};

}  // namespace ob::test
