#include "devserver/Store/Users.h"

#include "devserver/Server/App.h"
#include "devserver/Support/Crypto.h"

#include <fstream>
#include <sstream>

namespace ob::devserver {

std::string stableId(const std::string& text) { return sha256Hex(text).substr(0, 24); }

std::string newId() {
  for (;;) {
    std::string id = randomHex(12);
    if (id != std::string(24, '0')) return id;
  }
}

std::vector<SeedUser> defaultSeedUsers() {
  return {
      {"alice@example.test", "Alice Example", {{"Alice Team", "Example Org"}, {"Alice Lab", "Example Org"}}},
      {"bob@example.test", "Bob Example", {{"Alice Team", "Example Org"}}},
  };
}

std::vector<SeedUser> loadSeedUsers(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the seed users file");
  std::stringstream text;
  text << in.rdbuf();
  json list = json::parse(text.str(), nullptr, false);
  if (!list.is_array()) throw std::runtime_error("the seed users file must hold a JSON list");
  std::vector<SeedUser> users;
  for (const auto& item : list) {
    if (!item.is_object() || !item["email"].is_string()) throw std::runtime_error("a seed user needs an e-mail");
    SeedUser user{item["email"], item.value("name", item["email"].get<std::string>()), {}};
    if (item.contains("workspaces") && item["workspaces"].is_array()) {
      for (const auto& ws : item["workspaces"]) {
        if (!ws.is_object() || !ws["name"].is_string()) throw std::runtime_error("a seed workspace needs a name");
        user.workspaces.emplace_back(ws["name"], ws.value("organization", "Default Org"));
      }
    }
    if (user.workspaces.empty()) user.workspaces.emplace_back(user.name + " Workspace", user.name + " Org");
    users.push_back(std::move(user));
  }
  return users;
}

namespace {

void insertUser(Connection& c, int64_t now, const SeedUser& user) {
  const std::string userId = stableId("user:" + user.email);
  std::string first = user.name, last;
  if (auto sp = user.name.find(' '); sp != std::string::npos) {
    first = user.name.substr(0, sp);
    last = user.name.substr(sp + 1);
  }
  c.prepare("INSERT OR IGNORE INTO users (id, email, name, first_name, last_name, created_ms) VALUES (?,?,?,?,?,?)")
      .bindAll(userId, user.email, user.name, first, last, now)
      .run();
  int position = 0;
  for (const auto& [wsName, orgName] : user.workspaces) {
    const std::string orgId = stableId("org:" + orgName);
    const std::string wsId = stableId("ws:" + orgName + "/" + wsName);
    std::string code;
    for (char ch : wsName) code.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '-');
    c.prepare("INSERT OR IGNORE INTO workspaces (id, code, organization_id, name) VALUES (?,?,?,?)")
        .bindAll(wsId, code, orgId, wsName)
        .run();
    c.prepare("INSERT OR IGNORE INTO memberships (user_id, workspace_id, position) VALUES (?,?,?)")
        .bindAll(userId, wsId, position++)
        .run();
  }
}

}  // namespace

void seedUsers(App& app, const std::vector<SeedUser>& users) {
  const int64_t now = app.clock.nowMs();
  app.db.write([&](Connection& c) {
    for (const auto& user : users) insertUser(c, now, user);
  });
}

std::string signInByEmail(App& app, const std::string& email) {
  const int64_t now = app.clock.nowMs();
  return app.db.write([&](Connection& c) {
    auto st = c.prepare("SELECT id FROM users WHERE email = ?");
    st.bind(1, email);
    if (st.step()) return st.text(0);
    std::string name = email.substr(0, email.find('@'));
    insertUser(c, now, SeedUser{email, name, {{name + " Workspace", email + " Org"}}});
    return stableId("user:" + email);
  });
}

std::optional<std::string> firstUserEmail(App& app) {
  return app.db.read([&](Connection& c) -> std::optional<std::string> {
    auto st = c.prepare("SELECT email FROM users ORDER BY created_ms, rowid LIMIT 1");
    if (!st.step()) return std::nullopt;
    return st.text(0);
  });
}

std::vector<std::pair<std::string, std::string>> listUsers(App& app) {
  return app.db.read([&](Connection& c) {
    std::vector<std::pair<std::string, std::string>> out;
    auto st = c.prepare("SELECT email, name FROM users ORDER BY created_ms, rowid");
    while (st.step()) out.emplace_back(st.text(0), st.text(1));
    return out;
  });
}

ojson userProfile(App& app, const std::string& userId) {
  return app.db.read([&](Connection& c) {
    auto st = c.prepare("SELECT id, email, name, first_name, last_name FROM users WHERE id = ?");
    st.bind(1, userId);
    if (!st.step()) throw ApiError(401, "UNAUTHORIZED", "Unknown user");
    ojson user;
    user["user_id"] = st.text(0);
    user["id"] = st.text(0);
    user["email"] = st.text(1);
    user["name"] = st.text(2);
    user["first_name"] = st.text(3);
    user["last_name"] = st.text(4);
    user["username"] = st.text(1);
    ojson workspaces = ojson::array();
    auto ws = c.prepare("SELECT w.id, w.code, w.organization_id, w.status, w.name FROM memberships m "
                        "JOIN workspaces w ON w.id = m.workspace_id WHERE m.user_id = ? ORDER BY m.position");
    ws.bind(1, userId);
    while (ws.step()) {
      ojson w;
      w["workspace_id"] = ws.text(0);
      w["workspace_code"] = ws.text(1);
      w["organization_id"] = ws.text(2);
      w["status"] = ws.text(3);
      w["name"] = ws.text(4);
      w["features"] = ojson::array({kBasicFeature});
      workspaces.push_back(std::move(w));
    }
    user["workspaces"] = std::move(workspaces);
    return user;
  });
}

}  // namespace ob::devserver
