#include "OBFeatures/User/ShareRecipientRecord.h"

#include <algorithm>
#include <mutex>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::features {

using Json = nlohmann::json;

std::optional<ShareRecipientPinStatus> ShareRecipientPinStatus::fromRaw(std::string_view raw) {
  if (raw == "TRUST") return trust;
  if (raw == "TRUST_TMP") return trustTmp;
  return std::nullopt;
}

ShareRecipientRecord::ShareRecipientRecord(std::string workspaceId_, std::string userId_, std::string email_,
                                           Timestamp lastSharedTime_, std::optional<std::string> keyVersion_,
                                           std::optional<std::string> signingPublicKey_,
                                           std::optional<Timestamp> pinnedTime_,
                                           std::optional<ShareRecipientPinStatus> status_)
    : id(makeId(workspaceId_, userId_)),
      workspaceId(std::move(workspaceId_)),
      userId(std::move(userId_)),
      email(std::move(email_)),
      lastSharedTime(lastSharedTime_),
      keyVersion(std::move(keyVersion_)),
      signingPublicKey(std::move(signingPublicKey_)),
      pinnedTime(pinnedTime_),
      status(status_) {}

std::optional<Bytes> ShareRecipientRecord::signingPublicKeyData() const {
  if (!signingPublicKey) return std::nullopt;
  return bytesFromHexString(*signingPublicKey);
}

namespace {
std::mutex gProviderLock;
std::function<std::string()>& provider() {
  static std::function<std::string()> p;
  return p;
}
}  // namespace

std::string ShareRecipientRecord::currentWorkspaceId() {
  std::function<std::string()> p;
  {
    std::lock_guard g(gProviderLock);
    p = provider();
  }
  return p ? p() : std::string();
}

void ShareRecipientRecord::setCurrentWorkspaceIdProvider(std::function<std::string()> p) {
  std::lock_guard g(gProviderLock);
  provider() = std::move(p);
}

Json ShareRecipientRecord::toJSON() const {
  Json j = {{"id", id},
            {"workspaceId", workspaceId},
            {"userId", userId},
            {"email", email},
            {"lastSharedTime", timestampJSON(lastSharedTime)}};
  if (keyVersion) j["keyVersion"] = *keyVersion;
  if (signingPublicKey) j["signingPublicKey"] = *signingPublicKey;
  if (pinnedTime) j["pinnedTime"] = timestampJSON(*pinnedTime);
  if (status) j["status"] = std::string(status->rawValue());
  return j;
}

ShareRecipientRecord ShareRecipientRecord::fromJSON(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
  const auto text = [&](const char* key, bool required) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      if (required) throw std::invalid_argument(std::string("missing \"") + key + "\"");
      return std::nullopt;
    }
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not text");
    return it->get<std::string>();
  };
  std::optional<ShareRecipientPinStatus> status;
  if (auto s = text("status", false)) {
    status = ShareRecipientPinStatus::fromRaw(*s);
    if (!status) throw std::invalid_argument("unknown pin status");
  }
  std::optional<Timestamp> pinned;
  if (auto it = j.find("pinnedTime"); it != j.end() && !it->is_null()) pinned = timestampFromJSON(*it);
  auto last = j.find("lastSharedTime");
  if (last == j.end()) throw std::invalid_argument("missing \"lastSharedTime\"");
  ShareRecipientRecord r(*text("workspaceId", true), *text("userId", true), *text("email", true),
                         timestampFromJSON(*last), text("keyVersion", false), text("signingPublicKey", false), pinned,
                         status);
  r.id = *text("id", true);  // the coded id is kept as it is
  return r;
}

std::vector<std::string> ShareRecipientRecord::tableSchema() {
  return {"id TEXT PRIMARY KEY",     "workspace_id TEXT NOT NULL", "user_id TEXT NOT NULL",
          "email TEXT NOT NULL",     "last_shared_time TEXT NOT NULL", "key_version TEXT",
          "signing_public_key TEXT", "pinned_time TEXT",           "status TEXT"};
}

DatabaseValues ShareRecipientRecord::toDatabaseValues() const {
  const auto opt = [](const std::optional<std::string>& v) { return v ? DatabaseValue(*v) : DatabaseValue(); };
  return {{"id", id},
          {"workspace_id", workspaceId},
          {"user_id", userId},
          {"email", email},
          {"last_shared_time", iso8601Seconds(lastSharedTime)},
          {"key_version", opt(keyVersion)},
          {"signing_public_key", opt(signingPublicKey)},
          {"pinned_time", pinnedTime ? DatabaseValue(iso8601Seconds(*pinnedTime)) : DatabaseValue()},
          {"status", status ? DatabaseValue(std::string(status->rawValue())) : DatabaseValue()}};
}

ShareRecipientRecord ShareRecipientRecord::fromDatabaseRow(const DatabaseRow& row) {
  const auto text = [&](const char* c) -> const std::string* {
    auto it = row.find(c);
    return it == row.end() ? nullptr : it->second.text();
  };
  const std::string* ws = text("workspace_id");
  const std::string* user = text("user_id");
  const std::string* email = text("email");
  const std::string* last = text("last_shared_time");
  if (!ws || !user || !email || !last) throw SQLCipherError(SQLCipherError::Code::invalidData);
  // An unreadable share time sorts as the oldest rather than failing the row.
  // (The year 1 is before what a Timestamp holds; 1700 is the oldest round year it does.)
  const Timestamp distantPast = parseIso8601Seconds("1700-01-01T00:00:00Z").value_or(Timestamp{});
  std::optional<Timestamp> pinned;
  if (const std::string* p = text("pinned_time")) pinned = parseIso8601Seconds(*p);
  std::optional<ShareRecipientPinStatus> status;
  if (const std::string* s = text("status")) status = ShareRecipientPinStatus::fromRaw(*s);
  const auto opt = [&](const char* c) -> std::optional<std::string> {
    if (const std::string* t = text(c)) return *t;
    return std::nullopt;
  };
  return ShareRecipientRecord(*ws, *user, *email, parseIso8601Seconds(*last).value_or(distantPast), opt("key_version"),
                              opt("signing_public_key"), pinned, status);
}

void ShareRecipientRecord::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  std::vector<std::string> present;
  for (const auto& r : repository.executeRawSQL("PRAGMA table_info(shared_recipients)")) {
    auto it = r.find("name");
    if (it != r.end() && it->second.text()) present.push_back(*it->second.text());
  }
  for (const char* column : {"key_version", "signing_public_key", "pinned_time", "status"}) {
    if (std::find(present.begin(), present.end(), column) != present.end()) continue;
    repository.executeSQL(std::string("ALTER TABLE shared_recipients ADD COLUMN ") + column + " TEXT");
    OB_LOG_INFO(AppLogCategory::database, std::string("✅ Added '") + column + "' column to shared_recipients table");
  }
}

}  // namespace ob::features
