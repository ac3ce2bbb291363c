#pragma once
// The key rotation of one vault: start, pause, resume and cancel, and the worker that runs a
// rotation's queue, sync and completion phases.
//
// State lives behind one mutex that is never held while calling out (repositories, the
// client, providers, the delegate) or waiting. Control operations (start, pause, resume,
// cancel) are serialised by a second mutex that the worker never takes. Each rotation runs
// as one job on the executor with its own stop source; pause and cancel set their flag,
// request stop and join the worker before they write the record, and they write the record
// as it stands after the worker stopped. Delegate calls are made on the worker, or on the
// caller's thread for control operations. Delegates must not call control operations of
// the same service synchronously.
//
// Crash safety: everything a fresh process needs lives in the records and queue rows (a
// synced item keeps its row until the rotation ends), the completion steps may run again,
// and nothing local is deleted before the new root key is in the key database.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "crypto/DEK/DEKManager.h"
#include "OBVault/Rotation/DEKRotationMessages.h"
#include "OBVault/Rotation/DEKRotationPersistenceRepository.h"
#include "OBVault/Rotation/DEKRotationQueueRepository.h"
#include "OBVault/Rotation/DEKRotationRepository.h"
#include "OBVault/Rotation/DEKRotationTypes.h"

namespace ob::vault {

class DEKRotationManager;

class DEKRotationService : public std::enable_shared_from_this<DEKRotationService> {
 public:
  using SignatureProvider = std::function<VaultSignature(const std::string& vaultId, const std::string& keyVersion)>;
  using MetadataEncryptedProvider =
      std::function<std::string(const FileManifest&, const std::string& mlKemCiphertext, const std::string& encryptedDEK)>;
  using EncapSeedProvider = std::function<SecureBytes()>;
  using PullSyncProvider = std::function<void()>;
  /// The user's signature over a manifest draft (the application's signing-object factory).
  using UserSigningProvider = std::function<std::optional<UserSigningObject>(
      const std::string& userId, const std::string& fileId, const std::string& checksum, Timestamp now)>;

  static constexpr std::int64_t kBatchSize = 10;
  static constexpr int kMaxDepth = 5000;

  /// `executor` runs the rotation workers (the shared task pool when null).
  static std::shared_ptr<DEKRotationService> create(DEKRotationManager* rotationManager,
                                                    Clock& clock = SystemClock::shared(), Executor* executor = nullptr);
  ~DEKRotationService();
  DEKRotationService(const DEKRotationService&) = delete;
  DEKRotationService& operator=(const DEKRotationService&) = delete;

  void setPersistenceRepository(std::shared_ptr<DEKRotationPersistenceProtocol> repository);
  void setQueueRepository(std::shared_ptr<DEKRotationQueueProtocol> queue, const std::string& uniqueKey);
  void setSyncClient(std::shared_ptr<DEKRotationAPIClientProtocol> client);
  void setVaultInfo(const RootDEKSyncVaultInfo& info, const std::string& vaultId);
  void setRepository(std::shared_ptr<DEKRotationRepositoryProtocol> repository);
  void setDelegate(const std::shared_ptr<DEKRotationServiceDelegateProtocol>& delegate);
  void setSignatureProvider(SignatureProvider provider);
  void setMetadataEncryptedProvider(MetadataEncryptedProvider provider);
  void setEncapSeedProvider(EncapSeedProvider provider);
  void setPullSyncAfterRotationProvider(PullSyncProvider provider);
  void setUserSigningProvider(UserSigningProvider provider);

  std::shared_ptr<DEKRotationPersistenceProtocol> persistenceRepository() const;

  std::vector<VaultRotation> loadActiveRotations(const std::string& userId);
  std::optional<VaultRotation> getRotation(const VaultRotationKey& key);
  std::vector<VaultRotation> getAllRotations(const std::string& userId);

