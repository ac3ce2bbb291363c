#pragma once
// The facade of the signed-in user: loads the profile from "/me" and keeps the user's rows
// in the user database, reads and publishes the user's public keys, resolves panic settings
// and records the last panic time.
//
// Operations block for their network and database work (call them off the main queue) and
// never throw: failures come back as results and log lines through `UserLogger`, except
// `updateUserIntoDatabase`, which throws so that sign-in never goes on over a missing or
// half-written database. The published state is four `Observable`s. What it needs of the
// session is reached through the installed `UserSessionProviding`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Concurrency/Observable.h"
#include "OBFeatures/User/Guideline.h"
#include "OBFeatures/User/PanicAction.h"
#include "OBFeatures/User/Settings.h"
#include "OBFeatures/User/User.h"
#include "OBFeatures/User/UserInfo.h"
#include "OBFeatures/User/UserKeys.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBFeatures/User/SmallRecords.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/Signing/SigningObjects.h"

namespace ob::features {

struct FetchUserResult {
  bool success = false;
  std::optional<std::string> errorCode;
};

struct UserKeysResult {
  std::optional<std::vector<UserKeyData>> userKeys;
  std::optional<std::string> errorMessage;
};

struct OperationResult {
  bool success = false;
  std::optional<std::string> errorMessage;
};

struct UserSettingsResults {
  struct AllSettings {
    std::vector<UserSetting> userSettings;
    std::vector<WorkspaceSetting> workspaceSettings;
    std::map<std::string, QuotaInfo> quotaInfoByWorkspaceId;
    std::optional<std::string> errorMessage;
  };
  struct WorkspaceSettings {
    std::optional<UserSetting> userSetting;
    std::optional<WorkspaceSetting> workspaceSetting;
    std::optional<QuotaInfo> quotaInfo;
    std::optional<std::string> errorMessage;
  };
  struct QuotaResult {
    std::optional<QuotaInfo> quotaInfo;
    std::optional<std::string> errorMessage;
  };
};

/// How the application reaches the user's settings.
class UserSettingServiceProtocol {
 public:
  virtual ~UserSettingServiceProtocol() = default;
  virtual UserSettingsResults::AllSettings fetchMySettings() = 0;
  virtual UserSettingsResults::WorkspaceSettings fetchMySettings(const std::string& workspaceId) = 0;
  virtual UserSettingsResults::WorkspaceSettings fetchMySettings(const std::string& workspaceId,
                                                                 const std::optional<MySettingOptions>& options) = 0;
  virtual UserSettingsResults::QuotaResult fetchQuotaRefresh(const std::string& workspaceId) = 0;
  virtual void saveUserSettingToDatabase(const UserSetting& setting) = 0;
  virtual std::optional<UserSetting> loadUserSettingFromDatabase(const std::string& workspaceId) = 0;
  virtual void saveWorkspaceSettingToDatabase(const WorkspaceSetting& setting) = 0;
  virtual std::optional<WorkspaceSetting> loadWorkspaceSettingFromDatabase(const std::string& workspaceId) = 0;
};

/// How the vault-deletion flow reaches the service.
class DeleteVaultServiceProtocol {
 public:
  virtual ~DeleteVaultServiceProtocol() = default;
  virtual OperationResult deleteVault(const VaultConfig& vaultConfig, const network::SigningObject& signing) = 0;
};

class UserService final : public UserSettingServiceProtocol, public DeleteVaultServiceProtocol {
 public:
  struct Dependencies {
    std::shared_ptr<network::OBNetwork> authenticatedNetwork;
    std::string bffBaseURL;
    std::string bffBasePath;
    UserDatabaseService* database = nullptr;
    UserDatabasePathServiceProtocol* paths = nullptr;
    const OBSecurity* security = nullptr;
    /// The client without authentication interceptor (the self reset's only bearer is the
    /// step-up token).
    std::shared_ptr<network::OBNetwork> plainNetwork;
    /// Signs a settings query for a user id; defaults to the user's signing key.
    std::function<network::UserSigningObject(const std::string&)> userSigningObjectFactory;
    /// The device id; nothing when it cannot be read.
    std::function<std::optional<std::string>()> deviceId;
  };
  explicit UserService(Dependencies deps);
  /// The user service of the program: the authenticated client of the shared sign-in
  /// service, the configured service base, the shared user database and paths. Taking it
  /// also wires the sign-in service to the user's data (profile, keys, local data, the
  /// database PIN policy unless one is set) and installs the shared session.
  static UserService& shared();
  /// Has no effect: requests always go to the service base read at creation, so the
  /// authenticated client's bearer token is never sent to another host.
  void configure(const std::string& bffBaseURL);

  Observable<std::optional<User>> currentUserInfo{std::nullopt};
  Observable<std::optional<UserInfoDTO>> apiUserInfo{std::nullopt};
  Observable<bool> isLoading{false};
  Observable<std::optional<std::string>> error{std::nullopt};

  std::optional<User> getCurrentUserInfo() const { return currentUserInfo.value(); }
  /// "<base>/<BFF_BASE_PATH><path>".
  std::string endpoint(const std::string& path) const;

