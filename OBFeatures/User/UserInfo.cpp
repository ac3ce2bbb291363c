#include "OBFeatures/User/UserInfo.h"

#include <algorithm>
#include <cmath>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::features {

using Json = nlohmann::json;

namespace {

[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument(why); }

std::optional<std::string> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}
std::string needText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) bad(std::string("\"") + key + "\" is missing or not text");
  return it->get<std::string>();
}
double needSeconds(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) bad(std::string("\"") + key + "\" is missing or not a number");
  return it->get<double>();
}
std::string trimmedBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }
void put(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

}  // namespace

// MARK: - Profile

std::string UserInfoDTO::displayName() const {
  if (present(name)) return *name;
  if (present(firstName) || present(lastName)) {
    return trimmedBlanks(firstName.value_or("") + " " + lastName.value_or(""));
  }
  if (present(email)) return *email;
  if (userId) return *userId;
  if (id) return *id;
  return "Unknown User";
}

std::optional<WorkspaceDTO> UserInfoDTO::primaryWorkspace() const {
  if (!workspaces || workspaces->empty()) return std::nullopt;
  return workspaces->front();
}

User UserInfoDTO::toUser(const std::optional<std::vector<Workspace>>& given) const {
  std::vector<Workspace> ws;
  if (given) {
    ws = *given;
  } else if (workspaces) {
    const auto kept = withOMBasicFeature(*workspaces);
    ws = toWorkspaces(kept);
    OB_LOG_INFO(AppLogCategory::user, "✅ [UserInfoDTO] Filtered " + std::to_string(kept.size()) + " workspaces with " +
                                          WorkspaceFeature(WorkspaceFeature::omBasic).displayName() + " feature from " +
                                          std::to_string(workspaces->size()) + " total");
  }
  const Timestamp now = currentTime();
  return User(userId ? *userId : id.value_or(""), displayName(), email, username, picture, std::move(ws), now, now);
}

Json UserInfoDTO::toJSON() const {
  Json j = Json::object();
  put(j, "user_id", userId);
  put(j, "id", id);
  put(j, "email", email);
  put(j, "name", name);
  put(j, "picture", picture);
  put(j, "first_name", firstName);
  put(j, "last_name", lastName);
  put(j, "username", username);
  put(j, "phone", phone);
  if (workspaces) {
    Json list = Json::array();
    for (const auto& w : *workspaces) list.push_back(w.toJSON());
    j["workspaces"] = std::move(list);
  }
  return j;
}

UserInfoDTO UserInfoDTO::fromJSON(const Json& j) {
  if (!j.is_object()) bad("profile is not an object");
  UserInfoDTO d;
  d.userId = optText(j, "user_id");
  d.id = optText(j, "id");
  d.email = optText(j, "email");
  d.name = optText(j, "name");
  d.picture = optText(j, "picture");
  d.firstName = optText(j, "first_name");
  d.lastName = optText(j, "last_name");
  d.username = optText(j, "username");
  d.phone = optText(j, "phone");
  if (auto it = j.find("workspaces"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) bad("\"workspaces\" is not a list");
    std::vector<WorkspaceDTO> list;
    for (const auto& w : *it) list.push_back(WorkspaceDTO::fromJSON(w));
    d.workspaces = std::move(list);
  }
  return d;
}

std::optional<UserInfoDTO> UserInfoResponse::user() const {
  if (!data || data->empty()) return std::nullopt;
  return data->front();
}

Json UserInfoResponse::toJSON() const {
  Json j = {{"status", status}, {"message", message}};
  if (data) {
    Json list = Json::array();
    for (const auto& d : *data) list.push_back(d.toJSON());
    j["data"] = std::move(list);
  }
  put(j, "error_code", errorCode);
  return j;
}

UserInfoResponse UserInfoResponse::fromJSON(const Json& j) {
  if (!j.is_object()) bad("response is not an object");
  UserInfoResponse r;
  r.status = needText(j, "status");
  r.message = needText(j, "message");
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) bad("\"data\" is not a list");
    std::vector<UserInfoDTO> list;
    for (const auto& d : *it) list.push_back(UserInfoDTO::fromJSON(d));
    r.data = std::move(list);
  }
  r.errorCode = optText(j, "error_code");
  return r;
}

// MARK: - Token claims

Timestamp UserInfoJWTDTO::currentTimeForClaims() { return currentTime(); }

namespace {
Timestamp fromUnixSeconds(double s) {
  return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::duration<double>(s)));
}
}  // namespace

Timestamp UserInfoJWTDTO::expirationDate() const { return fromUnixSeconds(exp); }
Timestamp UserInfoJWTDTO::issuedAtDate() const { return fromUnixSeconds(iat); }
bool UserInfoJWTDTO::isExpired(Timestamp now) const { return now > expirationDate(); }
double UserInfoJWTDTO::timeUntilExpiration(Timestamp now) const {
  return std::max(0.0, std::chrono::duration<double>(expirationDate() - now).count());
}
bool UserInfoJWTDTO::isValidAccessToken(Timestamp now) const { return type == "token" && !isExpired(now); }

std::vector<std::string> UserInfoJWTDTO::scopes() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= scope.size()) {
    const auto end = scope.find(' ', start);
    const std::string piece = scope.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) out.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool UserInfoJWTDTO::hasScope(const std::string& s) const {
  const auto all = scopes();
  return std::find(all.begin(), all.end(), s) != all.end();
}

User UserInfoJWTDTO::toUser(std::vector<Workspace> workspaces) const {
  const Timestamp now = currentTime();
  return User(sub, sub, std::nullopt, std::nullopt, std::nullopt, std::move(workspaces), now, now);
}

Json UserInfoJWTDTO::toJSON() const {
  return {{"iss", iss}, {"sub", sub}, {"aud", aud},           {"exp", exp},     {"iat", iat},
          {"jti", jti}, {"client_id", clientId}, {"scope", scope}, {"type", type}, {"sid", sid}};
}

UserInfoJWTDTO UserInfoJWTDTO::fromJSON(const Json& j) {
  if (!j.is_object()) bad("claims are not an object");
  UserInfoJWTDTO c;
  c.iss = needText(j, "iss");
  c.sub = needText(j, "sub");
  auto aud = j.find("aud");
  if (aud == j.end() || !aud->is_array()) bad("\"aud\" is missing or not a list");
  for (const auto& a : *aud) {
    if (!a.is_string()) bad("\"aud\" holds a value that is not text");
    c.aud.push_back(a.get<std::string>());
  }
  c.exp = needSeconds(j, "exp");
  c.iat = needSeconds(j, "iat");
  c.jti = needText(j, "jti");
  c.clientId = needText(j, "client_id");
  c.scope = needText(j, "scope");
  c.type = needText(j, "type");
  c.sid = needText(j, "sid");
  return c;
}

std::optional<UserInfoJWTDTO> UserInfoJWTDTO::fromDictionary(const Json& dictionary) {
  try {
    return fromJSON(dictionary);
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::user, std::string("❌ Failed to parse UserInfoJWTDTO from dictionary: ") + e.what());
    return std::nullopt;
  }
}

std::optional<UserInfoJWTDTO> UserInfoJWTDTO::fromJSONData(const std::vector<std::uint8_t>& data) {
  try {
    return fromJSON(Json::parse(data.begin(), data.end()));
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::user, std::string("❌ Failed to parse UserInfoJWTDTO from JSON data: ") + e.what());
    return std::nullopt;
  }
}

std::optional<UserInfoJWTDTO> UserInfoJWTDTO::fromJSONString(const std::string& text) {
  return fromJSONData(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace ob::features
