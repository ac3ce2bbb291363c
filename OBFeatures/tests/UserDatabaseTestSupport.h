#pragma once
// A user database under a private folder, keyed by a seed in the Secret Service.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "OBFeatures/User/UserSessionProviding.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"
#include "OBSecurity/OBSecurity.h"

namespace ob::features::testing {

inline std::string uniqueId(const std::string& prefix) {
  std::random_device rd;
  return prefix + std::to_string(rd()) + std::to_string(rd());
}

/// A session with a fixed primary workspace and workspace folder.
class FakeSession final : public UserSessionProviding {
 public:
  std::optional<std::string> userId;
  std::vector<Workspace> workspaces;
  std::optional<std::string> workspacePath;
  std::vector<std::string> calls;

  std::optional<std::string> getCurrentUserId() override { return userId; }
  std::vector<Workspace> getCurrentUserWorkspaces() override { return workspaces; }
  std::optional<Workspace> getPrimaryWorkspace() override {
    for (auto& w : workspaces)
      if (w.isDefault) return w;
    if (workspaces.empty()) return std::nullopt;
    return workspaces.front();
  }
  std::optional<std::string> getWorkspacePath() override { return workspacePath; }
  void setCurrentUser(const User& user) override {
    userId = user.id;
    workspaces = user.workspaces;
    calls.push_back("setCurrentUser");
  }
  void clearSession() override {
    userId.reset();
    calls.push_back("clearSession");
  }
};

inline Workspace workspace(const std::string& id, bool isDefault = false) {
  const auto t = Timestamp(std::chrono::seconds(1700000000));
  return Workspace(id, "WS " + id, "org-" + id, std::nullopt, "ACTIVE", {WorkspaceFeature::omBasic}, isDefault, t, t);
}

class UserDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    userId = uniqueId("u-");
    ASSERT_TRUE(security().generateUserSeedAndStore(userId).has_value()) << "no Secret Service";
  }
  void TearDown() override {
    UserSessionProviding::install(nullptr);
    db.closeConnection();
    security().removeUserSeed(userId);
  }
  static const OBSecurity& security() { return OBSecurity::shared(); }
  std::filesystem::path base() const { return home.path() / "com.ombrix"; }

  TempFolder home;
  std::string userId;
  UserDatabasePathService paths{security(), [this] { return base(); }};
  UserDatabaseService db{security(), paths};
};

}  // namespace ob::features::testing
