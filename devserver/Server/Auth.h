#pragma once
// Access tokens (HS256 JWTs with the ten claims the client reads) and the access check the
// router runs for every authenticated route.
#include "devserver/Server/Http.h"

#include <optional>
#include <string>

namespace ob::devserver {

struct App;

struct AccessClaims {
  std::string sub;
  std::string sid;
  std::string clientId;
  std::string scope;
  std::string jti;
  int64_t exp = 0;
  int64_t iat = 0;
};

std::string issueAccessToken(App& app, const std::string& userId, const std::string& sessionId,
                             const std::string& clientId, const std::string& scope);
// The claims of a token whose signature verifies and whose type is "token"; expiry is
// checked only when checkExpiry is set.
std::optional<AccessClaims> verifyAccessToken(App& app, const std::string& token, bool checkExpiry);
// The same under `jwtKey`; expiry is checked against `nowSeconds` when given.
std::optional<AccessClaims> verifyAccessToken(const std::string& jwtKey, const std::string& token,
                                              std::optional<int64_t> nowSeconds);

// Bearer token (401 "UNAUTHORIZED"), device header (403 "INVALID_SOURCE"), workspace and
// organisation headers (403 "INVALID_WORKSPACE" / "INVALID_ORGANIZATION"); fills request.caller.
void authenticate(Request& request, App& app, bool workspaceRequired, bool checkContext);

}  // namespace ob::devserver
