#include "OBFeatures/User/UserKeys.h"

#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::features {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

[[noreturn]] void bad(const std::string& key, const char* what) {
  throw std::invalid_argument("\"" + key + "\" is " + what);
}
std::optional<std::string> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(key, "not text");
  return it->get<std::string>();
}
std::string needText(const Json& j, const char* key) {
  auto v = optText(j, key);
  if (!v) bad(key, "missing");
  return *v;
}
std::optional<std::int64_t> optInt(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) bad(key, "not an integer");
  return it->get<std::int64_t>();
}
template <class T, class F>
std::optional<std::vector<T>> optList(const Json& j, const char* key, F decode) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) bad(key, "not a list");
  std::vector<T> out;
  for (const auto& e : *it) out.push_back(decode(e));
  return out;
}
void requireObject(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
}
template <class J>
void put(J& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

}  // namespace

OJson UserKeyQueryRequest::toJSON() const {
  OJson f = OJson::object();
  put(f, "user_id", filter.user_id);
  put(f, "status", filter.status);
  OJson s = OJson::object();
  if (sort.created_time) s["created_time"] = *sort.created_time;
  OJson j;
  j["filter"] = f;
  j["offset"] = offset;
  j["limit"] = limit;
  j["options"] = OJson::object();
  j["sort"] = s;
  return j;
}

APIResponseStatus UserKeyData::status() const {
  return APIResponseStatus::fromRaw(statusRaw).value_or(APIResponseStatus::notFound);
}

std::optional<Timestamp> UserKeyData::creationDate() const {
  if (!createdTime) return std::nullopt;
  return parseIso8601Fractional(*createdTime);
}

OJson UserKeyData::toJSON() const {
  OJson j = OJson::object();
  put(j, "id", id);
  j["device_id"] = deviceId;
  j["public_key"] = publicKey;
  put(j, "key_version", publicKeyVersion);
  put(j, "signing_public_key", signingPublicKey);
  j["status"] = statusRaw;
  put(j, "created_time", createdTime);
  put(j, "user_id", userId);
  put(j, "organization_id", organizationId);
  put(j, "workspace_id", workspaceId);
  return j;
}

UserKeyData UserKeyData::fromJSON(const Json& j) {
  requireObject(j);
  UserKeyData d;
  d.id = optText(j, "id");
  d.deviceId = needText(j, "device_id");
  d.publicKey = needText(j, "public_key");
  d.publicKeyVersion = optText(j, "key_version");
  d.signingPublicKey = optText(j, "signing_public_key");
  d.statusRaw = needText(j, "status");
  d.createdTime = optText(j, "created_time");
  d.userId = optText(j, "user_id");
  d.organizationId = optText(j, "organization_id");
  d.workspaceId = optText(j, "workspace_id");
  return d;
}

bool UserKeyQueryResponse::isSuccess() const {
  auto s = APIResponseStatus::fromRaw(status);
  return s && s->isActive();
}

UserKeyQueryResponse UserKeyQueryResponse::fromJSON(const Json& j) {
  requireObject(j);
  UserKeyQueryResponse r;
  r.status = needText(j, "status");
  r.message = needText(j, "message");
  r.data = optList<UserKeyData>(j, "data", [](const Json& e) { return UserKeyData::fromJSON(e); });
  r.total = optInt(j, "total");
  return r;
}

OJson UserKeySubmissionRequest::toJSON() const {
  OJson j;
  j["device_id"] = deviceId;
  j["public_key"] = publicKey;
  j["encap_algorithm"] = encapAlgorithm;
  j["key_version"] = publicKeyVersion;
  j["signing_public_key"] = signingPublicKey;
  j["status"] = status;
  return j;
}

UserKeySubmissionResponse UserKeySubmissionResponse::fromJSON(const Json& j) {
  requireObject(j);
  return {needText(j, "status"), needText(j, "message"), optText(j, "error_code")};
}

// MARK: - Search

bool UserKeySearchDTO::hasConsistentKeyVersion() const {
  if (publicKey.empty()) return false;
  const auto digest = security::OBSecurity::shared().getHashed(publicKey);
  return digest && *digest == keyVersion;
}

std::shared_ptr<const UserKeySearchDomain> UserKeySearchDTO::toDomain() const {
  auto d = std::make_shared<UserKeySearchDomain>();
  d->id = id;
  d->userId = userId;
  d->email = email;
  d->organizationId = organizationId;
  d->deviceId = deviceId;
  d->publicKey = publicKey;
  d->version = keyVersion;
  d->signingPublicKey = signingPublicKey;
  d->status = status;
  if (createdTime) d->createdTime = parseIso8601Fractional(*createdTime);
  return d;
}

User UserKeySearchDTO::toUser() const {
  const auto at = email.find('@');
  const std::string name = at == std::string::npos ? email : email.substr(0, at);
  Timestamp when = currentTime();
  if (createdTime)
    if (auto t = parseIso8601Seconds(*createdTime)) when = *t;
  return User(userId, name, email, std::nullopt, std::nullopt, {}, when, when);
}

OJson UserKeySearchDTO::toJSON() const {
  OJson j;
  j["id"] = id;
  j["user_id"] = userId;
  j["email"] = email;
  j["organization_id"] = organizationId;
  j["device_id"] = deviceId;
  j["public_key"] = publicKey;
  j["key_version"] = keyVersion;
  put(j, "signing_public_key", signingPublicKey);
  put(j, "status", status);
  put(j, "created_time", createdTime);
  return j;
}

UserKeySearchDTO UserKeySearchDTO::fromJSON(const Json& j) {
  requireObject(j);
  UserKeySearchDTO d;
  d.id = needText(j, "id");
  d.userId = needText(j, "user_id");
  d.email = needText(j, "email");
  d.organizationId = needText(j, "organization_id");
  d.deviceId = needText(j, "device_id");
  d.publicKey = needText(j, "public_key");
  d.keyVersion = needText(j, "key_version");
  d.signingPublicKey = optText(j, "signing_public_key");
  d.status = optText(j, "status");
  d.createdTime = optText(j, "created_time");
  return d;
}

UserKeySearchResponse UserKeySearchResponse::fromJSON(const Json& j) {
  requireObject(j);
  UserKeySearchResponse r;
  r.status = needText(j, "status");
  r.message = needText(j, "message");
  r.data = optList<UserKeySearchDTO>(j, "data", [](const Json& e) { return UserKeySearchDTO::fromJSON(e); });
  r.total = optInt(j, "total");
  return r;
}

}  // namespace ob::features

std::size_t std::hash<ob::features::UserKeySearchDomain>::operator()(
    const ob::features::UserKeySearchDomain& d) const noexcept {
  std::size_t h = 0;
  const auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const std::string* s : {&d.id, &d.userId, &d.email, &d.organizationId, &d.deviceId, &d.publicKey, &d.version})
    mix(std::hash<std::string>()(*s));
  for (const auto* o : {&d.signingPublicKey, &d.status}) mix(o->has_value() ? std::hash<std::string>()(**o) : 0);
  mix(d.createdTime ? std::hash<long long>()(d.createdTime->time_since_epoch().count()) : 0);
  return h;
}
