#include "OBFeatures/User/UserPin.h"

#include <openssl/crypto.h>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::features {

using Json = nlohmann::json;

std::optional<std::string> pinDigest(const std::string& pin) {
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
  auto digest = security::OBSecurity::shared().getHashed(bytes);
  if (!digest || digest->size() != 32) return std::nullopt;
  return hexEncodedString(*digest);
}

namespace {

const std::string* text(const DatabaseRow& row, const char* c) {
  auto it = row.find(c);
  return it == row.end() ? nullptr : it->second.text();
}
Timestamp requiredDate(const DatabaseRow& row, const char* c) {
  const std::string* t = text(row, c);
  auto d = t ? parseIso8601Seconds(*t) : std::nullopt;
  if (!d) throw SQLCipherError(SQLCipherError::Code::invalidData);
  return *d;
}
const std::string& requiredText(const DatabaseRow& row, const char* c) {
  const std::string* t = text(row, c);
  if (!t) throw SQLCipherError(SQLCipherError::Code::invalidData);
  return *t;
}
std::optional<std::int64_t> optionalInteger(const DatabaseRow& row, const char* c) {
  auto it = row.find(c);
  if (it == row.end()) return std::nullopt;
  if (const std::int64_t* i = it->second.integer()) return *i;
  return std::nullopt;
}

// Characters as the user sees them (grapheme clusters), not bytes.
std::int32_t characterCount(const std::string& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return u.countChar32();
  it->setText(u);
  std::int32_t n = 0;
  for (it->first(); it->next() != icu::BreakIterator::DONE;) ++n;
  return n;
}

[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument(why); }
std::string needText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) bad(std::string("\"") + key + "\" is missing or not text");
  return it->get<std::string>();
}
Timestamp needDate(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) bad(std::string("missing \"") + key + "\"");
  return timestampFromJSON(*it);
}

}  // namespace

