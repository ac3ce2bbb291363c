#include "OBStorage/Database/Records/UserPublicKey.h"

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

UserPublicKey::UserPublicKey(std::optional<std::string> id_, std::string userId_, std::string publicKey_,
                             std::string version_, Timestamp createdTime_, Timestamp lastUpdatedTime_,
                             std::optional<std::int64_t> createdByAccountId_)
    : id(id_ ? std::move(*id_) : userId_ + "-" + version_),
      userId(std::move(userId_)),
      publicKey(std::move(publicKey_)),
      version(std::move(version_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      createdByAccountId(createdByAccountId_) {}

double UserPublicKey::createdTimeInterval() const {
  return std::chrono::duration<double>(createdTime.time_since_epoch()).count();
}

std::vector<std::string> UserPublicKey::tableSchema() {
  return {"id TEXT PRIMARY KEY",         "user_id TEXT NOT NULL",           "public_key TEXT NOT NULL",
          "version TEXT NOT NULL",       "created_time TEXT NOT NULL",      "last_updated_time TEXT NOT NULL",
          "created_by_account_id INTEGER", "UNIQUE(user_id, version)"};
}

DatabaseValues UserPublicKey::toDatabaseValues() const {
  return {{"id", id},
          {"user_id", userId},
          {"public_key", publicKey},
          {"version", version},
          {"created_time", iso8601String(createdTime)},
          {"last_updated_time", iso8601String(lastUpdatedTime)},
          {"created_by_account_id", createdByAccountId}};
}

UserPublicKey UserPublicKey::fromDatabaseRow(const DatabaseRow& row) {
  const std::string* id = rowText(row, "id");
  const std::string* user = rowText(row, "user_id");
  const std::string* key = rowText(row, "public_key");
  const std::string* version = rowText(row, "version");
  const std::string* created = rowText(row, "created_time");
  const std::string* updated = rowText(row, "last_updated_time");
  if (!id || !user || !key || !version || !created || !updated) throw SQLCipherError(SQLCipherError::Code::invalidData);
  auto c = parseISO8601(*created);
  auto u = parseISO8601(*updated);
  if (!c || !u) throw SQLCipherError(SQLCipherError::Code::invalidData);
  return UserPublicKey(*id, *user, *key, *version, *c, *u, rowInteger(row, "created_by_account_id"));
}

void to_json(nlohmann::ordered_json& j, const UserPublicKey& k) {
  j = nlohmann::ordered_json{{"id", k.id},
                     {"userId", k.userId},
                     {"publicKey", k.publicKey},
                     {"version", k.version},
                     {"createdTime", timestampJSON(k.createdTime)},
                     {"lastUpdatedTime", timestampJSON(k.lastUpdatedTime)}};
  putOptional(j, "createdByAccountId", k.createdByAccountId);
}

void from_json(const nlohmann::ordered_json& j, UserPublicKey& k) {
  k = UserPublicKey(j.at("id").get<std::string>(), j.at("userId").get<std::string>(),
                    j.at("publicKey").get<std::string>(), j.at("version").get<std::string>(),
                    timestampFromJSON(j.at("createdTime")), timestampFromJSON(j.at("lastUpdatedTime")),
                    getOptional<std::int64_t>(j, "createdByAccountId"));
}

}  // namespace ob
