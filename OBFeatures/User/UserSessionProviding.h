#pragma once
// What the user database and user service need of the signed-in session. The session
// service implements it and installs itself at start; until then none is installed and
// callers behave as with no signed-in user. Tests install a fake.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBFeatures/User/User.h"
#include "OBFeatures/User/Workspace.h"

namespace ob::features {

class UserSessionProviding {
 public:
  virtual ~UserSessionProviding() = default;
  virtual std::optional<std::string> getCurrentUserId() = 0;
  virtual std::vector<Workspace> getCurrentUserWorkspaces() = 0;
  /// The first default workspace, else the first workspace, else nothing.
  virtual std::optional<Workspace> getPrimaryWorkspace() = 0;
  /// The current workspace's folder (created when missing), or nothing without a user.
  virtual std::optional<std::string> getWorkspacePath() = 0;
  /// Publishes the user as the session's current user and points the request context at
  /// the user's default workspace.
  virtual void setCurrentUser(const User& user) = 0;
  virtual void clearSession() = 0;

  static std::shared_ptr<UserSessionProviding> installed();
  static void install(std::shared_ptr<UserSessionProviding> provider);
};

}  // namespace ob::features
