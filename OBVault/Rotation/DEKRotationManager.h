#pragma once
// The engine's single entry point: one `DEKRotationService` per vault key, the manager-wide
// settings (records repository, server client, global delegate) handed to every service,
// per-vault settings written into the vault's service, and the bulk operations over one user
// and workspace. Services are kept by their `VaultRotationKey` (ids may contain "_", so the
// joined text is never split again). Removing a service stops and joins its workers first.
// One mutex guards the maps; it is never held while a service works.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBVault/Rotation/DEKRotationService.h"

namespace ob::vault {

class DEKRotationManager {
 public:
  using ProgressCallback = std::function<void(const VaultRotation&)>;
  using UserDatabaseRepositoryProvider = std::function<std::shared_ptr<SQLCipherRepositoryProtocol>()>;

  explicit DEKRotationManager(Clock& clock = SystemClock::shared(), Executor* executor = nullptr);
  ~DEKRotationManager();
  static DEKRotationManager& shared();

  void setPersistenceRepository(std::shared_ptr<DEKRotationPersistenceProtocol> repository);
  void setSyncClient(std::shared_ptr<DEKRotationAPIClientProtocol> client);
  void setGlobalDelegate(const std::shared_ptr<DEKRotationServiceDelegateProtocol>& delegate);
  void setProgressCallback(const std::string& vaultId, ProgressCallback callback);
  void setGlobalProgressCallback(ProgressCallback callback);
  void removeProgressCallback(const std::string& vaultId);
  /// Where the records repository comes from when none was set: the open user database.
  void setUserDatabaseRepositoryProvider(UserDatabaseRepositoryProvider provider);

  std::shared_ptr<DEKRotationService> getOrCreateService(const VaultRotationKey& key);
  std::shared_ptr<DEKRotationService> getService(const VaultRotationKey& key) const;
  void removeService(const VaultRotationKey& key);
  void removeAllServices();
  std::vector<VaultRotationKey> getAllActiveRotationKeys() const;

  void setVaultInfo(const RootDEKSyncVaultInfo& info, const VaultRotationKey& key);
  void setQueueRepository(std::shared_ptr<DEKRotationQueueProtocol> queue, const VaultRotationKey& key);
  void setRepository(std::shared_ptr<DEKRotationRepositoryProtocol> repository, const VaultRotationKey& key);
  void setSignatureProvider(DEKRotationService::SignatureProvider provider, const VaultRotationKey& key);
  void setMetadataEncryptedProvider(DEKRotationService::MetadataEncryptedProvider provider, const VaultRotationKey& key);
  void setEncapSeedProvider(DEKRotationService::EncapSeedProvider provider, const VaultRotationKey& key);
  void setPullSyncAfterRotationProvider(DEKRotationService::PullSyncProvider provider, const VaultRotationKey& key);
  void setUserSigningProvider(DEKRotationService::UserSigningProvider provider, const VaultRotationKey& key);
  void setDelegate(const std::shared_ptr<DEKRotationServiceDelegateProtocol>& delegate, const VaultRotationKey& key);

  VaultRotation startRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                              std::shared_ptr<DEKRotationRepositoryProtocol> repository, ByteView encapSeed,
                              DEKHashFunction hashFunction);
  VaultRotation resumeRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                               std::shared_ptr<DEKRotationRepositoryProtocol> repository, ByteView encapSeed,
                               DEKHashFunction hashFunction);
  void pauseRotation(const VaultRotationKey& key);
  void cancelRotation(const VaultRotationKey& key);
  std::optional<VaultRotation> getRotation(const VaultRotationKey& key);
  /// The user's waiting records; one left waiting by a killed process is stored paused with
  /// "Interrupted" first and returned as such.
  std::vector<VaultRotation> loadActiveRotations(const std::string& userId);
  std::vector<VaultRotation> getAllRotations(const std::string& userId);
  void pauseAll(const std::string& userId, const std::string& workspaceId);
  void cancelAll(const std::string& userId, const std::string& workspaceId);
  void dropTable(const std::string& userId, const std::string& workspaceId);

 private:
  void ensurePersistenceRepository();

  Clock& clock_;
  Executor* executor_;
  mutable std::mutex lock_;
  std::map<VaultRotationKey, std::shared_ptr<DEKRotationService>> rotationServices_;
  std::shared_ptr<DEKRotationPersistenceProtocol> persistenceRepository_;
  std::shared_ptr<DEKRotationAPIClientProtocol> syncClient_;
  std::weak_ptr<DEKRotationServiceDelegateProtocol> globalDelegate_;
  std::map<std::string, ProgressCallback> progressCallbacks_;
  ProgressCallback globalProgressCallback_;
  UserDatabaseRepositoryProvider userDatabaseRepository_;
};

}  // namespace ob::vault
