#pragma once
// Value types of sign-in: the published state and token set, the JSON bodies of the token,
// refresh and revoke endpoints, and the sign-in error. Values; any thread.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"

namespace ob::features {

class AuthenticationState {
 public:
  enum class Case {
    failed,
    unauthenticated,
    authenticating,
    exchangingToken,
    importUserRecoveryKey,
    createPinAfterRecoveryKey,
    confirmUserPin,
    gettingUserInfo,
    authenticated
  };
  AuthenticationState(Case c = Case::unauthenticated) : case_(c) {}  // NOLINT: `AuthenticationState::Case::x`
  static AuthenticationState failed(std::string message) {
    AuthenticationState s(Case::failed);
    s.message_ = std::move(message);
    return s;
  }
  Case value() const { return case_; }
  /// The text of `failed`; empty for the other cases.
  const std::string& message() const { return message_; }
  bool operator==(const AuthenticationState& o) const { return case_ == o.case_ && message_ == o.message_; }
  std::string debugName() const;

 private:
  Case case_;
  std::string message_;
};

struct TokenData {
  std::string accessToken;
  std::string tokenType;
  long long expiresIn = 0;
  std::string refreshToken;
  std::string scope;
  bool operator==(const TokenData&) const = default;
};

struct TokenResponse {
  std::string status;
  std::vector<TokenData> data;
  std::string message;
  bool operator==(const TokenResponse&) const = default;
};

struct RevokeTokenResponse {
  std::string status;
  std::string message;
};

struct AuthTokens {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::string> idToken;
  std::optional<long long> expiresIn;
  std::string tokenType;
  bool operator==(const AuthTokens&) const = default;

  static AuthTokens from(const std::vector<TokenData>& data);
  static AuthTokens from(const TokenResponse& response) { return from(response.data); }
};

// Every key is required; a missing key or another type fails decoding.
void to_json(nlohmann::json& j, const TokenData& v);
void from_json(const nlohmann::json& j, TokenData& v);
void to_json(nlohmann::json& j, const TokenResponse& v);
void from_json(const nlohmann::json& j, TokenResponse& v);
void to_json(nlohmann::json& j, const RevokeTokenResponse& v);
void from_json(const nlohmann::json& j, RevokeTokenResponse& v);

class SSOError : public LocalizedError {
 public:
  enum class Code { keychainError, invalidBaseURL, failedToCreateURL };
  static SSOError keychainError(std::string message) { return SSOError(Code::keychainError, std::move(message)); }
  static SSOError invalidBaseURL() { return SSOError(Code::invalidBaseURL, "Invalid base URL for SSO"); }
  static SSOError failedToCreateURL() { return SSOError(Code::failedToCreateURL, "Failed to create authorization URL"); }
  Code code() const { return code_; }
  std::string localizedDescription() const override { return text_; }

 private:
  SSOError(Code code, std::string text) : LocalizedError(text), code_(code), text_(std::move(text)) {}
  Code code_;
  std::string text_;
};

}  // namespace ob::features