  VaultRotation startRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                              std::shared_ptr<DEKRotationRepositoryProtocol> repository, ByteView encapSeed,
                              DEKHashFunction hashFunction);
  void pauseRotation(const VaultRotationKey& key, const std::optional<std::string>& authToken = std::nullopt);
  VaultRotation resumeRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                               std::shared_ptr<DEKRotationRepositoryProtocol> repository, ByteView encapSeed,
                               DEKHashFunction hashFunction);
  void cancelRotation(const VaultRotationKey& key);
  /// Sends a state to the server; true when the server accepted it. Never throws.
  bool updateServerRotationStatus(const std::string& vaultId, const std::string& rotateId,
                                  ServerVaultRotationStatus status, const RequestOptions& options);
  void cancelSingleRotation(const VaultRotation& rotation);
  void abortInFlightDrafts(const VaultRotation& rotation);

  /// A waiting record without a worker (its process was killed) is stored paused with
  /// "Interrupted" and PAUSED is sent; returns the record as it then stands.
  VaultRotation markInterruptedIfIdle(const VaultRotation& rotation);
  bool isRunning(const std::string& uniqueKey) const;
  /// True while a pause or cancel of the rotation is on its way.
  bool hasPendingStop(const std::string& uniqueKey) const;
  /// Stops every worker and waits for each to end; records are left as the workers left them.
  void stopAllWorkers();
  /// Waits until no worker runs (for callers that need a rotation's end, and tests).
  void waitUntilIdle();

 private:
  struct Worker {
    std::uint64_t id = 0;
    std::stop_source stop;
    std::promise<void> finished;
    std::shared_future<void> done;
    std::atomic<std::thread::id> thread{};
  };
  struct Run {
    std::string uniqueKey;
    std::stop_token stop;
    RequestOptions options;
    bool resumedLogs = false;
  };

  DEKRotationService(DEKRotationManager* rotationManager, Clock& clock, Executor* executor);

  // Worker plumbing.
  void launch(const std::string& uniqueKey, std::function<void(std::stop_token)> body);
  void stopWorker(const std::string& uniqueKey);
  void removeWorker(const std::string& uniqueKey, std::uint64_t id);
  void checkStop(const Run& run);

  // Control without the control lock (the caller holds it).
  void pauseLocked(const VaultRotationKey& key);
  void cancelSingleLocked(const VaultRotation& rotation);
  VaultRotation markInterruptedLocked(const VaultRotation& rotation);
  void clearFlags(const std::string& uniqueKey);

  // Bodies of a worker.
  void executeRotation(Run run, VaultRotation rotation, VaultRotationKey key,
                       std::shared_ptr<DEKRotationRepositoryProtocol> repository, const SecureBytes& encapSeed,
                       const DEKHashFunction& hashFunction);
  void continueSync(Run run, VaultRotation& rotation, const SecureBytes& encapSeed);
  void continueQueueAndSync(Run run, VaultRotation rotation, VaultRotationKey key,
                            std::shared_ptr<DEKRotationRepositoryProtocol> repository, const SecureBytes& encapSeed,
                            const DEKHashFunction& hashFunction, const SecureBytes& newRootDEK,
                            const std::set<std::string>& queuedManifestIds);

  // Phases.
  void queueRotationItems(Run& run, VaultRotation& rotation, const VaultRotationKey& key,
                          DEKRotationRepositoryProtocol& repository, const SecureBytes& encapSeed,
                          const DEKHashFunction& hashFunction);
  /// The depth-first walk below the root level; `queued` skips ids that already have a row.
  void walkAndQueue(Run& run, VaultRotation& rotation, const VaultRotationKey& key,
                    DEKRotationRepositoryProtocol& repository, DEKRotationQueueProtocol& queue,
                    DEKRotationPersistenceProtocol& persistence, const SecureBytes& encapSeed,
                    const DEKHashFunction& hashFunction, const SecureBytes& rootDEK, std::int64_t& queueOrder,
                    const std::set<std::string>* queued);
  SecureBytes queueOneManifest(Run& run, VaultRotation& rotation, const FileManifest& manifest,
                               const std::string& vaultId, ByteView parentKey, DEKRotationQueueProtocol& queue,
                               DEKRotationPersistenceProtocol& persistence, const SecureBytes& encapSeed,
                               const DEKHashFunction& hashFunction, std::int64_t& queueOrder);
  void syncQueueToServer(Run& run, VaultRotation& rotation, const SecureBytes& encapSeed);
  void handleItemFailure(Run& run, RotationQueueItem& item, const std::exception_ptr& error,
                         DEKRotationQueueProtocol& queue);
  void syncItem(RotationQueueItem& item, DEKRotationAPIClientProtocol& client, const SecureBytes& encapSeed,
                const RequestOptions& options, DEKRotationQueueProtocol& queue);
  std::optional<FileManifest> syncFileManifestItem(RotationQueueItem& item, const RootDEKSyncVaultInfo& vaultInfo,
                                                   const VaultSignature& signature,
                                                   DEKRotationAPIClientProtocol& client, const SecureBytes& encapSeed,
                                                   const RequestOptions& options, DEKRotationQueueProtocol& queue);
  SecureBytes decryptOldDEK(const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
                            const std::optional<std::string>& manifestKeyVersion, const SecureBytes& encapSeed,
                            DEKRotationRepositoryProtocol& repository);
  /// Completeness check, then completion or the incomplete end.
  void finishRun(Run& run, VaultRotation& rotation, const std::string& vaultId, bool zeroTotalIsComplete,
                 bool incompleteStoreFailureIsFatal);
  void completeRotation(Run& run, VaultRotation& rotation, const std::string& vaultId);
  void handleRunError(Run& run, VaultRotation& rotation, const std::exception_ptr& error);

  // Snapshots of the state.
  std::shared_ptr<DEKRotationPersistenceProtocol> persistence() const;
  std::shared_ptr<DEKRotationQueueProtocol> queueFor(const std::string& uniqueKey) const;
  std::shared_ptr<DEKRotationAPIClientProtocol> client() const;
  std::optional<RootDEKSyncVaultInfo> vaultInfo(const std::string& vaultId) const;
  std::shared_ptr<DEKRotationRepositoryProtocol> repository() const;
  std::shared_ptr<DEKRotationServiceDelegateProtocol> delegate() const;
  Timestamp now() const { return clock_.wallNow(); }

  DEKRotationManager* rotationManager_;
  Clock& clock_;
  Executor* executor_;

  mutable std::mutex lock_;
  std::shared_ptr<DEKRotationPersistenceProtocol> persistenceRepository_;
  std::map<std::string, std::shared_ptr<DEKRotationQueueProtocol>> queueRepositories_;
  std::shared_ptr<DEKRotationAPIClientProtocol> syncClient_;
  std::map<std::string, RootDEKSyncVaultInfo> vaultInfoCache_;
  std::shared_ptr<DEKRotationRepositoryProtocol> repository_;
  std::map<std::string, std::shared_ptr<Worker>> activeTasks_;
  std::uint64_t nextWorkerId_ = 0;
  std::weak_ptr<DEKRotationServiceDelegateProtocol> delegate_;
  SignatureProvider signatureProvider_;
  MetadataEncryptedProvider metadataEncryptedProvider_;
  EncapSeedProvider encapSeedProvider_;
  PullSyncProvider pullSyncAfterRotationProvider_;
  UserSigningProvider userSigningProvider_;
  std::set<std::string> pausedRotations_;
  std::set<std::string> cancelledRotations_;
  std::map<std::string, SecureBytes> directoryDEKCache_;

  std::mutex controlLock_;
};

}  // namespace ob::vault
