#pragma once
// The one open per-user encrypted database of the process.
//
// `initializeDatabase` creates or opens `<user folder>/H(user).db` with the key derived from
// the user's seed, creates the twelve tables and the rotation index and runs the
// migrations; from then on every operation works on that connection until another user's
// database replaces it or `closeConnection()`. Without an open database every operation
// throws `DatabaseError::repositoryNotInitialized` before touching anything.
//
// Threads: every operation blocks for its database work, so call it off the main queue.
// The repository pointer is read under a lock and never held while blocking; an operation
// keeps the connection it started with alive to its end, even when another call replaces
// or closes it meanwhile. Read-then-write operations are not atomic against each other.
// The key lives only for the duration of one open.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OBFeatures/User/Settings.h"
#include "OBFeatures/User/User.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/User/UserPin.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBFeatures/User/Workspace.h"
#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "OBStorage/Database/Records/UserPublicKey.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::network {
struct RequestOptions;
}

namespace ob::features {

class UserDatabaseServiceProtocol {
 public:
  virtual ~UserDatabaseServiceProtocol() = default;
  virtual void initializeDatabase(const std::string& userId) = 0;
  virtual UserDatabaseStatus checkUserDatabaseStatus(const std::string& userId) = 0;
  virtual void saveUser(const User& user) = 0;
  virtual std::optional<User> getUser(const std::string& id) = 0;
  virtual void updateUser(const User& user) = 0;
  virtual void saveUserPin(const UserPin& pin) = 0;
  virtual std::optional<UserPin> getUserPin(const std::string& userId) = 0;
  virtual void updateUserPin(const UserPin& pin) = 0;
  virtual void deleteUserPin(const std::string& userId) = 0;
  virtual void saveWorkspaces(const std::vector<Workspace>& workspaces) = 0;
  virtual void saveUserPreference(const UserPreference& preference) = 0;
  virtual std::optional<UserPreference> getUserPreference(const std::string& userId) = 0;
  virtual void updateDefaultWorkspace(const std::string& userId, const std::optional<std::string>& workspaceId) = 0;
  virtual void deleteUserPreference(const std::string& userId) = 0;
  virtual void saveUserSetting(const UserSetting& setting) = 0;
  virtual void saveUserSettings(const std::vector<UserSetting>& settings) = 0;
  virtual std::optional<UserSetting> getUserSetting(const std::string& workspaceId) = 0;
  virtual std::vector<UserSetting> getAllUserSettings() = 0;
  virtual void deleteUserSetting(const std::string& workspaceId) = 0;
  virtual void deleteAllUserSettings() = 0;
  virtual DatabaseInfo getDatabaseInfo() = 0;
  virtual std::vector<User> getAllUsers() = 0;
  virtual std::vector<UserPin> getAllUserPins() = 0;
  virtual std::vector<Workspace> getAllWorkspaces() = 0;
};

/// A value of `updateVaultConfigWithProps`: null, text, boolean, integer, double, text list
/// or date.
using VaultConfigPropertyValue =
    std::variant<std::nullptr_t, std::string, bool, std::int64_t, double, std::vector<std::string>, Timestamp>;
/// Column name to value, applied in this order.
using VaultConfigProperties = std::vector<std::pair<std::string, VaultConfigPropertyValue>>;

/// What `addVaultConfig` stored or found: `existing` is true when a configuration of the same
/// name (letter case ignored) was already in the workspace and came back in place of a new
/// one, so the caller never binds a new vault to it unnoticed.
struct AddedVaultConfig {
  VaultConfig config;
  bool existing = false;
};

class UserDatabaseService final : public UserDatabaseServiceProtocol {
 public:
  UserDatabaseService(const OBSecurity& security, UserDatabasePathServiceProtocol& pathService);
  static UserDatabaseService& shared();

  /// The open connection, or null.
  std::shared_ptr<SQLCipherRepositoryProtocol> repository() const;
  /// Replaces the connection (tests; the sign-in flow opens through `initializeDatabase`).
  void setRepository(std::shared_ptr<SQLCipherRepositoryProtocol> repository);

  void initializeDatabase(const std::string& userId) override;
  UserDatabaseStatus checkUserDatabaseStatus(const std::string& userId) override;
  void closeConnection();

  void saveUser(const User& user) override;
  std::optional<User> getUser(const std::string& id) override;
  void updateUser(const User& user) override;
  void updateUser(const User& user, bool preservingLastPanicTime);
  void saveUserPin(const UserPin& pin) override;
  std::optional<UserPin> getUserPin(const std::string& userId) override;
  void updateUserPin(const UserPin& pin) override;
  void deleteUserPin(const std::string& userId) override;
  void saveWorkspaces(const std::vector<Workspace>& workspaces) override;
  void deleteAllWorkspaces();
  void deleteAllVaultIds(const std::string& workspaceId);
  void saveUserPreference(const UserPreference& preference) override;
  std::optional<UserPreference> getUserPreference(const std::string& userId) override;
  void updateDefaultWorkspace(const std::string& userId, const std::optional<std::string>& workspaceId) override;
  void deleteUserPreference(const std::string& userId) override;
  DatabaseInfo getDatabaseInfo() override;
  std::vector<User> getAllUsers() override;
  std::vector<UserPin> getAllUserPins() override;
  std::vector<Workspace> getAllWorkspaces() override;

