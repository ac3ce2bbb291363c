#include "OBFeatures/Auth/SSORecords.h"

namespace ob::features {

std::string AuthenticationState::debugName() const {
  switch (case_) {
    case Case::failed: return "failed(" + message_ + ")";
    case Case::unauthenticated: return "unauthenticated";
    case Case::authenticating: return "authenticating";
    case Case::exchangingToken: return "exchangingToken";
    case Case::importUserRecoveryKey: return "importUserRecoveryKey";
    case Case::createPinAfterRecoveryKey: return "createPinAfterRecoveryKey";
    case Case::confirmUserPin: return "confirmUserPin";
    case Case::gettingUserInfo: return "gettingUserInfo";
    case Case::authenticated: return "authenticated";
  }
  return "unknown";
}

AuthTokens AuthTokens::from(const std::vector<TokenData>& data) {
  AuthTokens t;
  if (data.empty()) {
    t.tokenType = "Bearer";
    return t;
  }
  const TokenData& first = data.front();
  t.accessToken = first.accessToken;
  t.refreshToken = first.refreshToken;
  t.expiresIn = first.expiresIn;
  t.tokenType = first.tokenType;
  return t;
}

namespace {
template <class T>
void strict(const nlohmann::json& j, const char* key, T& out) {
  out = j.at(key).get<T>();
}
void strictText(const nlohmann::json& j, const char* key, std::string& out) {
  const auto& v = j.at(key);
  if (!v.is_string()) throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not text", &v);
  out = v.get<std::string>();
}
}  // namespace

void to_json(nlohmann::json& j, const TokenData& v) {
  j = nlohmann::ordered_json{{"access_token", v.accessToken}, {"token_type", v.tokenType}, {"expires_in", v.expiresIn},
                             {"refresh_token", v.refreshToken}, {"scope", v.scope}};
}
void from_json(const nlohmann::json& j, TokenData& v) {
  strictText(j, "access_token", v.accessToken);
  strictText(j, "token_type", v.tokenType);
  const auto& e = j.at("expires_in");
  if (!e.is_number_integer()) throw nlohmann::json::type_error::create(302, "\"expires_in\" is not an integer", &e);
  v.expiresIn = e.get<long long>();
  strictText(j, "refresh_token", v.refreshToken);
  strictText(j, "scope", v.scope);
}
void to_json(nlohmann::json& j, const TokenResponse& v) {
  j = nlohmann::json::object();
  j["status"] = v.status;
  j["data"] = v.data;
  j["message"] = v.message;
}
void from_json(const nlohmann::json& j, TokenResponse& v) {
  strictText(j, "status", v.status);
  const auto& d = j.at("data");
  if (!d.is_array()) throw nlohmann::json::type_error::create(302, "\"data\" is not a list", &d);
  strict(j, "data", v.data);
  strictText(j, "message", v.message);
}
void to_json(nlohmann::json& j, const RevokeTokenResponse& v) { j = {{"status", v.status}, {"message", v.message}}; }
void from_json(const nlohmann::json& j, RevokeTokenResponse& v) {
  strictText(j, "status", v.status);
  strictText(j, "message", v.message);
}

}  // namespace ob::features
