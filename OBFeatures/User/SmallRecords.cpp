#include "OBFeatures/User/SmallRecords.h"

#include "OBFeatures/User/UserDataErrors.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob::features {

using Json = nlohmann::json;

namespace {
const std::string* text(const DatabaseRow& row, const char* c) {
  auto it = row.find(c);
  return it == row.end() ? nullptr : it->second.text();
}
std::string needText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is missing or not text");
  return it->get<std::string>();
}
}  // namespace

std::optional<VaultIdStatus> VaultIdStatus::fromRaw(std::string_view raw) {
  if (raw == "NEW") return new_;
  if (raw == "USED") return used;
  return std::nullopt;
}

Json VaultIdPool::toJSON() const {
  return {{"id", id}, {"userId", userId}, {"workspaceId", workspaceId}, {"status", std::string(status.rawValue())},
          {"createdTime", iso8601Milliseconds(createdTime)}};
}

VaultIdPool VaultIdPool::fromJSON(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
  auto status = VaultIdStatus::fromRaw(needText(j, "status"));
  if (!status) throw std::invalid_argument("unknown vault id status");
  auto when = j.find("createdTime");
  if (when == j.end()) throw std::invalid_argument("missing \"createdTime\"");
  return {needText(j, "id"), needText(j, "userId"), needText(j, "workspaceId"), *status, timestampFromJSON(*when)};
}

std::vector<std::string> VaultIdPool::tableSchema() {
  return {"id TEXT PRIMARY KEY", "user_id TEXT NOT NULL", "workspace_id TEXT NOT NULL", "status TEXT NOT NULL",
          "created_time TEXT NOT NULL"};
}

DatabaseValues VaultIdPool::toDatabaseValues() const {
  return {{"id", id},
          {"user_id", userId},
          {"workspace_id", workspaceId},
          {"status", std::string(status.rawValue())},
          {"created_time", iso8601Milliseconds(createdTime)}};
}

VaultIdPool VaultIdPool::fromDatabaseRow(const DatabaseRow& row) {
  const std::string* i = text(row, "id");
  const std::string* u = text(row, "user_id");
  const std::string* w = text(row, "workspace_id");
  const std::string* s = text(row, "status");
  const std::string* c = text(row, "created_time");
  if (!i || !u || !w || !s || !c) throw DatabaseError(DatabaseError::Code::invalidData);
  auto status = VaultIdStatus::fromRaw(*s);
  auto created = parseIso8601Fractional(*c);
  if (!status || !created) throw DatabaseError(DatabaseError::Code::invalidData);
  return {*i, *u, *w, *status, *created};
}

UserSyncAnchor UserSyncAnchor::fromJSON(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
  return {needText(j, "id"), needText(j, "lastUpdatedTime")};
}

UserSyncAnchor UserSyncAnchor::fromDatabaseRow(const DatabaseRow& row) {
  const std::string* i = text(row, "id");
  const std::string* t = text(row, "last_updated_time");
  if (!i || !t) throw SQLCipherError(SQLCipherError::Code::invalidData);
  return {*i, *t};
}

Json RecoveryKeyRequestResponse::toJSON() const {
  Json j = {{"status", status}, {"message", message}};
  if (errorCode) j["error_code"] = *errorCode;
  return j;
}

RecoveryKeyRequestResponse RecoveryKeyRequestResponse::fromJSON(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
  RecoveryKeyRequestResponse r{needText(j, "status"), needText(j, "message"), std::nullopt};
  if (auto it = j.find("error_code"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("\"error_code\" is not text");
    r.errorCode = it->get<std::string>();
  }
  return r;
}

std::optional<std::string> SelfResetUserKeyResult::errorCodeOf(const std::optional<RecoveryKeyRequestResponse>& reply,
                                                               const std::optional<std::string>& failedBody) {
  if (reply && reply->errorCode) return reply->errorCode;
  if (failedBody) {
    const Json body = Json::parse(*failedBody, nullptr, false);
    if (body.is_object()) {
      auto it = body.find("error_code");
      if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::nullopt;
}

std::string SelfResetUserKeyResult::messageKey(const std::optional<std::string>& code) {
  if (code == "SELF_RESET_COOLDOWN") return "login.self_reset.error.cooldown";
  if (code == "STEP_UP_TOKEN_STALE" || code == "STEP_UP_TOKEN_USED") return "login.self_reset.error.verification_expired";
  return "login.self_reset.error.generic";
}

}  // namespace ob::features
