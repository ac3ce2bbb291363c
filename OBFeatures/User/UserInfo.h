#pragma once
// What the service says about the signed-in user: the profile envelope and profile
// (`UserInfoResponse`, `UserInfoDTO`) and the claims of an access token (`UserInfoJWTDTO`).
// Failures to decode are logged by their description only, never with token or claim values.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBFeatures/User/User.h"
#include "OBFeatures/User/Workspace.h"

namespace ob::features {

struct UserInfoDTO {
  std::optional<std::string> userId, id, email, name, picture, firstName, lastName, username, phone;
  std::optional<std::vector<WorkspaceDTO>> workspaces;

  std::string displayName() const;
  bool hasProfilePicture() const { return picture && !picture->empty(); }
  std::optional<WorkspaceDTO> primaryWorkspace() const;
  /// With no list given, the profile's workspaces that carry the basic feature.
  User toUser(const std::optional<std::vector<Workspace>>& workspaces = std::nullopt) const;

  bool operator==(const UserInfoDTO&) const = default;
  nlohmann::json toJSON() const;
  /// Throws `std::invalid_argument` on a wrong type or an incomplete workspace.
  static UserInfoDTO fromJSON(const nlohmann::json& j);
};

struct UserInfoResponse {
  std::string status;
  std::string message;
  std::optional<std::vector<UserInfoDTO>> data;
  std::optional<std::string> errorCode;

  std::optional<UserInfoDTO> user() const;
  bool isSuccess() const { return status == "OK"; }
  nlohmann::json toJSON() const;
  static UserInfoResponse fromJSON(const nlohmann::json& j);
};

struct UserInfoJWTDTO {
  std::string iss;
  std::string sub;
  std::vector<std::string> aud;
  double exp = 0;
  double iat = 0;
  std::string jti;
  std::string clientId;
  std::string scope;
  std::string type;
  std::string sid;

  Timestamp expirationDate() const;
  Timestamp issuedAtDate() const;
  bool isExpired(Timestamp now = currentTimeForClaims()) const;
  double timeUntilExpiration(Timestamp now = currentTimeForClaims()) const;
  std::string primaryAudience() const { return aud.empty() ? std::string() : aud.front(); }
  bool isValidAccessToken(Timestamp now = currentTimeForClaims()) const;
  std::vector<std::string> scopes() const;
  bool hasScope(const std::string& s) const;
  User toUser(std::vector<Workspace> workspaces) const;

  bool operator==(const UserInfoJWTDTO&) const = default;
  nlohmann::json toJSON() const;
  static UserInfoJWTDTO fromJSON(const nlohmann::json& j);
  static std::optional<UserInfoJWTDTO> fromDictionary(const nlohmann::json& dictionary);
  static std::optional<UserInfoJWTDTO> fromJSONData(const std::vector<std::uint8_t>& data);
  static std::optional<UserInfoJWTDTO> fromJSONString(const std::string& text);

  static Timestamp currentTimeForClaims();
};

}  // namespace ob::features
