#pragma once
// What the vault container needs of the services above it (session, user database, user
// settings, workspace folders, share-record trust, the pin store), declared here as small
// interfaces. The higher modules implement them and the program installs them at start with
// `VaultServices::install`; tests install in-memory fakes. Without an installed service the
// container behaves as signed out: no user, no workspace, and a user database that reports
// `DatabaseError::repositoryNotInitialized`.
//
// Calls into `UserDatabaseService` and `UserService` are main-actor work: the container
// makes them through `onMainActor`.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBVault/Model/ShareTrust.h"

namespace ob::vault {

/// The per-request context; the container reads only the workspace id (may be empty).
struct RequestOptions {
  std::string workspaceId;
};

struct User {
  std::string id;
};

enum class VaultConfigType { drive, vault, note };
std::string rawValue(VaultConfigType t);

/// The user database's record of one vault (the fields the container reads).
struct VaultConfig {
  std::string id;
  std::string name;
  std::string path;
  std::string workspaceId;
  bool isDisable = false;
  VaultConfigType type = VaultConfigType::vault;
  bool isNotRestored = false;
  bool mounted = false;
  std::optional<std::string> groupKeyVersion;
};

struct WorkspaceSetting {
  std::optional<bool> saveVaultRecoveryKey;
};

class DatabaseError : public std::exception {
 public:
  enum class Code { repositoryNotInitialized, encryptionKeyNotFound, invalidData };
  DatabaseError(Code code) : code_(code) {}  // NOLINT
  Code code() const noexcept { return code_; }
  const char* what() const noexcept override;

 private:
  Code code_;
};

class UserSessionService {
 public:
  virtual ~UserSessionService() = default;
  virtual std::optional<User> currentUser() const = 0;
  virtual std::string getCurrentUserId() const = 0;
  virtual std::string getCurrentWorkspaceId() const = 0;
  /// The signed-in user's current workspace folder, created when missing; nothing when no
  /// user is signed in or it cannot be made.
  virtual std::optional<std::string> getWorkspacePath() const = 0;
};

enum class VaultIdStatus { new_, used };  // stored as "NEW", "USED"
std::string rawValue(VaultIdStatus s);

/// One row of the user database's vault-id pool ("vault_id_pool_v2").
struct VaultIdPoolEntry {
  std::string id;
  std::string userId;
  std::string workspaceId;
  VaultIdStatus status = VaultIdStatus::new_;
  std::chrono::system_clock::time_point createdTime;
  bool operator==(const VaultIdPoolEntry&) const = default;
};

class UserDatabaseService {
 public:
  virtual ~UserDatabaseService() = default;
  virtual VaultConfig addVaultConfig(const std::string& name, const std::string& path, const RequestOptions& options) = 0;
  virtual std::optional<VaultConfig> getVaultConfigWithCurrentWS(const std::string& name, bool includeDisabled) = 0;
  virtual std::vector<VaultConfig> getAllVaultConfigs(bool includeDisabled) = 0;
  /// True when a configuration of getAllVaultConfigs has the name, compared in lower case.
  virtual bool vaultConfigNameExists(const std::string& name, bool includeDisabled) = 0;
  /// Writes the given column values into the configuration with that id and returns it.
  /// The default refuses: a database without this write.
  virtual VaultConfig updateVaultConfigWithProps(const std::string& id, const nlohmann::json& updatedProperties);

  // The vault-id pool. Without an open database `hasRepository` is false and the pool
  // operations throw `repositoryNotInitialized` (the defaults).
  virtual bool hasRepository() const { return false; }
  /// The row with that id (bound parameter), whatever its user and workspace.
  virtual std::optional<VaultIdPoolEntry> getVaultIdPoolEntry(const std::string& id);
  virtual void createVaultIdPoolEntry(const VaultIdPoolEntry& entry);
  virtual void updateVaultIdPoolEntry(const VaultIdPoolEntry& entry);
  /// NEW rows of that user and workspace (both bound parameters).
  virtual std::vector<VaultIdPoolEntry> getNewVaultIdPoolEntries(const std::string& userId,
                                                                 const std::string& workspaceId);
};

class UserService {
 public:
  virtual ~UserService() = default;
  virtual std::optional<WorkspaceSetting> loadWorkspaceSettingFromDatabase(const std::string& workspaceId) = 0;
};

class UserDatabasePathService {
 public:
  virtual ~UserDatabasePathService() = default;
  /// The user's folder of a workspace; creates nothing; throws when the base folder cannot be
  /// found.
  virtual std::string getWorkspaceFolderPath(const std::string& userId, const std::string& workspaceId) = 0;
};

enum class SignerPinCheck { match, matchTmp, notPinned, mismatch, unavailable };

/// The store of pinned owner signing keys: the read side and the write side.
class SignerPinning {
 public:
  virtual ~SignerPinning() = default;
  virtual SignerPinCheck check(const std::string& userId, const std::optional<std::string>& email,
                               const std::string& keyVersion, ByteView signingPublicKey) = 0;
  /// Pins the key as trusted (a temporary pin of the same key becomes permanent); throws
  /// when the store cannot be written.
  virtual bool pin(const std::string& userId, const std::optional<std::string>& email, const std::string& keyVersion,
                   ByteView signingPublicKey) = 0;
};

/// The request-signing layer's check of a share record before an unlock. Never throws.
class ShareRecordTrust {
 public:
  virtual ~ShareRecordTrust() = default;
  virtual ShareUnlockEvaluation evaluateForUnlock(const std::optional<UserSigningObject>& userSigning,
                                                  const std::optional<std::string>& vaultKeyVersion,
                                                  const std::optional<std::string>& vaultPublicKeyBase64,
                                                  const std::string& myKeyVersion,
                                                  const std::function<std::string(const std::string&)>& hashKey) = 0;
};

/// The answer of one gen-id request as the pipeline saw it; the body is decoded by the
/// pool itself.
struct GenIdTransportResponse {
  bool isSuccess = false;
  std::optional<std::string> body;
  /// The pipeline's error description, when the request failed.
  std::optional<std::string> errorDescription;
  bool hasError = false;
};

/// Sends a JSON body with POST to a full URL through the authenticated pipeline. Never throws.
class VaultIdGenTransport {
 public:
  virtual ~VaultIdGenTransport() = default;
  virtual GenIdTransportResponse post(const std::string& url, const nlohmann::json& body,
                                      const RequestOptions& options) = 0;
};

struct VaultServices {
  std::shared_ptr<UserSessionService> session;
  std::shared_ptr<UserDatabaseService> userDatabase;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<UserDatabasePathService> databasePaths;
  std::shared_ptr<ShareRecordTrust> shareTrust;
  /// The pin store of share partners' signing keys; without it shared vaults do not open.
  std::shared_ptr<SignerPinning> signerPins;
  /// POST "my-vault/gen-id" through the HTTP pipeline.
  std::shared_ptr<VaultIdGenTransport> genIdTransport;

  static void install(VaultServices services);
  /// The installed services; missing ones replaced by the signed-out stand-ins.
  static VaultServices current();
};

/// The signed-in user's id, or "" when nobody is signed in.
std::string currentUserIdOrEmpty();

}  // namespace ob::vault
