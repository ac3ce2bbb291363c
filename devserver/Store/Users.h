#pragma once
// Users, workspaces and memberships: seeding, sign-in by e-mail, the profile record.
#include "devserver/Server/Http.h"

#include <optional>
#include <string>
#include <vector>

namespace ob::devserver {

struct App;

inline constexpr const char* kBasicFeature = "feature:app:ombrix:om_basic";

struct SeedUser {
  std::string email;
  std::string name;
  std::vector<std::pair<std::string, std::string>> workspaces;  // (workspace name, organisation name)
};

// The default: two users, the first in two workspaces of one organisation, the second in
// the first of them.
std::vector<SeedUser> defaultSeedUsers();
// A JSON list of {"email", "name", "workspaces": [{"name", "organization"}]}.
std::vector<SeedUser> loadSeedUsers(const std::string& file);
void seedUsers(App& app, const std::vector<SeedUser>& users);

// The user with this e-mail (case-insensitive), created with a workspace of its own when new.
std::string signInByEmail(App& app, const std::string& email);
std::optional<std::string> firstUserEmail(App& app);
std::vector<std::pair<std::string, std::string>> listUsers(App& app);  // (email, name)

// The profile record of the user with the workspaces in membership order.
ojson userProfile(App& app, const std::string& userId);

// 24 lower-case hex digits derived from a text, so seeded ids are stable across restarts.
std::string stableId(const std::string& text);
// 24 random lower-case hex digits, never all zero.
std::string newId();

}  // namespace ob::devserver