  // Current user
  FetchUserResult fetchAndSetCurrentUser();
  /// Prepares the database (seed for a new user) and writes the user row and workspaces.
  /// Logs a failure, then throws it; what was written before it stays.
  void updateUserIntoDatabase(const User& user);

  // Public keys
  OperationResult submitUserPublicKey();
  /// Always the current user's ACTIVE keys; `filter` is not applied.
  UserKeysResult getUserPublicKeys(const UserKeyFilter& filter, std::int64_t offset, std::int64_t limit);
  static std::optional<UserKeyData> getLatestPublicKey(const std::vector<UserKeyData>& keys);
  bool checkCurrentUserKeyValidity();
  std::vector<UserPublicKey> getAllPublicKeysFromDatabase(const std::optional<std::string>& userId = std::nullopt);
  static OperationResult verifyUserSeedMatchesPublicKey(ByteView userSeedData, const std::string& publicKey);

  // Panic settings and last panic time
  static PanicActionType resolvePanicAction(const std::optional<EditablePanicActions>& editable,
                                            const std::optional<std::vector<std::string>>& userActions,
                                            const std::optional<std::vector<std::string>>& workspaceActions);
  PanicSetting getPanicSetting(const std::string& workspaceId);
  std::vector<PanicSetting> getAllPanicSettings();
  void setLastPanicTime(Timestamp date, const std::string& userId);
  std::optional<Timestamp> getLastPanicDate();
  void clearLastPanicTime();
  void saveUserSettingToDatabase(const UserSetting& setting) override;
  void saveWorkspaceSettingToDatabase(const WorkspaceSetting& setting) override;
  std::optional<UserSetting> loadUserSettingFromDatabase(const std::string& workspaceId) override;
  std::vector<UserSetting> loadAllUserSettingsFromDatabased();
  std::optional<WorkspaceSetting> loadWorkspaceSettingFromDatabase(const std::string& workspaceId) override;
  std::vector<WorkspaceSetting> loadAllWorkspaceSettingsFromDatabase();

  // Settings and quota. Each request for a workspace carries that workspace and its
  // organisation in its own request options; the shared request context is not written.
  using AllSettings = UserSettingsResults::AllSettings;
  using WorkspaceSettings = UserSettingsResults::WorkspaceSettings;
  using QuotaResult = UserSettingsResults::QuotaResult;
  AllSettings fetchMySettings() override;
  /// Asks for the quota too.
  WorkspaceSettings fetchMySettings(const std::string& workspaceId) override;
  WorkspaceSettings fetchMySettings(const std::string& workspaceId,
                                    const std::optional<MySettingOptions>& options) override;
  QuotaResult fetchQuotaRefresh(const std::string& workspaceId) override;

  // Guidelines
  std::pair<std::optional<UserSetting>, std::optional<std::string>> completeMyGuideline(const std::string& guidelineType);
  std::pair<std::optional<MyGuidelineCompleteResponse>, std::optional<std::string>> fetchMyGuidelines();

  // Account actions. Requests for a given workspace carry its workspace and organisation in
  // their own request options: the shared request context is never switched, so requests
  // running meanwhile keep their own headers.
  OperationResult submitRecoveryKeyRequest();
  OperationResult cancelRecoveryKeyRequest();
  /// The token is sent only to the configured service base and appears in no log or result.
  SelfResetUserKeyResult selfResetUserKey(const std::string& stepUpToken, const std::optional<std::string>& reason);
  OperationResult panicAll(const std::string& workspaceId, const std::string& organizationId,
                           const network::UserSigningObject& signing);
  /// "DELETE_VAULT_NOT_FOUND" counts as deleted.
  OperationResult deleteVault(const VaultConfig& vaultConfig, const network::SigningObject& signing) override;
  void clearSession();
  /// Closes cached connections under the workspace folder, then removes it; throws.
  void clearWorkspaceData(const std::string& userId, const std::string& workspaceId);
  std::vector<VaultConfig> getAllVaultConfigs(bool includeDisabled);
  void deleteAllVaultConfigs(const std::string& workspaceId) { deps_.database->deleteAllVaultConfigs(workspaceId); }
  void deleteAllVaultIds(const std::string& workspaceId) { deps_.database->deleteAllVaultIds(workspaceId); }
  void setIsNotRestoredForAllVaultConfigs(const std::string& workspaceId) {
    deps_.database->setIsNotRestoredForAllVaultConfigs(workspaceId);
  }
  void disableVaultConfigs(const std::string& workspaceId) { deps_.database->disableVaultConfigs(workspaceId); }

  /// The message and code of a failed profile-like read: the text "error_code" of a JSON
  /// object body, else the transport error's description, else `fallback`.
  static std::string failureMessage(const std::optional<network::OBErrorDetail>& error, const std::string& fallback);

 private:
  void initializeUserDatabase(const User& user);
  std::optional<Workspace> findWorkspace(const std::string& workspaceId) const;
  /// One settings query for a workspace; the response body or a failure text.
  std::pair<std::optional<MySettingResponse>, std::optional<std::string>> querySettings(
      const Workspace& workspace, const std::optional<MySettingOptions>& options, const std::string& failureText);
  std::optional<std::string> currentUserId() const;

  Dependencies deps_;
};

}  // namespace ob::features
