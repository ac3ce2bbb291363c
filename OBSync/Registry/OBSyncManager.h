#pragma once
// Registers a locally created vault with the server's registry and keeps the registration in
// step: gathers the request from the slot's settings, the key slot, the keychain derivations
// (`OBSecurity`, the seeds in the Secret Service), the workspace setting and the stored vault
// configuration; sends it through the registry client's network service; writes the outcome
// back (group key version after a registration, the error mark after a conflict). Also reads
// one page of the user's vaults by the current user key.
//
// The session, the stored configurations, the user database and the vault-id pool are reached
// through `OBSyncManagerEnvironment`, so this module needs none of the program's wiring.
// Every completion is called exactly once, before the operation returns (an answer with
// neither an error nor an HTTP success reports (false, false) like every other failure).
// Keeps nothing between calls; any thread. Log lines name the vault and outcome only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/Settings.h"
#include "OBFeatures/User/VaultConfig.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBFeatures/UserService/UserService.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBSync/Registry/OBSyncService.h"

namespace ob::sync {

/// The module's namespace value.
struct OBSync {
  OBSync() = delete;
  static constexpr const char* version = "1.0.0";
};

/// What the registration needs of the session, the user's stored data and the id pool.
class OBSyncManagerEnvironment {
 public:
  virtual ~OBSyncManagerEnvironment() = default;
  /// The signed-in user's id; none when nobody is signed in.
  virtual std::optional<std::string> currentUserId() = 0;
  /// Throws when there is no such configuration.
  virtual features::VaultConfig getVaultConfigById(const std::string& id) = 0;
  virtual std::optional<features::WorkspaceSetting> loadWorkspaceSetting(const std::string& workspaceId) = 0;
  /// Throws when the configuration cannot be written.
  virtual void updateVaultConfigWithProps(const std::string& id, const features::VaultConfigProperties& properties) = 0;
  /// Marks a pool id used.
  virtual void setUsedID(const std::string& id) = 0;
};

/// The program's environment: user database, user service and id pool of this process; the
/// session's two functions are the caller's, each unset one the installed session's
/// (`sessionUserId`, `currentSession()->getVaultConfigById`, read at each call).
class LiveOBSyncManagerEnvironment final : public OBSyncManagerEnvironment {
 public:
  struct Session {
    std::function<std::optional<std::string>()> currentUserId;
    std::function<features::VaultConfig(const std::string&)> getVaultConfigById;
  };
  LiveOBSyncManagerEnvironment(Session session, features::UserSettingServiceProtocol& userService);
  /// On the installed session.
  explicit LiveOBSyncManagerEnvironment(features::UserSettingServiceProtocol& userService)
      : LiveOBSyncManagerEnvironment(Session{}, userService) {}
  std::optional<std::string> currentUserId() override;
  features::VaultConfig getVaultConfigById(const std::string& id) override;
  std::optional<features::WorkspaceSetting> loadWorkspaceSetting(const std::string& workspaceId) override;
  void updateVaultConfigWithProps(const std::string& id, const features::VaultConfigProperties& properties) override;
  void setUsedID(const std::string& id) override;

 private:
  Session session_;
  features::UserSettingServiceProtocol& userService_;
};

class OBSyncManagerError : public LocalizedError {
 public:
  OBSyncManagerError() : LocalizedError("No current user") {}
  static constexpr const char* domain = "OBSyncManager";
  static constexpr int code = -1;
};

class OBSyncManager {
 public:
  /// (showToast: the server answered 409, isSuccess: accepted or 409).
  using Completion = std::function<void(bool showToast, bool isSuccess)>;

  static constexpr const char* version = "1.0.0";
  static constexpr const char* moduleName = "OBFeatures.User";
  static const CustomLogCategory& logCategory();

  /// `registry` defaults to `OBSyncService::shared()`.
  explicit OBSyncManager(OBSyncManagerEnvironment& environment, const OBSyncService* registry = nullptr);

  struct Registration {
    std::string idVault;
    std::string slotKeyId;  // the pool id, sent as "vault_id"
    std::string vaultName;  // plain name: selects the seed in the keychain
    Bytes salt;
    std::string slotName;  // not used
    Bytes slot;
    SlotConfig slotConfig;
    std::optional<KeySlotConfig> keySlotConfig;
    std::optional<network::SigningObject> signing;
    std::string vaultKeyVersion;
    std::string vaultPublicKey;
    std::string vaultSigningPublicKey;
    std::string actionType;
    std::optional<Bytes> prevEncapSeedEncryted;
    std::optional<std::string> vaultRecoveryKeyEncrypted;
    std::optional<std::string> encryptedName;
    std::optional<std::string> encapMetaDekByUser;
    std::optional<std::string> encapMetaCipherTextByUser;
  };

  /// The server's vault id after a complete success; none otherwise.
  std::optional<std::string> callCreateVaultToServer(const Registration& registration,
                                                     const network::RequestOptions& options,
                                                     const Completion& completion) const;

  /// Throws only when the configuration cannot be found (after completing with false, false).
  /// The seed under `currentName` is deleted only when the one under `vaultName` holds the same
  /// bytes; otherwise it is kept and the fact logged.
  void renameVault(const std::string& idVault, const std::string& currentName, const std::string& newNameEncrypted,
                   const std::string& slotKeyId, const std::string& vaultName,
                   const std::optional<network::SigningObject>& signing, const network::RequestOptions& options,
                   const std::optional<std::string>& encapMetaDekByUser,
                   const std::optional<std::string>& encapMetaCipherTextByUser, const Completion& completion) const;

  /// Throws `OBSyncManagerError` when nobody is signed in (no completion then).
  void pullListVaultsOfUser(std::int64_t offset, std::int64_t limit,
                            const std::optional<network::UserSigningObject>& signing,
                            const network::RequestOptions& options,
                            const std::function<void(std::vector<VaultItemDTO>)>& completion) const;

  /// Never throws: a failure is logged.
  void updateErrorToVaultConfig(const features::VaultConfig& vaultConfig, bool hasError) const;

  // The request parts, for the callers that check a request before queuing it.
  static VaultSettings settingsFor(const SlotConfig& slotConfig,
                                   const std::optional<features::WorkspaceSetting>& workspaceSetting);
  static std::optional<std::string> recoveryKeyFor(const features::VaultConfig& vaultConfig,
                                                   const std::optional<features::WorkspaceSetting>& workspaceSetting,
                                                   const std::optional<std::string>& vaultRecoveryKeyEncrypted);

 private:
  const OBSyncService& registry() const;
  void deleteOldSeedIfMoved(const std::string& userId, const std::string& workspaceId, const std::string& currentName,
                            const std::string& vaultName) const;

  OBSyncManagerEnvironment& environment_;
  const OBSyncService* registry_;
};

}  // namespace ob::sync
