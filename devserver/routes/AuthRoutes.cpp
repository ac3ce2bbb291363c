// Sign-in: the identity page with OAuth authorize (PKCE S256), code exchange, refresh with
// rotation and reuse detection, and revoke. Codes and refresh tokens are kept only as
// SHA-256 digests.
#include "devserver/Server/App.h"
#include "devserver/Server/Auth.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Users.h"
#include "devserver/Support/Crypto.h"
#include "devserver/routes/Routes.h"

#include <algorithm>

namespace ob::devserver {
namespace {

constexpr const char* kAuthorizePath = "/v1/oauth/authorize";

Response page(int status, const std::string& title, const std::string& bodyHtml) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                     "</title></head><body><h1>" + htmlEscape(title) + "</h1>" + bodyHtml + "</body></html>";
  return Response::text(status, std::move(html), "text/html; charset=utf-8")
      .withHeader("Cache-Control", "no-store")
      .withHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
}

std::string withQuery(const std::string& uri, const std::string& query) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

Response redirect(const std::string& location) {
  Response r;
  r.status = 302;
  r.headers.emplace_back("Location", location);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

bool isBase64Url(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

bool isValidVerifier(const std::string& verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  return std::all_of(verifier.begin(), verifier.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

bool plausibleEmail(const std::string& email) {
  const auto at = email.find('@');
  // Printable ASCII only: the address is echoed in pages and JSON answers.
  return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
         std::all_of(email.begin(), email.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }) &&
         email.find_first_of("<>\"'") == std::string::npos;
}

using Params = std::map<std::string, std::string>;

std::string param(const Params& p, const std::string& name) {
  auto it = p.find(name);
  return it == p.end() ? std::string() : it->second;
}

// Client and redirect address are checked before anything may redirect: a bad one gets a
// page of its own and never a redirect, so the service cannot be used as an open redirector.
std::optional<Response> checkClientAndRedirect(App& app, const Params& p) {
  if (param(p, "client_id") != app.options.clientId) {
    return page(400, "Unknown client", "<p>The client id is not registered with this service.</p>");
  }
  const auto& allowed = app.options.redirectUris;
  if (std::find(allowed.begin(), allowed.end(), param(p, "redirect_uri")) == allowed.end()) {
    return page(400, "Redirect address not allowed",
                "<p>The redirect address is not registered for this client.</p>");
  }
  return std::nullopt;
}

// An OAuth error the client should see: sent back to the (checked) redirect address.
std::optional<Response> checkRequest(const Params& p) {
  std::string error;
  if (param(p, "response_type") != "code") error = "unsupported_response_type";
  else if (param(p, "code_challenge_method") != "S256") error = "invalid_request";
  else if (param(p, "code_challenge").size() != 43 || !isBase64Url(param(p, "code_challenge"))) error = "invalid_request";
  if (error.empty()) return std::nullopt;
  std::string query = "error=" + error;
  if (!param(p, "state").empty()) query += "&state=" + urlEncode(param(p, "state"));
  return redirect(withQuery(param(p, "redirect_uri"), query));
}

Response issueCode(App& app, const Params& p, const std::string& email) {
  const std::string userId = signInByEmail(app, email);
  const std::string code = base64UrlEncode(randomBytes(32));
  std::string scope = param(p, "scope");
  if (scope.empty()) scope = "openid profile email offline_access";
  if (scope.size() > 512) scope.resize(512);
  app.db.write([&](Connection& c) {
    c.prepare("INSERT INTO auth_codes (code_hash, user_id, client_id, redirect_uri, challenge, scope, created_ms) "
              "VALUES (?,?,?,?,?,?,?)")
        .bindAll(sha256Hex(code), userId, param(p, "client_id"), param(p, "redirect_uri"),
                 param(p, "code_challenge"), scope, app.clock.nowMs())
        .run();
  });
  std::string query = "code=" + urlEncode(code);
  if (!param(p, "state").empty()) query += "&state=" + urlEncode(param(p, "state"));
  return redirect(withQuery(param(p, "redirect_uri"), query));
}

Response identityPage(App& app, const Params& p) {
  std::string hidden;
  for (const char* name : {"client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge",
                           "code_challenge_method", "resource"}) {
    hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + htmlEscape(param(p, name)) + "\">";
  }
  std::string html = "<p>Choose who signs in. This development service signs in anyone.</p>";
  for (const auto& [email, name] : listUsers(app)) {
    html += "<form method=\"post\" action=\"" + std::string(kAuthorizePath) + "\">" + hidden +
            "<input type=\"hidden\" name=\"email\" value=\"" + htmlEscape(email) + "\"><button type=\"submit\">" +
            htmlEscape(name) + " &lt;" + htmlEscape(email) + "&gt;</button></form>";
  }
  html += "<form method=\"post\" action=\"" + std::string(kAuthorizePath) + "\">" + hidden +
          "<label>New user by e-mail <input type=\"email\" name=\"email\" required></label>"
          "<button type=\"submit\">Sign in</button></form>";
  return page(200, "Ombrix development sign-in", html);
}

Response authorize(App& app, const Params& p, const std::string& postedEmail, bool posted) {
  if (auto refused = checkClientAndRedirect(app, p)) return *refused;
  if (auto refused = checkRequest(p)) return *refused;
  std::string email = postedEmail;
  if (!posted) {
    if (!app.options.autoSignIn) return identityPage(app, p);
    email = param(p, "login_hint");
    if (email.empty()) email = *app.options.autoSignIn;
    if (email.empty()) email = firstUserEmail(app).value_or("");
  }
  if (!plausibleEmail(email)) return page(400, "Invalid e-mail address", "<p>Enter an e-mail address.</p>");
  return issueCode(app, p, email);
}

ojson tokenResponse(App& app, const std::string& userId, const std::string& familyId, const std::string& clientId,
                    const std::string& scope, const std::string& refreshToken, const std::string& message) {
  ojson token;
  token["access_token"] = issueAccessToken(app, userId, familyId, clientId, scope);
  token["token_type"] = "Bearer";
  token["expires_in"] = app.options.accessTokenSeconds;
  token["refresh_token"] = refreshToken;
  token["scope"] = scope;
  ojson body;
  body["status"] = "OK";
  body["data"] = ojson::array({token});
  body["message"] = message;
  return body;
}

Response invalidGrantResponse(const std::string& message) {
  ojson body;
  body["status"] = "ERROR";
  body["message"] = message;
  body["error_code"] = "INVALID_GRANT";
  body["error"] = "invalid_grant";
  return Response::json(400, body);
}

Response invalidRefresh(const std::string& message) {
  return Response::error(401, "INVALID_REFRESH_TOKEN", message);
}

std::string storeNewRefreshToken(App& app, Connection& c, const std::string& familyId) {
  const std::string token = base64UrlEncode(randomBytes(32));
  const int64_t now = app.clock.nowMs();
  c.prepare("INSERT INTO refresh_tokens (token_hash, family_id, created_ms, expires_ms) VALUES (?,?,?,?)")
      .bindAll(sha256Hex(token), familyId, now, now + app.options.refreshTokenSeconds * 1000)
      .run();
  return token;
}

Response exchangeCode(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string clientId = requireText(body, "client_id", 256, false);
  const std::string code = requireText(body, "code", 512, false);
  const std::string verifier = requireText(body, "code_verifier", 512, false);
  const std::string redirectUri = requireText(body, "redirect_uri", 2048, false);

  struct Outcome {
    std::string error;
    std::string userId, familyId, scope, refresh;
  };
  Outcome out = app.db.write([&](Connection& c) {
    Outcome o;
    auto st = c.prepare("SELECT user_id, client_id, redirect_uri, challenge, scope, created_ms, used, family_id "
                        "FROM auth_codes WHERE code_hash = ?");
    st.bind(1, sha256Hex(code));
    if (!st.step()) {
      o.error = "Unknown authorization code";
      return o;
    }
    if (st.integer(6) != 0) {
      // A code presented twice may have been stolen: end what the first exchange started.
      if (auto family = st.optText(7)) c.prepare("UPDATE refresh_families SET revoked = 1 WHERE id = ?").bind(1, *family).run();
      o.error = "Authorization code already used";
      return o;
    }
    const std::string userId = st.text(0), codeClient = st.text(1), codeRedirect = st.text(2);
    const std::string challenge = st.text(3), scope = st.text(4);
    const int64_t created = st.integer(5);
    c.prepare("UPDATE auth_codes SET used = 1 WHERE code_hash = ?").bind(1, sha256Hex(code)).run();
    if (app.clock.nowMs() - created > app.options.codeSeconds * 1000) o.error = "Authorization code expired";
    else if (codeClient != clientId) o.error = "Authorization code issued to another client";
    else if (codeRedirect != redirectUri) o.error = "Redirect address differs";
    else if (!isValidVerifier(verifier) || !constantTimeEquals(base64UrlEncode(sha256Raw(verifier)), challenge)) {
      o.error = "Code verifier does not match";
    }
    if (!o.error.empty()) return o;
    o.userId = userId;
    o.scope = scope;
    o.familyId = newId();
    c.prepare("INSERT INTO refresh_families (id, user_id, client_id, scope, created_ms) VALUES (?,?,?,?,?)")
        .bindAll(o.familyId, userId, clientId, scope, app.clock.nowMs())
        .run();
    c.prepare("UPDATE auth_codes SET family_id = ? WHERE code_hash = ?").bindAll(o.familyId, sha256Hex(code)).run();
    o.refresh = storeNewRefreshToken(app, c, o.familyId);
    return o;
  });
  if (!out.error.empty()) return invalidGrantResponse(out.error);
  return Response::json(200, tokenResponse(app, out.userId, out.familyId, clientId, out.scope, out.refresh,
                                           "Token exchanged successfully"));
}

Response refreshToken(Request& r, App& app) {
  const json& body = r.jsonBody();
  const std::string clientId = requireText(body, "client_id", 256, false);
  const std::string token = requireText(body, "refresh_token", 512, false);
  struct Outcome {
    std::string error;
    std::string userId, familyId, scope, refresh;
  };
  Outcome out = app.db.write([&](Connection& c) {
    Outcome o;
    auto st = c.prepare("SELECT t.family_id, t.expires_ms, t.rotated, f.user_id, f.client_id, f.scope, f.revoked "
                        "FROM refresh_tokens t JOIN refresh_families f ON f.id = t.family_id WHERE t.token_hash = ?");
    st.bind(1, sha256Hex(token));
    if (!st.step()) {
      o.error = "Unknown refresh token";
      return o;
    }
    const std::string familyId = st.text(0);
    if (st.integer(6) != 0) o.error = "Refresh token revoked";
    else if (st.integer(2) != 0) {
      // Reuse of a rotated token: someone else may hold the family. End it for everyone.
      c.prepare("UPDATE refresh_families SET revoked = 1 WHERE id = ?").bind(1, familyId).run();
      o.error = "Refresh token reused; the session is revoked";
    } else if (st.text(4) != clientId) o.error = "Refresh token issued to another client";
    else if (app.clock.nowMs() >= st.integer(1)) o.error = "Refresh token expired";
    if (!o.error.empty()) return o;
    o.userId = st.text(3);
    o.scope = st.text(5);
    o.familyId = familyId;
    c.prepare("UPDATE refresh_tokens SET rotated = 1 WHERE token_hash = ?").bind(1, sha256Hex(token)).run();
    o.refresh = storeNewRefreshToken(app, c, familyId);
    return o;
  });
  if (!out.error.empty()) return invalidRefresh(out.error);
  return Response::json(200, tokenResponse(app, out.userId, out.familyId, clientId, out.scope, out.refresh,
                                           "Token refreshed successfully"));
}

Response revokeToken(Request& r, App& app) {
  const std::string authorization = r.header("authorization");
  if (authorization.rfind("Bearer ", 0) != 0) throw ApiError(401, "UNAUTHORIZED", "A bearer token is required");
  // An expired access token may still end its own session.
  auto claims = verifyAccessToken(app, authorization.substr(7), false);
  if (!claims) throw ApiError(401, "UNAUTHORIZED", "The access token is invalid");
  const std::string refresh = r.header("x-refresh-token");
  if (refresh.empty()) throw ApiError(400, "FIELD_REQUIRED", "X-Refresh-Token is required");
  app.db.write([&](Connection& c) {
    auto st = c.prepare("SELECT f.id FROM refresh_tokens t JOIN refresh_families f ON f.id = t.family_id "
                        "WHERE t.token_hash = ? AND f.user_id = ?");
    st.bindAll(sha256Hex(refresh), claims->sub);
    std::optional<std::string> family;
    if (st.step()) family = st.text(0);
    c.prepare("UPDATE refresh_families SET revoked = 1 WHERE user_id = ? AND id IN (?, ?)")
        .bindAll(claims->sub, claims->sid, family.value_or(claims->sid))
        .run();
  });
  return Response::json(200, ojson{{"status", "OK"}, {"message", "Token revoked successfully"}});
}

}  // namespace

void registerAuthRoutes(Router& router, App& app) {
  router.add("GET", kAuthorizePath, Access::Public, [](Request& r, App& a) {
    return authorize(a, r.query, "", false);
  });
  router.add("POST", kAuthorizePath, Access::Public, [](Request& r, App& a) {
    Params form = parseFormBody(r.body);
    return authorize(a, form, param(form, "email"), true);
  }, 64 << 10);
  router.add("POST", app.path("/auth/token"), Access::Public, exchangeCode);
  router.add("POST", app.path("/auth/refresh-token"), Access::Public, refreshToken);
  router.add("POST", app.path("/auth/revoke-token"), Access::Public, revokeToken);
}

}  // namespace ob::devserver