UserPin::UserPin(std::string id_, std::string userId_, std::string pin_, Timestamp createdTime_,
                 Timestamp lastUpdatedTime_, std::optional<std::int64_t> createdByAccountId_)
    : id(std::move(id_)),
      userId(std::move(userId_)),
      pin(std::move(pin_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      createdByAccountId(createdByAccountId_) {}

UserPin UserPin::create(const std::string& userId, const std::string& pin) {
  auto digest = pinDigest(pin);
  if (!digest) throw std::runtime_error("Could not compute the PIN digest");
  const Timestamp now = currentTime();
  return UserPin("pin_" + userId, userId, *digest, now, now);
}

UserPin UserPin::updated(const std::string& newPin) const {
  UserPin p = *this;
  p.pin = newPin;
  p.lastUpdatedTime = currentTime();
  return p;
}

bool UserPin::verifyPin(const std::string& candidate) const {
  const auto digest = pinDigest(candidate);
  if (!digest || digest->size() != pin.size()) return false;
  return CRYPTO_memcmp(digest->data(), pin.data(), pin.size()) == 0;
}

Json UserPin::toJSON() const {
  Json j = {{"id", id}, {"userId", userId}, {"pin", pin}, {"createdTime", timestampJSON(createdTime)},
            {"lastUpdatedTime", timestampJSON(lastUpdatedTime)}};
  if (createdByAccountId) j["createdByAccountId"] = *createdByAccountId;
  return j;
}

UserPin UserPin::fromJSON(const Json& j) {
  if (!j.is_object()) bad("not an object");
  UserPin p(needText(j, "id"), needText(j, "userId"), needText(j, "pin"), needDate(j, "createdTime"),
            needDate(j, "lastUpdatedTime"));
  if (auto it = j.find("createdByAccountId"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) bad("\"createdByAccountId\" is not an integer");
    p.createdByAccountId = it->get<std::int64_t>();
  }
  return p;
}

std::vector<std::string> UserPin::tableSchema() {
  return {"id TEXT PRIMARY KEY",         "user_id TEXT NOT NULL",           "pin TEXT NOT NULL",
          "created_time TEXT NOT NULL",  "last_updated_time TEXT NOT NULL", "created_by_account_id INTEGER"};
}

DatabaseValues UserPin::toDatabaseValues() const {
  return {{"id", id},
          {"user_id", userId},
          {"pin", pin},
          {"created_time", iso8601Seconds(createdTime)},
          {"last_updated_time", iso8601Seconds(lastUpdatedTime)},
          {"created_by_account_id", createdByAccountId ? DatabaseValue(*createdByAccountId) : DatabaseValue()}};
}

UserPin UserPin::fromDatabaseRow(const DatabaseRow& row) {
  const std::string& i = requiredText(row, "id");
  const std::string& u = requiredText(row, "user_id");
  const std::string& p = requiredText(row, "pin");
  const Timestamp created = requiredDate(row, "created_time");
  const Timestamp updated = requiredDate(row, "last_updated_time");
  return UserPin(i, u, p, created, updated, optionalInteger(row, "created_by_account_id"));
}

void UserPin::migrateToHashedPin(SQLCipherRepositoryProtocol& repository) {
  const AppLogCategory category(AppLogCategory::database);
  OB_LOG_INFO(category, "🔄 [Migration] Starting PIN migration to hashed format");
  int converted = 0;
  try {
    for (const UserPin& row : repository.getAll<UserPin>()) {
      const std::int32_t length = characterCount(row.pin);
      if (length < 1 || length > 4) continue;
      OB_LOG_INFO(category, "🔄 [Migration] Found plain PIN for user: " + row.userId +
                                ", length: " + std::to_string(length));
      auto digest = pinDigest(row.pin);
      if (!digest) throw std::runtime_error("Could not compute the PIN digest");
      UserPin replacement = row.updated(*digest);
      repository.update(replacement);
      OB_LOG_INFO(category, "✅ [Migration] Hashed PIN for user: " + row.userId);
      ++converted;
    }
  } catch (const std::exception& e) {
    std::string description = e.what();
    if (auto* s = dynamic_cast<const SQLCipherError*>(&e)) description = s->localizedDescription();
    OB_LOG_INFO(category, "⚠️ [Migration] Error during PIN migration: " + description);
    throw;
  }
  OB_LOG_INFO(category, "✅ [Migration] PIN migration complete - " + std::to_string(converted) + " records updated");
}

// MARK: - Preference

UserPreference UserPreference::updated(std::optional<std::string> workspace) const {
  return UserPreference{id, std::move(workspace), currentTime()};
}

Json UserPreference::toJSON() const {
  Json j = {{"id", id}};
  if (defaultWorkspaceId) j["defaultWorkspaceId"] = *defaultWorkspaceId;
  j["lastUpdatedTime"] = timestampJSON(lastUpdatedTime);
  return j;
}

UserPreference UserPreference::fromJSON(const Json& j) {
  if (!j.is_object()) bad("not an object");
  std::optional<std::string> ws;
  if (auto it = j.find("defaultWorkspaceId"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) bad("\"defaultWorkspaceId\" is not text");
    ws = it->get<std::string>();
  }
  return UserPreference{needText(j, "id"), ws, needDate(j, "lastUpdatedTime")};
}

std::vector<std::string> UserPreference::tableSchema() {
  return {"id TEXT PRIMARY KEY", "default_workspace_id TEXT", "last_updated_time TEXT NOT NULL"};
}

DatabaseValues UserPreference::toDatabaseValues() const {
  return {{"id", id},
          {"default_workspace_id", defaultWorkspaceId ? DatabaseValue(*defaultWorkspaceId) : DatabaseValue()},
          {"last_updated_time", iso8601Seconds(lastUpdatedTime)}};
}

UserPreference UserPreference::fromDatabaseRow(const DatabaseRow& row) {
  const std::string& i = requiredText(row, "id");
  const Timestamp updated = requiredDate(row, "last_updated_time");
  std::optional<std::string> ws;
  if (const std::string* w = text(row, "default_workspace_id")) ws = *w;
  return UserPreference{i, ws, updated};
}

}  // namespace ob::features
