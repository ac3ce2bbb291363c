#pragma once
// The one holder of the signed-in user and of the workspace the user acts in.
//
// `setCurrentUser` resolves the current workspace (the choice saved in the user's preference
// row when it is still one of the user's workspaces, else the first), publishes the user with
// that workspace flagged `isDefault`, points the request context at it and saves the choice
// in the background. `updateWorkspaceContext` switches to another of the user's workspaces;
// a workspace the user does not have is refused (logged, nothing changed), so requests never
// act for a workspace the session does not know. `clearSession` forgets the user and the
// saved choice.
//
// Threads: thread-safe. The published state lives in two `Observable`s; the changing
// operations run one at a time (like an actor), so the published user and the request
// context always agree. `setCurrentUser`, `clearSession` and the vault-configuration lookups
// block for the database: call them off the main queue. Subscribers to the published state
// must not call the changing operations from inside their delivery (post them instead). The
// saves of the chosen workspace run later on the given executor and are never awaited; a save
// overtaken by a later choice or by `clearSession` is dropped, so the stored choice is always
// the last one and logout's clearing is never undone.
// Preference-row failures are logged, never reported: the first workspace is used instead.
//
// `shared()` builds the instance on the shared services and installs it as the process's
// `UserSessionProviding` and as the current-workspace source of `ShareRecipientRecord`.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBFeatures/User/User.h"
#include "OBFeatures/User/UserSessionProviding.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBFeatures/User/Workspace.h"

namespace ob::network {
class OBNetworkContext;
class NetworkAnalyticsLogger;
}  // namespace ob::network

namespace ob::security {
class OBSecurity;
}

namespace ob::features {

class UserDatabaseService;
class UserDatabasePathServiceProtocol;

class UserSessionService final : public UserSessionProviding,
                                 public std::enable_shared_from_this<UserSessionService> {
 public:
  struct Dependencies {
    UserDatabaseService* database = nullptr;
    UserDatabasePathServiceProtocol* paths = nullptr;
    const security::OBSecurity* security = nullptr;
    network::OBNetworkContext* context = nullptr;
    network::NetworkAnalyticsLogger* analytics = nullptr;
    /// Runs the background saves of the workspace choice (database work).
    Executor* backgroundExecutor = nullptr;
    Clock* clock = nullptr;
  };

  /// Missing dependencies are the shared services.
  static std::shared_ptr<UserSessionService> create(Dependencies deps);
  static std::shared_ptr<UserSessionService> create() { return create(Dependencies{}); }
  static std::shared_ptr<UserSessionService> shared();
  /// Makes this the process's session (`UserSessionProviding` and the share-recipient
  /// current-workspace source).
  void install();

  Observable<std::optional<User>> currentUser{std::nullopt};
  Observable<bool> isLoggedIn{false};

  // UserSessionProviding
  /// Nothing without a user.
  std::optional<std::string> getCurrentUserId() override;
  std::vector<Workspace> getCurrentUserWorkspaces() override;
  std::optional<Workspace> getPrimaryWorkspace() override;
  std::optional<std::string> getWorkspacePath() override;
  void setCurrentUser(const User& user) override;
  void clearSession() override;

  /// The primary workspace's id, "" without one.
  std::string getCurrentWorkspaceId();
  std::optional<Workspace> getPrimaryWorkspaceWithLocalPreference();
  /// Switches to one of the current user's workspaces (matched by id; the user's own record
  /// of it is used). Any other workspace, or no current user, is refused: logged, nothing
  /// changed. Returns whether it switched.
  bool updateWorkspaceContext(const Workspace& workspace);

  std::optional<std::string> getUserPath();
  std::optional<std::string> getWorkspacePath(const std::string& workspaceId);
  std::optional<std::string> getUserDbPath();

  std::optional<std::vector<VaultConfig>> getCurrentVaultConfig();
  /// Throws `VaultConfigError::vaultConfigNotFound` when no enabled configuration has the id.
  VaultConfig getVaultConfigById(const std::string& id);
  std::vector<VaultConfig> getVaultConfigByVaultNameInWS(const std::string& vaultName, bool includeDisabled);
  /// Enabled before disabled, then newest first.
  std::vector<VaultConfig> getVaultConfigByDrive();
  std::optional<std::vector<VaultConfig>> getAllVaultConfigByType(const std::optional<VaultConfigType>& type);

  /// The user rebuilt with only `selectedWorkspaceId` flagged default and fresh update times.
  static User markingWorkspace(const User& user, const std::string& selectedWorkspaceId, Timestamp now);
  /// The saved choice when it is one of the user's workspaces, else the first; nothing for a
  /// user without workspaces. Clears a saved choice the user no longer has.
  std::optional<Workspace> resolveDefaultWorkspace(const User& user);

 private:
  explicit UserSessionService(Dependencies deps);
  void saveDefaultWorkspaceToLocal(const std::string& userId, const std::string& workspaceId);
  void saveInBackground(const std::string& userId, const std::string& workspaceId);
  std::vector<VaultConfig> readVaultConfigs(bool includeDisabled);
  Timestamp now() const;

  Dependencies deps_;
  // Serialises the state changes of `setCurrentUser`, `updateWorkspaceContext` and
  // `clearSession` so the published user and the request context always agree.
  std::mutex changeLock_;
  // Which background save still speaks for the current choice (guarded by `changeLock_`).
  std::uint64_t choiceGeneration_ = 0;
};

}  // namespace ob::features
