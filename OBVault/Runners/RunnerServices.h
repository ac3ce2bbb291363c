#pragma once
// Small in-memory stand-ins of the services above the container, for the vault runners (and
// the container's tests): a fixed signed-in user with a workspace folder of its own, a user
// database of vault configurations, workspace settings, and workspace folders under a root.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBVault/Services/VaultServices.h"

namespace ob::vault {

class FixedSession final : public UserSessionService {
 public:
  FixedSession(std::optional<User> user, std::string workspaceId, std::optional<std::string> workspacePath)
      : user_(std::move(user)), workspaceId_(std::move(workspaceId)), path_(std::move(workspacePath)) {}
  std::optional<User> currentUser() const override { return user_; }
  std::string getCurrentUserId() const override { return user_ ? user_->id : std::string(); }
  std::string getCurrentWorkspaceId() const override { return workspaceId_; }
  std::optional<std::string> getWorkspacePath() const override;

 private:
  std::optional<User> user_;
  std::string workspaceId_;
  std::optional<std::string> path_;
};

class MemoryUserDatabase final : public UserDatabaseService {
 public:
  VaultConfig addVaultConfig(const std::string& name, const std::string& path, const RequestOptions& options) override;
  std::optional<VaultConfig> getVaultConfigWithCurrentWS(const std::string& name, bool includeDisabled) override;
  std::vector<VaultConfig> getAllVaultConfigs(bool includeDisabled) override;
  bool vaultConfigNameExists(const std::string& name, bool includeDisabled) override;
  void add(VaultConfig config);
  /// Makes the next `addVaultConfig` calls fail (a user database without repository).
  void setFailing(bool failing);

 private:
  mutable std::mutex lock_;
  std::vector<VaultConfig> configs_;
  bool failing_ = false;
};

class MemoryUserService final : public UserService {
 public:
  std::optional<WorkspaceSetting> loadWorkspaceSettingFromDatabase(const std::string& workspaceId) override;
  void set(const std::string& workspaceId, WorkspaceSetting setting);

 private:
  std::mutex lock_;
  std::map<std::string, WorkspaceSetting> settings_;
};

/// Workspace folders: root / hex SHA-256(user id) / hex SHA-256(workspace id).
class RootedDatabasePaths final : public UserDatabasePathService {
 public:
  explicit RootedDatabasePaths(std::string root) : root_(std::move(root)) {}
  std::string getWorkspaceFolderPath(const std::string& userId, const std::string& workspaceId) override;

 private:
  std::string root_;
};

}  // namespace ob::vault
