#include "devserver/Server/Auth.h"

#include "devserver/Server/App.h"
#include "devserver/Support/Crypto.h"

namespace ob::devserver {

std::string issueAccessToken(App& app, const std::string& userId, const std::string& sessionId,
                             const std::string& clientId, const std::string& scope) {
  const int64_t now = app.clock.nowSeconds();
  ojson header{{"alg", "HS256"}, {"typ", "JWT"}};
  ojson claims;
  claims["iss"] = app.baseUrl;
  claims["sub"] = userId;
  claims["aud"] = ojson::array({clientId});
  claims["exp"] = now + app.options.accessTokenSeconds;
  claims["iat"] = now;
  claims["jti"] = randomHex(16);
  claims["client_id"] = clientId;
  claims["scope"] = scope;
  claims["type"] = "token";
  claims["sid"] = sessionId;
  std::string signingInput = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
  return signingInput + "." + base64UrlEncode(hmacSha256Raw(app.secrets.jwtKey, signingInput));
}

std::optional<AccessClaims> verifyAccessToken(App& app, const std::string& token, bool checkExpiry) {
  return verifyAccessToken(app.secrets.jwtKey, token,
                           checkExpiry ? std::optional<int64_t>(app.clock.nowSeconds()) : std::nullopt);
}

std::optional<AccessClaims> verifyAccessToken(const std::string& jwtKey, const std::string& token,
                                              std::optional<int64_t> nowSeconds) {
  if (token.size() > 8192) return std::nullopt;
  const size_t d1 = token.find('.');
  const size_t d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) return std::nullopt;
  const std::string signingInput = token.substr(0, d2);
  std::string signature, headerText, claimsText;
  if (!base64UrlDecode(token.substr(d2 + 1), signature) ||
      !constantTimeEquals(signature, hmacSha256Raw(jwtKey, signingInput))) {
    return std::nullopt;
  }
  if (!base64UrlDecode(token.substr(0, d1), headerText) ||
      !base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), claimsText)) {
    return std::nullopt;
  }
  json header = json::parse(headerText, nullptr, false);
  json claims = json::parse(claimsText, nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "HS256" || !claims.is_object()) return std::nullopt;
  // Times are whole seconds; a fractional or out-of-range number is refused, never cast.
  if (claims.value("type", "") != "token" || !claims["sub"].is_string() || !claims["sid"].is_string() ||
      !claims["exp"].is_number_integer() || !(claims["iat"].is_null() || claims["iat"].is_number_integer())) {
    return std::nullopt;
  }
  AccessClaims out;
  out.sub = claims["sub"];
  out.sid = claims["sid"];
  out.clientId = claims.value("client_id", "");
  out.scope = claims.value("scope", "");
  out.exp = claims["exp"].get<int64_t>();
  out.iat = claims["iat"].is_null() ? 0 : claims["iat"].get<int64_t>();
  out.jti = claims.value("jti", "");
  if (nowSeconds && *nowSeconds >= out.exp) return std::nullopt;
  return out;
}

void authenticate(Request& request, App& app, bool workspaceRequired, bool checkContext) {
  const std::string authorization = request.header("authorization");
  if (authorization.rfind("Bearer ", 0) != 0) throw ApiError(401, "UNAUTHORIZED", "A bearer token is required");
  auto claims = verifyAccessToken(app, authorization.substr(7), true);
  if (!claims) throw ApiError(401, "UNAUTHORIZED", "The access token is invalid or expired");
  // A revoked or rotated-away session ends every access token issued for it.
  const bool live = app.db.read([&](Connection& c) {
    auto st = c.prepare("SELECT 1 FROM refresh_families f JOIN users u ON u.id = f.user_id "
                        "WHERE f.id = ? AND f.user_id = ? AND f.revoked = 0");
    st.bindAll(claims->sid, claims->sub);
    return st.step();
  });
  if (!live) throw ApiError(401, "UNAUTHORIZED", "The session has ended");

  json device = json::parse(request.header("x-device-info"), nullptr, false);
  if (!device.is_object() || !device["di"].is_string() || !device["ii"].is_string() ||
      device["di"].get_ref<const std::string&>().empty() || device["ii"].get_ref<const std::string&>().empty()) {
    throw ApiError(403, "INVALID_SOURCE", "X-Device-Info with \"di\" and \"ii\" is required");
  }
  request.caller.userId = claims->sub;
  request.caller.sessionId = claims->sid;
  request.caller.deviceId = device["di"];
  request.caller.installationId = device["ii"];
  request.caller.tokenId = claims->jti;
  request.caller.tokenScope = claims->scope;
  request.caller.tokenIssuedAt = claims->iat;

  if (!checkContext) return;
  const std::string workspace = request.header("x-workspace-id");
  const std::string organization = request.header("x-organization-id");
  if (!workspace.empty()) {
    const bool member = app.db.read([&](Connection& c) {
      auto st = c.prepare("SELECT w.organization_id FROM memberships m JOIN workspaces w ON w.id = m.workspace_id "
                          "WHERE m.user_id = ? AND m.workspace_id = ?");
      st.bindAll(claims->sub, workspace);
      if (!st.step()) return false;
      request.caller.organizationId = st.text(0);
      return true;
    });
    if (!member) throw ApiError(403, "INVALID_WORKSPACE", "The workspace is not the user's");
    request.caller.workspaceId = workspace;
  } else if (workspaceRequired) {
    throw ApiError(403, "INVALID_WORKSPACE", "X-Workspace-ID is required");
  }
  if (!organization.empty()) {
    const bool member = app.db.read([&](Connection& c) {
      auto st = c.prepare("SELECT 1 FROM memberships m JOIN workspaces w ON w.id = m.workspace_id "
                          "WHERE m.user_id = ? AND w.organization_id = ?");
      st.bindAll(claims->sub, organization);
      return st.step();
    });
    if (!member || (!workspace.empty() && organization != request.caller.organizationId)) {
      throw ApiError(403, "INVALID_ORGANIZATION", "The organisation is not the user's");
    }
    request.caller.organizationId = organization;
  }
}

}  // namespace ob::devserver
