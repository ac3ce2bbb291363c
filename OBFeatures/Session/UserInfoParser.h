#pragma once
// Reads the claims an access token carries (its payload segment only: header and signature
// are not examined), checks them against the rules of this service's access tokens, and
// turns claims or a fetched profile into a `User`. Stateless; any thread. Log lines report
// outcomes and counts, never a token, a payload or a claim value (only the token-type issue
// quotes the type).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBFeatures/User/User.h"
#include "OBFeatures/User/UserInfo.h"

namespace ob::features {

struct UserInfoValidationResult {
  bool isValid = true;
  std::vector<std::string> issues;
};

class UserInfoParsingError : public LocalizedError {
 public:
  enum class Code { missingRequiredFields, invalidFieldFormat, invalidJWTFormat, failedToDecodePayload, invalidJSONFormat };
  static UserInfoParsingError missingRequiredFields(const std::vector<std::string>& fields);
  static UserInfoParsingError invalidFieldFormat(const std::string& field, const std::string& value);
  static UserInfoParsingError invalidJWTFormat() { return {Code::invalidJWTFormat, "Invalid JWT token format"}; }
  static UserInfoParsingError failedToDecodePayload() { return {Code::failedToDecodePayload, "Failed to decode JWT payload"}; }
  static UserInfoParsingError invalidJSONFormat() { return {Code::invalidJSONFormat, "Invalid JSON format in user info"}; }
  Code code() const { return code_; }
  std::string errorDescription() const { return what(); }

 private:
  UserInfoParsingError(Code c, const std::string& text) : LocalizedError(text), code_(c) {}
  Code code_;
};

class UserInfoParser {
 public:
  using Clock = std::chrono::system_clock;

  static UserInfoParser& shared();

  std::optional<UserInfoJWTDTO> parseFromAccessToken(const std::string& token) const;
  UserInfoValidationResult validate(const UserInfoJWTDTO& claims, Clock::time_point now = Clock::now()) const;
  std::optional<std::string> subject(const std::string& jwt) const;
  User convertToUser(const UserInfoJWTDTO& claims, const std::vector<Workspace>& workspaces,
                     Clock::time_point now = Clock::now()) const;
  std::variant<User, UserInfoParsingError> convertToUserWithValidation(const UserInfoJWTDTO& claims,
                                                                       const std::vector<Workspace>& workspaces,
                                                                       Clock::time_point now = Clock::now()) const;
  User convertUserInfoDTOToUser(const UserInfoDTO& dto, const std::vector<Workspace>& workspaces,
                                Clock::time_point now = Clock::now()) const;
  std::optional<UserInfoJWTDTO> parseFromJSON(const std::vector<std::uint8_t>& data) const;
  std::optional<UserInfoJWTDTO> parseFromJSONString(const std::string& text) const;

  /// Runs the parser over a built-in sample token and profile and prints the outcomes.
  static void exampleUsage();

  /// The payload object of a three-segment token; exposed for the fuzz target and tests.
  std::optional<nlohmann::json> extractJWTPayload(const std::string& token) const;
};

}  // namespace ob::features
