#include "OBFeatures/User/User.h"

#include <algorithm>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::features {

using Json = nlohmann::json;

User::User(std::string id_, std::string name_, std::optional<std::string> email_,
           std::optional<std::string> username_, std::optional<std::string> picture_,
           std::vector<Workspace> workspaces_, Timestamp createdTime_, Timestamp lastUpdatedTime_,
           std::optional<std::string> lastPanicTime_)
    : id(std::move(id_)),
      name(std::move(name_)),
      email(std::move(email_)),
      username(std::move(username_)),
      picture(std::move(picture_)),
      workspaces(std::move(workspaces_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      lastPanicTime(std::move(lastPanicTime_)) {}

std::optional<Workspace> User::primaryWorkspace() const {
  if (workspaces.empty()) return std::nullopt;
  return workspaces.front();
}

std::optional<Timestamp> User::lastPanicDate() const {
  if (!lastPanicTime) return std::nullopt;
  if (auto t = parseIso8601Fractional(*lastPanicTime)) return t;
  return parseIso8601Seconds(*lastPanicTime);
}

std::string User::panicTimeString(Timestamp t) { return iso8601Milliseconds(t); }

User User::updated(std::vector<Workspace> ws) const {
  User u = *this;
  u.workspaces = std::move(ws);
  u.lastUpdatedTime = currentTime();
  u.createdByAccountId.reset();
  return u;
}

User User::dummyUser() {
  const Timestamp now = currentTime();
  return User("user-sample", "Sample User", std::string("sample.user@ombrix.example"), std::string("sample.user"),
              std::nullopt, Workspace::dummyWorkspaces(), now, now);
}

namespace {
[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument("User: " + why); }
std::optional<std::string> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}
std::string needText(const Json& j, const char* key) {
  auto v = optText(j, key);
  if (!v) bad(std::string("missing \"") + key + "\"");
  return *v;
}
Timestamp needDate(const Json& j, const char* key) {
  auto v = optText(j, key);
  auto t = v ? parseIso8601Seconds(*v) : std::nullopt;
  if (!t) bad(std::string("\"") + key + "\" is not a date");
  return *t;
}
}  // namespace

Json User::toJSON() const {
  Json j = {{"id", id}, {"name", name}};
  if (email) j["email"] = *email;
  if (username) j["username"] = *username;
  if (picture) j["picture"] = *picture;
  Json list = Json::array();
  for (const auto& w : workspaces) list.push_back(w.toJSON());
  j["workspaces"] = std::move(list);
  j["createdTime"] = iso8601Seconds(createdTime);
  j["lastUpdatedTime"] = iso8601Seconds(lastUpdatedTime);
  if (createdByAccountId) j["createdByAccountId"] = *createdByAccountId;
  if (lastPanicTime) j["lastPanicTime"] = *lastPanicTime;
  return j;
}

User User::fromJSON(const Json& j) {
  if (!j.is_object()) bad("not an object");
  auto it = j.find("workspaces");
  if (it == j.end() || !it->is_array()) bad("\"workspaces\" is not a list");
  std::vector<Workspace> ws;
  for (const auto& w : *it) ws.push_back(Workspace::fromJSON(w));
  User u(needText(j, "id"), needText(j, "name"), optText(j, "email"), optText(j, "username"), optText(j, "picture"),
         std::move(ws), needDate(j, "createdTime"), needDate(j, "lastUpdatedTime"), optText(j, "lastPanicTime"));
  if (auto a = j.find("createdByAccountId"); a != j.end() && !a->is_null()) {
    if (!a->is_number_integer()) bad("\"createdByAccountId\" is not an integer");
    u.createdByAccountId = a->get<std::int64_t>();
  }
  return u;
}

std::vector<std::string> User::tableSchema() {
  return {"id TEXT PRIMARY KEY", "name TEXT NOT NULL",          "email TEXT",
          "username TEXT",       "picture TEXT",                "workspaces_json TEXT",
          "last_panic_time TEXT", "created_time TEXT NOT NULL", "last_updated_time TEXT NOT NULL"};
}

DatabaseValues User::toDatabaseValues() const {
  const auto opt = [](const std::optional<std::string>& v) { return v ? DatabaseValue(*v) : DatabaseValue(); };
  DatabaseValue workspacesJSON;
  if (!workspaces.empty()) {
    try {
      Json list = Json::array();
      for (const auto& w : workspaces) list.push_back(w.toJSON(true));
      workspacesJSON = DatabaseValue(list.dump());
    } catch (const std::exception& e) {
      // Writing the row without its workspaces would lose them for good: refuse instead.
      OB_LOG_INFO(AppLogCategory::database, std::string("❌ Failed to encode workspaces: ") + e.what());
      throw SQLCipherError(SQLCipherError::Code::invalidData);
    }
  }
  return {{"id", id},
          {"name", name},
          {"email", opt(email)},
          {"username", opt(username)},
          {"picture", opt(picture)},
          {"workspaces_json", workspacesJSON},
          {"last_panic_time", opt(lastPanicTime)},
          {"created_time", iso8601Seconds(createdTime)},
          {"last_updated_time", iso8601Seconds(lastUpdatedTime)}};
}

User User::fromDatabaseRow(const DatabaseRow& row) {
  const auto text = [&](const char* c) -> const std::string* {
    auto it = row.find(c);
    return it == row.end() ? nullptr : it->second.text();
  };
  const auto optional = [&](const char* c) -> std::optional<std::string> {
    if (const std::string* t = text(c)) return *t;
    return std::nullopt;
  };
  const std::string* i = text("id");
  const std::string* n = text("name");
  const std::string* c = text("created_time");
  const std::string* u = text("last_updated_time");
  if (!i || !n || !c || !u) throw SQLCipherError(SQLCipherError::Code::invalidData);
  const auto created = parseIso8601Seconds(*c);
  const auto updated = parseIso8601Seconds(*u);
  if (!created || !updated) throw SQLCipherError(SQLCipherError::Code::invalidData);
  std::vector<Workspace> ws;
  if (const std::string* w = text("workspaces_json")) {
    try {
      const Json list = Json::parse(*w);
      if (!list.is_array()) throw std::invalid_argument("not a list");
      for (const auto& e : list) ws.push_back(Workspace::fromJSON(e, true));
    } catch (const std::exception& e) {
      OB_LOG_INFO(AppLogCategory::database, std::string("❌ Failed to decode workspaces: ") + e.what());
      ws.clear();
    }
  }
  return User(*i, *n, optional("email"), optional("username"), optional("picture"), std::move(ws), *created, *updated,
              optional("last_panic_time"));
}

void User::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  if (!dynamic_cast<LiveSQLCipherRepository*>(&repository)) return;
  runColumnMigration(repository);
}

void User::runColumnMigration(SQLCipherRepositoryProtocol& repository) {
  const AppLogCategory category(AppLogCategory::database);
  try {
    std::vector<std::string> present;
    for (const auto& r : repository.executeRawSQL("PRAGMA table_info(users)")) {
      auto it = r.find("name");
      if (it != r.end() && it->second.text()) present.push_back(*it->second.text());
    }
    const auto has = [&](const char* c) { return std::find(present.begin(), present.end(), c) != present.end(); };
    if (!has("picture")) {
      repository.executeRawSQL("ALTER TABLE users ADD COLUMN picture TEXT");
      OB_LOG_INFO(category, "✅ Added 'picture' column to users table");
    }
    if (!has("last_panic_time")) {
      repository.executeRawSQL("ALTER TABLE users ADD COLUMN last_panic_time TEXT");
      OB_LOG_INFO(category, "✅ Added 'last_panic_time' column to users table");
    }
  } catch (const std::exception& e) {
    std::string description = e.what();
    if (auto* s = dynamic_cast<const SQLCipherError*>(&e)) description = s->localizedDescription();
    OB_LOG_INFO(category, "⚠️ Could not check/add columns to users table: " + description);
  }
}

}  // namespace ob::features