  // Settings (one row per workspace in each table)
  void saveUserSetting(const UserSetting& setting) override;
  void saveUserSettings(const std::vector<UserSetting>& settings) override;
  std::optional<UserSetting> getUserSetting(const std::string& workspaceId) override;
  std::vector<UserSetting> getAllUserSettings() override;
  void deleteUserSetting(const std::string& workspaceId) override;
  void deleteAllUserSettings() override;
  void saveWorkspaceSetting(const WorkspaceSetting& setting);
  void saveWorkspaceSettings(const std::vector<WorkspaceSetting>& settings);
  std::optional<WorkspaceSetting> getWorkspaceSetting(const std::string& workspaceId);
  std::vector<WorkspaceSetting> getAllWorkspaceSettings();
  void deleteWorkspaceSetting(const std::string& workspaceId);
  void deleteAllWorkspaceSettings();

  // Vault configurations. Names compare without regard to letter case (full Unicode lower
  // case); ids, workspace ids and group key versions exactly. The current workspace is the
  // installed session's primary workspace, "" without one.
  std::vector<VaultConfig> getAllVaultConfigs(bool includeDisabled = false);
  std::optional<VaultConfig> getVaultConfig(const std::string& id, bool includeDisabled = false);
  std::optional<VaultConfig> getVaultConfigWithCurrentWS(const std::string& name, bool includeDisabled = false);
  std::optional<VaultConfig> getVaultConfigByGroupKeyVersion(const std::string& groupKeyVersion,
                                                             bool includeDisabled = false);
  std::vector<VaultConfig> getAllVaultConfigs(const std::vector<std::string>& inArr, bool includeDisabled = false);
  std::int64_t getVaultConfigsCount(bool includeDisabled = false);
  bool vaultConfigNameExists(const std::string& name, bool includeDisabled = false);
  AddedVaultConfig addVaultConfig(const std::string& name, const std::string& path,
                                  const network::RequestOptions& options);
  AddedVaultConfig addVaultConfig(const VaultConfig& config, const network::RequestOptions& options);
  /// Every key must be a column of "vault_configs" ("id" is skipped); any other key fails with
  /// `SQLCipherError::invalidData` and nothing is written. Values are bound, never spliced.
  VaultConfig updateVaultConfigWithProps(const std::string& id, const VaultConfigProperties& updatedProperties);
  VaultConfig _updateVaultConfigDeprecated(const VaultConfig& config);
  bool deleteVaultConfig(const std::string& id);
  bool deleteVaultConfigByName(const std::string& name, bool includeDisabled = false);
  void deleteAllVaultConfigs();
  void deleteAllVaultConfigs(const std::string& workspaceId);
  void unmountAllVaultConfigs();
  void umountVaultConfig(const std::string& id);
  void disableAllVaultConfigs();
  void disableVaultConfigs(const std::string& workspaceId);
  void enableAllVaultConfigs();
  void enableVaultConfigs(const std::string& workspaceId);
  void setIsNotRestoredForAllVaultConfigs(const std::string& workspaceId);

  /// Letter-case-free comparison key of a vault name (ICU full lower case, root locale).
  static std::string vaultNameKey(const std::string& name);

 private:
  std::shared_ptr<SQLCipherRepositoryProtocol> requireRepository() const;
  void openExistingDatabase(const std::string& userId);

  const OBSecurity& security_;
  UserDatabasePathServiceProtocol& pathService_;
  mutable std::mutex lock_;
  std::shared_ptr<SQLCipherRepositoryProtocol> repository_;
};

/// The user's published public keys in the open user database, one row per key version
/// under the id "<userId>-<version>". "Newest" is the latest creation time; lists are newest
/// first (a stable sort: equal times keep the table's order). Every operation throws
/// `SQLCipherError::databaseNotOpen` without an open database; repository errors pass on. Key
/// material is never logged.
class UserPublicKeyService {
 public:
  explicit UserPublicKeyService(UserDatabaseService& databaseService) : databaseService(databaseService) {}
  static UserPublicKeyService& shared();
  /// Inserts (never updates) the key of "<userId>-<version>".
  UserPublicKey savePublicKey(const std::string& userId, const std::string& publicKey, const std::string& version);
  /// With a version, the row "<userId>-<version>" only; without, the user's newest key.
  std::optional<UserPublicKey> getPublicKey(const std::string& userId,
                                            const std::optional<std::string>& version = std::nullopt);
  std::vector<UserPublicKey> getAllPublicKeys(const std::string& userId);
  bool hasPublicKey(const std::string& userId);
  /// One row after the other; the first failure stops it, rows deleted so far stay deleted.
  void deleteAllPublicKeys(const std::string& userId);
  std::optional<std::string> getNewestVersion(const std::string& userId);

  UserDatabaseService& databaseService;

 private:
  std::shared_ptr<SQLCipherRepositoryProtocol> requireRepository() const;
  static std::vector<UserPublicKey> keysOf(SQLCipherRepositoryProtocol& repo, const std::string& userId);
};

}  // namespace ob::features
