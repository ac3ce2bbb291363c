#include "OBVault/Rotation/DEKRotationService.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Retry/RetryUtility.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBVault/Support/VaultTestHooks.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault {

namespace {

using Code = DEKRotationServiceError::Code;
using E = DEKRotationServiceError;

constexpr const char* kKemAlgorithm = "ml-kem-768";

void logInfo(const std::string& message) { OB_LOG_INFO(AppLogCategory::vault, message); }

/// A completion step that must not be passed over: the rotation pauses with this message and
/// a resume runs the completion again.
class CompletionBlocked : public LocalizedError {
 public:
  using LocalizedError::LocalizedError;
};

std::optional<Code> serviceCode(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const DEKRotationServiceError& err) {
    return err.code();
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<DEKRotationSyncError::Code> syncCode(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const DEKRotationSyncError& err) {
    return err.code();
  } catch (...) {
  }
  return std::nullopt;
}

/// Transport failures that a later attempt may get past: the URL-loading time-out,
/// not-connected and connection-lost errors, and the client's networkError and timeout.
bool isNetworkClass(const std::exception_ptr& e) {
  if (RetryUtility::isTimeoutError(e) || RetryUtility::isNetworkUnavailableError(e)) return true;
  auto code = syncCode(e);
  return code == DEKRotationSyncError::Code::networkError || code == DEKRotationSyncError::Code::timeout;
}

std::optional<int> httpStatusOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const DEKRotationSyncError& err) {
    return err.httpStatus();
  } catch (const DomainError& err) {
    auto it = err.userInfo().find("statusCode");
    if (it != err.userInfo().end() && it->is_number_integer()) return it->get<int>();
  } catch (...) {
  }
  return std::nullopt;
}

std::string progressText(double p) {
  std::ostringstream s;
  s.precision(17);
  s << p;
  std::string t = s.str();
  // The shortest text that reads back as the same double, always with a fraction part.
  for (int digits = 1; digits <= 17; ++digits) {
    std::ostringstream o;
    o.precision(digits);
    o << p;
    if (std::stod(o.str()) == p) {
      t = o.str();
      break;
    }
  }
  if (t.find('.') == std::string::npos && t.find('e') == std::string::npos) t += ".0";
  return t;
}

std::string textOf(ByteView bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

}  // namespace

// MARK: - Construction and configuration

std::shared_ptr<DEKRotationService> DEKRotationService::create(DEKRotationManager* rotationManager, Clock& clock,
                                                               Executor* executor) {
  return std::shared_ptr<DEKRotationService>(new DEKRotationService(rotationManager, clock, executor));
}

DEKRotationService::DEKRotationService(DEKRotationManager* rotationManager, Clock& clock, Executor* executor)
    : rotationManager_(rotationManager), clock_(clock), executor_(executor) {}

DEKRotationService::~DEKRotationService() {
  std::lock_guard g(lock_);
  for (auto& [key, worker] : activeTasks_) worker->stop.request_stop();
}

void DEKRotationService::setPersistenceRepository(std::shared_ptr<DEKRotationPersistenceProtocol> repository) {
  std::lock_guard g(lock_);
  persistenceRepository_ = std::move(repository);
}
void DEKRotationService::setQueueRepository(std::shared_ptr<DEKRotationQueueProtocol> queue,
                                            const std::string& uniqueKey) {
  std::lock_guard g(lock_);
  queueRepositories_[uniqueKey] = std::move(queue);
}
void DEKRotationService::setSyncClient(std::shared_ptr<DEKRotationAPIClientProtocol> client) {
  std::lock_guard g(lock_);
  syncClient_ = std::move(client);
}
void DEKRotationService::setVaultInfo(const RootDEKSyncVaultInfo& info, const std::string& vaultId) {
  std::lock_guard g(lock_);
  vaultInfoCache_[vaultId] = info;
}
void DEKRotationService::setRepository(std::shared_ptr<DEKRotationRepositoryProtocol> repository) {
  std::lock_guard g(lock_);
  repository_ = std::move(repository);
}
void DEKRotationService::setDelegate(const std::shared_ptr<DEKRotationServiceDelegateProtocol>& delegate) {
  std::lock_guard g(lock_);
  delegate_ = delegate;
}
void DEKRotationService::setSignatureProvider(SignatureProvider provider) {
  std::lock_guard g(lock_);
  signatureProvider_ = std::move(provider);
}
void DEKRotationService::setMetadataEncryptedProvider(MetadataEncryptedProvider provider) {
  std::lock_guard g(lock_);
  metadataEncryptedProvider_ = std::move(provider);
}
void DEKRotationService::setEncapSeedProvider(EncapSeedProvider provider) {
  std::lock_guard g(lock_);
  encapSeedProvider_ = std::move(provider);
}
void DEKRotationService::setPullSyncAfterRotationProvider(PullSyncProvider provider) {
  std::lock_guard g(lock_);
  pullSyncAfterRotationProvider_ = std::move(provider);
}
void DEKRotationService::setUserSigningProvider(UserSigningProvider provider) {
  std::lock_guard g(lock_);
  userSigningProvider_ = std::move(provider);
}

std::shared_ptr<DEKRotationPersistenceProtocol> DEKRotationService::persistenceRepository() const {
  return persistence();
}
std::shared_ptr<DEKRotationPersistenceProtocol> DEKRotationService::persistence() const {
  std::lock_guard g(lock_);
  return persistenceRepository_;
}
std::shared_ptr<DEKRotationQueueProtocol> DEKRotationService::queueFor(const std::string& uniqueKey) const {
  std::lock_guard g(lock_);
  auto it = queueRepositories_.find(uniqueKey);
  return it == queueRepositories_.end() ? nullptr : it->second;
}
std::shared_ptr<DEKRotationAPIClientProtocol> DEKRotationService::client() const {
  std::lock_guard g(lock_);
  return syncClient_;
}
std::optional<RootDEKSyncVaultInfo> DEKRotationService::vaultInfo(const std::string& vaultId) const {
  std::lock_guard g(lock_);
  auto it = vaultInfoCache_.find(vaultId);
  if (it == vaultInfoCache_.end()) return std::nullopt;
  return it->second;
}
std::shared_ptr<DEKRotationRepositoryProtocol> DEKRotationService::repository() const {
  std::lock_guard g(lock_);
  return repository_;
}
std::shared_ptr<DEKRotationServiceDelegateProtocol> DEKRotationService::delegate() const {
  std::lock_guard g(lock_);
  return delegate_.lock();
}

// MARK: - Reads

std::vector<VaultRotation> DEKRotationService::loadActiveRotations(const std::string& userId) {
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  return store->getActiveRotations(userId);
}

std::optional<VaultRotation> DEKRotationService::getRotation(const VaultRotationKey& key) {
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  return store->getRotationByVaultId(key.userId, key.workspaceId, key.vaultId);
}

std::vector<VaultRotation> DEKRotationService::getAllRotations(const std::string& userId) {
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  return store->getAllRotations(userId);
}

// MARK: - Workers

void DEKRotationService::launch(const std::string& uniqueKey, std::function<void(std::stop_token)> body) {
  auto worker = std::make_shared<Worker>();
  worker->done = worker->finished.get_future().share();
  {
    std::lock_guard g(lock_);
    if (activeTasks_.count(uniqueKey)) throw E(Code::rotationAlreadyRunning);
    worker->id = ++nextWorkerId_;
    activeTasks_[uniqueKey] = worker;
  }
  std::weak_ptr<DEKRotationService> weak = weak_from_this();
  Executor& executor = executor_ ? *executor_ : TaskPool::shared();
  executor.post([weak, worker, uniqueKey, body = std::move(body)] {
    worker->thread = std::this_thread::get_id();
    if (auto self = weak.lock()) {
      try {
        body(worker->stop.get_token());
      } catch (...) {
      }
      self->removeWorker(uniqueKey, worker->id);
    }
    worker->finished.set_value();
  });
}

void DEKRotationService::removeWorker(const std::string& uniqueKey, std::uint64_t id) {
  std::lock_guard g(lock_);
  auto it = activeTasks_.find(uniqueKey);
  if (it != activeTasks_.end() && it->second->id == id) activeTasks_.erase(it);
}

void DEKRotationService::stopWorker(const std::string& uniqueKey) {
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard g(lock_);
    auto it = activeTasks_.find(uniqueKey);
    if (it == activeTasks_.end()) return;
    worker = it->second;
    // Asked to stop before it stops counting as running: whoever sees it gone may rely on that.
    worker->stop.request_stop();
    activeTasks_.erase(it);
  }
  if (worker->thread.load() != std::this_thread::get_id()) worker->done.wait();
}

bool DEKRotationService::isRunning(const std::string& uniqueKey) const {
  std::lock_guard g(lock_);
  return activeTasks_.count(uniqueKey) > 0;
}

bool DEKRotationService::hasPendingStop(const std::string& uniqueKey) const {
  std::lock_guard g(lock_);
  return pausedRotations_.count(uniqueKey) > 0 || cancelledRotations_.count(uniqueKey) > 0;
}

void DEKRotationService::stopAllWorkers() {
  std::vector<std::string> keys;
  {
    std::lock_guard g(lock_);
    for (const auto& [k, w] : activeTasks_) keys.push_back(k);
  }
  for (const auto& k : keys) stopWorker(k);
}

void DEKRotationService::waitUntilIdle() {
  for (;;) {
    std::shared_ptr<Worker> worker;
    {
      std::lock_guard g(lock_);
      if (activeTasks_.empty()) return;
      worker = activeTasks_.begin()->second;
    }
    worker->done.wait();
  }
}

void DEKRotationService::checkStop(const Run& run) {
  std::lock_guard g(lock_);
  if (pausedRotations_.count(run.uniqueKey)) throw E(Code::paused);
  if (cancelledRotations_.count(run.uniqueKey) || run.stop.stop_requested()) throw E(Code::cancelled);
}

void DEKRotationService::clearFlags(const std::string& uniqueKey) {
  std::lock_guard g(lock_);
  pausedRotations_.erase(uniqueKey);
  cancelledRotations_.erase(uniqueKey);
}

// MARK: - Server status and draft abort

bool DEKRotationService::updateServerRotationStatus(const std::string& vaultId, const std::string& rotateId,
                                                    ServerVaultRotationStatus status, const RequestOptions& options) {
  std::shared_ptr<DEKRotationAPIClientProtocol> api;
  std::optional<RootDEKSyncVaultInfo> info;
  SignatureProvider sign;
  {
    std::lock_guard g(lock_);
    api = syncClient_;
    auto it = vaultInfoCache_.find(vaultId);
    if (it != vaultInfoCache_.end()) info = it->second;
    sign = signatureProvider_;
  }
  if (!api || !info || !sign) return false;
  try {
    UpdateRotationStatusRequest request{vaultId, rotateId, status, sign(vaultId, info->vaultPublicKeyVersion)};
    api->updateRotationStatus(request, options);
    logInfo("✅ [DEKRotationService] Updated server rotation status to: " + rawValue(status));
    return true;
  } catch (...) {
    logInfo("⚠️ [DEKRotationService] Failed to update server rotation status: " +
            rotationErrorDescription(std::current_exception()));
    return false;
  }
}

void DEKRotationService::abortInFlightDrafts(const VaultRotation& rotation) {
  auto api = client();
  auto queue = queueFor(rotation.uniqueKey());
  auto info = vaultInfo(rotation.vaultId);
  SignatureProvider sign;
  {
    std::lock_guard g(lock_);
    sign = signatureProvider_;
  }
  auto repo = repository();
  if (!api || !queue || !info || !sign || !repo) return;
  const RequestOptions options{rotation.workspaceId};
  try {
    std::vector<RotationQueueItem> drafted;
    // A draft stays open on the server from its creation until its submit: rows marked
    // drafted, and rows put back to pending after a failure that keep the draft's id.
    for (auto& item : queue->getPendingItems(rotation.id, kRotationQueueNoLimit)) {
      if (item.itemType != RotationQueueItemType::fileManifest) continue;
      const bool openDraft = item.status == RotationQueueItemStatus::drafted ||
                             (item.status != RotationQueueItemStatus::synced && item.serverManifestId.has_value());
      if (openDraft) drafted.push_back(item);
    }
    if (drafted.empty()) return;
    const VaultSignature signature = sign(rotation.vaultId, info->vaultPublicKeyVersion);
    for (const auto& item : drafted) {
      std::optional<FileManifest> manifest;
      try {
        manifest = repo->getManifestSyncInfo(item.itemId);
      } catch (...) {
      }
      std::string manifestId = item.itemId;
      if (item.serverManifestId) manifestId = *item.serverManifestId;
      else if (manifest && manifest->manifestId && !manifest->manifestId->empty()) manifestId = *manifest->manifestId;
      const std::string fileId = manifest ? manifest->id : item.itemId;
      const bool released = api->abortManifest(rotation.vaultId, manifestId, fileId, signature, options);
      logInfo(std::string(released ? "✅" : "⚠️") + " [DEKRotation] Abort in-flight draft on cancel for manifest " +
              item.itemId + ": " + (released ? "lock released" : "abort failed"));
    }
  } catch (...) {
    logInfo("⚠️ [DEKRotation] Failed to abort in-flight drafts on cancel: " +
            rotationErrorDescription(std::current_exception()));
  }
}

// MARK: - Pause and cancel

void DEKRotationService::pauseRotation(const VaultRotationKey& key, const std::optional<std::string>&) {
  std::lock_guard control(controlLock_);
  pauseLocked(key);
}

void DEKRotationService::pauseLocked(const VaultRotationKey& key) {
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  auto record = store->getRotationToPause(key.userId, key.workspaceId, key.vaultId);
  if (!record) throw E(Code::rotationNotFound);
  if (record->status != VaultRotationStatus::waiting) return;
  const std::string uk = record->uniqueKey();
  {
    std::lock_guard g(lock_);
    pausedRotations_.insert(uk);
  }
  stopWorker(uk);
  // The worker stored counts (or even completed) meanwhile: write what it left.
  VaultRotation current = store->getRotation(record->id).value_or(*record);
  if (current.status != VaultRotationStatus::waiting) return;
  VaultRotation paused = current.withStatus(VaultRotationStatus::paused);
  store->saveRotation(paused);
  updateServerRotationStatus(paused.vaultId, paused.id, ServerVaultRotationStatus::paused,
                             RequestOptions{key.workspaceId});
  if (auto d = delegate()) d->rotationDidChangeState(paused, VaultRotationStatus::waiting);
}

void DEKRotationService::cancelRotation(const VaultRotationKey& key) {
  std::lock_guard control(controlLock_);
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  for (const auto& record : store->getRotationToCancel(key.userId, key.workspaceId, key.vaultId))
    cancelSingleLocked(record);
}

void DEKRotationService::cancelSingleRotation(const VaultRotation& rotation) {
  std::lock_guard control(controlLock_);
  cancelSingleLocked(rotation);
}

void DEKRotationService::cancelSingleLocked(const VaultRotation& rotation) {
  auto store = persistence();
  if (!store) return;
  if (rotation.status == VaultRotationStatus::cancelled) return;
  const std::string uk = rotation.uniqueKey();
  {
    std::lock_guard g(lock_);
    cancelledRotations_.insert(uk);
  }
  stopWorker(uk);
  VaultRotation current = rotation;
  try {
    current = store->getRotation(rotation.id).value_or(rotation);
  } catch (...) {
    clearFlags(uk);
    throw;
  }
  if (current.status == VaultRotationStatus::cancelled || current.status == VaultRotationStatus::completed) {
    clearFlags(uk);
    return;
  }
  abortInFlightDrafts(current);
  try {
    if (auto queue = queueFor(uk)) queue->clearQueue(current.id);
    VaultRotation cancelled = current.withStatus(VaultRotationStatus::cancelled);
    store->saveRotation(cancelled);
    updateServerRotationStatus(cancelled.vaultId, cancelled.id, ServerVaultRotationStatus::cancelled,
                               RequestOptions{cancelled.workspaceId});
    if (auto d = delegate()) d->rotationDidChangeState(cancelled, current.status);
  } catch (...) {
    clearFlags(uk);
    throw;
  }
  clearFlags(uk);
}

VaultRotation DEKRotationService::markInterruptedIfIdle(const VaultRotation& rotation) {
  std::lock_guard control(controlLock_);
  return markInterruptedLocked(rotation);
}

VaultRotation DEKRotationService::markInterruptedLocked(const VaultRotation& rotation) {
  if (rotation.status != VaultRotationStatus::waiting || isRunning(rotation.uniqueKey())) return rotation;
  auto store = persistence();
  if (!store) return rotation;
  VaultRotation paused = rotation.withStatus(VaultRotationStatus::paused, std::string("Interrupted"));
  store->saveRotation(paused);
  logInfo("⏸️ [DEKRotationService] Interrupted rotation stored as paused: " + rotation.id);
  updateServerRotationStatus(paused.vaultId, paused.id, ServerVaultRotationStatus::paused,
                             RequestOptions{paused.workspaceId});
  if (auto d = delegate()) d->rotationDidChangeState(paused, VaultRotationStatus::waiting);
  return paused;
}

// MARK: - Start and resume

VaultRotation DEKRotationService::startRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                                                std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                                ByteView encapSeed, DEKHashFunction hashFunction) {
  std::lock_guard control(controlLock_);
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  PullSyncProvider pull;
  {
    std::lock_guard g(lock_);
    pull = pullSyncAfterRotationProvider_;
  }
  if (!pull) {
    logInfo("⚠️ [DEKRotation] pullSyncAfterRotationProvider is not set");
    throw E(Code::repositoryNotInitialized);
  }
  if (isRunning(key.uniqueKey())) throw E(Code::rotationAlreadyRunning);
  pull();
  logInfo("✅ [DEKRotation] ROTATE STEP 1: Pull sync completed - local data is up-to-date");

  if (auto existing = store->getRotationByVaultId(key.userId, key.workspaceId, key.vaultId);
      existing && existing->isActive()) {
    cancelSingleLocked(*existing);
    logInfo("✅ [DEKRotation] ROTATE STEP 2: Cancelled existing active rotation");
  }

  DEKEncapsulationResult root = DEKManager::shared().generateAndEncapsulateDEK(encapSeed, std::nullopt, hashFunction);
  logInfo("✅ [DEKRotation] ROTATE STEP 3: Generated new root DEK with ML-KEM-768");

  const Timestamp t = now();
  VaultRotation record(makeUUIDString(), key.userId, key.workspaceId, key.vaultId, vaultConfig.id,
                       VaultRotationStatus::waiting, 0, 0, 0, std::nullopt, root.encapDekByVault,
                       root.encapCipherTextByVault, t, t, std::nullopt, true);
  store->saveRotation(record);
  logInfo("✅ [DEKRotation] ROTATE STEP 4: Created VaultRotation record in local DB");

  // From here every failure removes the record again: a record without a server rotation
  // and without a worker could never be completed.
  auto dropRecord = [&] {
    try {
      store->deleteRotation(record.id);
    } catch (...) {
    }
  };
  ServerVaultRotation created;
  try {
    auto api = client();
    if (!api) throw E(Code::syncClientNotConfigured);
    auto info = vaultInfo(key.vaultId);
    if (!info)
      throw E::syncFailed("VaultInfo not available for vaultId: " + key.vaultId + " - must be set via setVaultInfo()");
    SignatureProvider sign;
    {
      std::lock_guard g(lock_);
      sign = signatureProvider_;
    }
    if (!sign) throw E(Code::signingProviderNotSet);
    const VaultSignature signature = sign(key.vaultId, info->vaultPublicKeyVersion);
    CreateRotationRequest request{key.vaultId,
                                  record.id,
                                  ServerVaultRotationStatus::waiting,
                                  std::nullopt,
                                  std::nullopt,
                                  vaultConfig.groupKeyVersion,
                                  "ML-KEM-768",
                                  record.rootEncryptedDEK,
                                  record.rootMlKemCiphertext,
                                  signature};
    try {
      created = api->createRotation(request, RequestOptions{key.workspaceId});
    } catch (const DEKRotationSyncError& err) {
      if (err.code() == DEKRotationSyncError::Code::outOfQuota) {
        logInfo("❌ [DEKRotation] ROTATE STEP 5 FAILED: OUT_OF_QUOTA error");
        throw E(Code::outOfQuota);
      }
      logInfo("❌ [DEKRotation] ROTATE STEP 5 FAILED: Failed to create rotation on server: " + err.localizedDescription());
      throw E::serverRotationCreationFailed(err.localizedDescription());
    } catch (const std::exception& err) {
      const std::string d = localizedDescriptionOf(err);
      logInfo("❌ [DEKRotation] ROTATE STEP 5 FAILED: Failed to create rotation on server: " + d);
      throw E::serverRotationCreationFailed(d);
    }
  } catch (...) {
    dropRecord();
    throw;
  }
  logInfo("✅ [DEKRotation] ROTATE STEP 5: Created rotation on server: " + created.id.value_or("unknown"));
  logInfo("🚀 [DEKRotation] ROTATE STEP 6: Starting async rotation task...");
  SecureBytes seed(encapSeed.begin(), encapSeed.end());
  launch(record.uniqueKey(), [this, record, key, repository, seed, hashFunction](std::stop_token stop) {
    executeRotation(Run{record.uniqueKey(), stop, RequestOptions{key.workspaceId}}, record, key, repository, seed,
                    hashFunction);
  });
  return record;
}

VaultRotation DEKRotationService::resumeRotation(const VaultRotationKey& key, const VaultConfig&,
                                                 std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                                 ByteView encapSeed, DEKHashFunction hashFunction) {
  std::lock_guard control(controlLock_);
  auto store = persistence();
  if (!store) throw E(Code::repositoryNotInitialized);
  if (isRunning(key.uniqueKey())) throw E(Code::rotationAlreadyRunning);
  auto found = store->getRotationByVaultId(key.userId, key.workspaceId, key.vaultId);
  if (!found) throw E(Code::rotationNotFound);
  VaultRotation record = markInterruptedLocked(*found);
  if (record.status != VaultRotationStatus::paused) throw E(Code::rotationNotPaused);
  const std::string uk = record.uniqueKey();
  clearFlags(uk);

  // The rows are the truth after a kill: recount what was queued (dead letters included) and
  // what was synced, and skip every id that already has a row.
  auto queue = queueFor(uk);
  std::vector<RotationQueueItem> rows;
  std::set<std::string> queuedIds;
  if (queue) {
    rows = queue->getPendingItems(record.id, kRotationQueueNoLimit);
    std::int64_t synced = 0;
    for (const auto& row : rows) {
      queuedIds.insert(row.itemId);
      if (row.status == RotationQueueItemStatus::synced) ++synced;
    }
    for (const auto& dead : queue->getDeadLetterItems(record.id)) queuedIds.insert(dead.itemId);
    record.queuedItems = static_cast<std::int64_t>(queuedIds.size());
    record.syncedItems = synced;
  }
  VaultRotation resumed = record.withStatus(VaultRotationStatus::waiting);
  store->saveRotation(resumed);
  if (auto d = delegate()) d->rotationDidChangeState(resumed, VaultRotationStatus::paused);

  SecureBytes seed(encapSeed.begin(), encapSeed.end());
  if (resumed.totalItems >= 1 && resumed.queuedItems >= resumed.totalItems) {
    launch(uk, [this, resumed, seed](std::stop_token stop) mutable {
      continueSync(Run{resumed.uniqueKey(), stop, RequestOptions{resumed.workspaceId}, true}, resumed, seed);
    });
    return resumed;
  }
  if (!queue) throw E(Code::repositoryNotInitialized);
  if (!vaultInfo(resumed.vaultId))
    throw E::syncFailed("VaultInfo not available for resume - must be set via setVaultInfo()");
  SecureBytes rootDEK = DEKManager::shared().decryptRootDEK(resumed, seed);
  {
    std::lock_guard g(lock_);
    directoryDEKCache_.clear();
    for (const auto& row : rows) {
      if (!row.dekRaw) continue;
      if (auto raw = base64DecodeSecure(*row.dekRaw)) directoryDEKCache_[row.itemId] = std::move(*raw);
    }
  }
  launch(uk, [this, resumed, key, repository, seed, hashFunction, rootDEK, queuedIds](std::stop_token stop) {
    continueQueueAndSync(Run{resumed.uniqueKey(), stop, RequestOptions{key.workspaceId}, true}, resumed, key,
                         repository, seed, hashFunction, rootDEK, queuedIds);
  });
  return resumed;
}

// MARK: - Bodies

void DEKRotationService::executeRotation(Run run, VaultRotation rotation, VaultRotationKey key,
                                         std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                         const SecureBytes& encapSeed, const DEKHashFunction& hashFunction) {
  auto store = persistence();
  if (!store) return;
  VaultRotation record = rotation;
  try {
    record = record.withStatus(VaultRotationStatus::waiting);
    store->saveRotation(record);
    if (auto d = delegate()) d->rotationDidChangeState(record, VaultRotationStatus::waiting);
    logInfo("🔄 [DEKRotation] ROTATE STEP 7: Starting Queue Phase...");
    if (!repository) throw E(Code::repositoryNotInitialized);
    queueRotationItems(run, record, key, *repository, encapSeed, hashFunction);
    logInfo("✅ [DEKRotation] ROTATE STEP 7: Queue Phase completed - " + std::to_string(record.queuedItems) +
            " items queued");
    logInfo("🔄 [DEKRotation] ROTATE STEP 8: Starting Sync Phase...");
    syncQueueToServer(run, record, encapSeed);
    logInfo("✅ [DEKRotation] ROTATE STEP 8: Sync Phase completed - " + std::to_string(record.syncedItems) +
            " items synced");
    finishRun(run, record, key.vaultId, true, true);
  } catch (...) {
    handleRunError(run, record, std::current_exception());
  }
}

void DEKRotationService::continueSync(Run run, VaultRotation& rotation, const SecureBytes& encapSeed) {
  if (!persistence()) return;
  try {
    syncQueueToServer(run, rotation, encapSeed);
    finishRun(run, rotation, rotation.vaultId, false, false);
  } catch (...) {
    handleRunError(run, rotation, std::current_exception());
  }
}

void DEKRotationService::continueQueueAndSync(Run run, VaultRotation rotation, VaultRotationKey key,
                                              std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                              const SecureBytes& encapSeed, const DEKHashFunction& hashFunction,
                                              const SecureBytes& newRootDEK,
                                              const std::set<std::string>& queuedManifestIds) {
  auto store = persistence();
  if (!store) return;
  VaultRotation record = rotation;
  try {
    auto queue = queueFor(record.uniqueKey());
    if (!queue || !repository) throw E(Code::repositoryNotInitialized);
    if (record.totalItems == 0) {
      record.totalItems = repository->getFileManifestCount();
      record.lastUpdatedTime = now();
      store->saveRotation(record);
    }
    std::int64_t order = record.queuedItems;
    walkAndQueue(run, record, key, *repository, *queue, *store, encapSeed, hashFunction, newRootDEK, order,
                 &queuedManifestIds);
    syncQueueToServer(run, record, encapSeed);
    finishRun(run, record, key.vaultId, false, true);
  } catch (...) {
    handleRunError(run, record, std::current_exception());
  }
}

// MARK: - Queue phase

void DEKRotationService::queueRotationItems(Run& run, VaultRotation& rotation, const VaultRotationKey& key,
                                            DEKRotationRepositoryProtocol& repository, const SecureBytes& encapSeed,
                                            const DEKHashFunction& hashFunction) {
  auto store = persistence();
  auto queue = queueFor(rotation.uniqueKey());
  if (!store || !queue) throw E(Code::repositoryNotInitialized);
  rotation.totalItems = repository.getFileManifestCount();
  rotation.lastUpdatedTime = now();
  store->saveRotation(rotation);
  logInfo("📊 [DEKRotation] ROTATE STEP 7.1: Total manifests to process: " + std::to_string(rotation.totalItems));
  std::int64_t order = 0;
  {
    std::lock_guard g(lock_);
    directoryDEKCache_.clear();
  }
  SecureBytes rootDEK = DEKManager::shared().decryptRootDEK(rotation, encapSeed);
  logInfo("🔑 [DEKRotation] ROTATE STEP 7.2: Decrypted new root DEK for encrypting root-level manifests");
  walkAndQueue(run, rotation, key, repository, *queue, *store, encapSeed, hashFunction, rootDEK, order, nullptr);
}

void DEKRotationService::walkAndQueue(Run& run, VaultRotation& rotation, const VaultRotationKey& key,
                                      DEKRotationRepositoryProtocol& repository, DEKRotationQueueProtocol& queue,
                                      DEKRotationPersistenceProtocol& persistence, const SecureBytes& encapSeed,
                                      const DEKHashFunction& hashFunction, const SecureBytes& rootDEK,
                                      std::int64_t& queueOrder, const std::set<std::string>* queued) {
  const auto info = vaultInfo(rotation.vaultId);
  const bool own = info && info->isOwnVault;

  // An explicit stack keeps the pre-order of a recursive walk without using the thread's
  // stack: a folder is queued before its contents, and its whole subtree before its next
  // sibling. Root-level entries have depth -1; a folder's contents are read at depth + 1.
  struct Frame {
    std::vector<FileManifest> items;
    std::size_t next = 0;
    SecureBytes wrapKey;
    int depth = -1;
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{repository.getFileManifests(std::nullopt), 0, rootDEK, -1});
  if (!queued)
    logInfo("📁 [DEKRotation] ROTATE STEP 7.3: Processing " + std::to_string(frames.back().items.size()) +
            " root-level manifests");
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next >= frame.items.size()) {
      frames.pop_back();
      continue;
    }
    const FileManifest manifest = frame.items[frame.next++];
    const bool isFolder = manifest.type == FileType::directory;
    const int depth = frame.depth;
    SecureBytes childKey;
    if (queued && queued->count(manifest.id)) {
      if (!isFolder) continue;
      std::lock_guard g(lock_);
      auto it = directoryDEKCache_.find(manifest.id);
      if (it == directoryDEKCache_.end()) continue;
      childKey = own ? frame.wrapKey : it->second;
    } else {
      const std::string vaultId = depth < 0 ? key.vaultId : rotation.vaultId;
      SecureBytes dek = queueOneManifest(run, rotation, manifest, vaultId, frame.wrapKey, queue, persistence,
                                         encapSeed, hashFunction, queueOrder);
      if (!isFolder) continue;
      childKey = own ? frames.back().wrapKey : dek;
    }
    const int childDepth = depth + 1;
    if (childDepth >= kMaxDepth) {
      logInfo("⚠️ [DEKRotation] Max recursion depth (5000) reached for directory: " + manifest.id);
      continue;
    }
    frames.push_back(Frame{repository.getFileManifests(manifest.id), 0, std::move(childKey), childDepth});
  }
}

SecureBytes DEKRotationService::queueOneManifest(Run& run, VaultRotation& rotation, const FileManifest& manifest,
                                                 const std::string& vaultId, ByteView parentKey,
                                                 DEKRotationQueueProtocol& queue,
                                                 DEKRotationPersistenceProtocol& persistence,
                                                 const SecureBytes& encapSeed, const DEKHashFunction& hashFunction,
                                                 std::int64_t& queueOrder) {
  checkStop(run);
  DEKEncapsulationResult result = DEKManager::shared().generateAndEncapsulateDEK(encapSeed, parentKey, hashFunction);
  if (manifest.type == FileType::directory) {
    std::lock_guard g(lock_);
    directoryDEKCache_[manifest.id] = result.dek;
  }
  RotationQueueItem item = RotationQueueItem::forFileManifest(
      vaultId, rotation.id, manifest.id, result.encapDekByVault, result.encapCipherTextByVault,
      result.encryptedDekByParent.value_or(""), base64Encode(result.dek), queueOrder);
  hooks::checkpoint("rotation.queue.beforeEnqueue");
  queue.enqueue(item);
  hooks::checkpoint("rotation.queue.enqueued");
  ++queueOrder;
  rotation.queuedItems = queueOrder;
  rotation.lastUpdatedTime = now();
  persistence.saveRotation(rotation);
  if (auto d = delegate()) d->rotationDidUpdateProgress(rotation);
  return std::move(result.dek);
}

// MARK: - Sync phase

void DEKRotationService::syncQueueToServer(Run& run, VaultRotation& rotation, const SecureBytes& encapSeed) {
  auto api = client();
  auto store = persistence();
  auto queue = queueFor(rotation.uniqueKey());
  auto repo = repository();
  if (!api || !store || !queue || !repo) throw E(Code::repositoryNotInitialized);
  logInfo("🔄 [DEKRotation] ROTATE STEP 8: Starting sync queue to server...");
  std::int64_t count = rotation.syncedItems;
  for (;;) {
    checkStop(run);
    auto batch = queue->getUnsyncedItems(rotation.id, kBatchSize);
    if (batch.empty()) return;
    for (auto& fetched : batch) {
      checkStop(run);
      RotationQueueItem item = fetched;
      item.status = RotationQueueItemStatus::syncing;
      item.lastUpdatedTime = now();
      queue->updateQueueItem(item);
      try {
        syncItem(item, *api, encapSeed, run.options, *queue);
        hooks::checkpoint("rotation.item.beforeMarked");
        RotationQueueItem done = item;
        done.status = RotationQueueItemStatus::synced;
        queue->updateQueueItem(done);
        ++count;
        rotation.syncedItems = count;
        rotation.lastUpdatedTime = now();
        store->saveRotation(rotation);
        if (auto d = delegate()) d->rotationDidUpdateProgress(rotation);
      } catch (...) {
        handleItemFailure(run, item, std::current_exception(), *queue);
      }
    }
  }
}

void DEKRotationService::handleItemFailure(Run& run, RotationQueueItem& item, const std::exception_ptr& error,
                                           DEKRotationQueueProtocol& queue) {
  checkStop(run);
  const std::string description = rotationErrorDescription(error);
  logInfo("❌ [DEKRotation] ROTATE STEP 8.3: syncItem failed for item " + item.itemId + ": " + description);
  const std::optional<int> status = httpStatusOf(error);
  auto putBack = [&](Code code) {
    item.status = RotationQueueItemStatus::pending;
    item.lastUpdatedTime = now();
    queue.updateQueueItem(item);
    throw E(code);
  };
  if (isNetworkClass(error)) putBack(Code::networkTimeout);
  if (status == 401) putBack(Code::tokenExpired);
  if (status == 403) putBack(Code::unauthorized);
  const auto sync = syncCode(error);
  if (sync == DEKRotationSyncError::Code::unauthorized) putBack(Code::unauthorized);
  if (sync == DEKRotationSyncError::Code::outOfQuota) putBack(Code::outOfQuota);

  item.retryCount += 1;
  item.lastError = description;
  item.lastUpdatedTime = now();
  if (item.retryCount > 2) {
    queue.addToDeadLetter(RotationDeadLetter::fromQueueItem(
        item, DeadLetterFailureReason::maxRetriesExceeded, description,
        status ? std::optional<std::int64_t>(*status) : std::nullopt));
    queue.deleteQueueItem(item.id);
    return;
  }
  item.status = RotationQueueItemStatus::pending;
  queue.updateQueueItem(item);
  logInfo("🔁 [DEKRotation] Will retry item " + item.itemId + " (attempt " + std::to_string(item.retryCount) + "/3)");
  clock_.sleepFor(std::chrono::seconds(item.retryCount), run.stop);
}

void DEKRotationService::syncItem(RotationQueueItem& item, DEKRotationAPIClientProtocol& api,
                                  const SecureBytes& encapSeed, const RequestOptions& options,
                                  DEKRotationQueueProtocol& queue) {
  auto info = vaultInfo(item.vaultId);
  if (!info)
    throw E::syncFailed("VaultInfo not available for vaultId: " + item.vaultId + " - must be set via setVaultInfo()");
  const std::string message = GeneratorUtils::generateMessageSignature(item.vaultId).dump();
  auto repo = repository();
  if (!repo) {
    logInfo("❌ [DEKRotation] syncItem failed - repository is nil. Call setRepository() before starting rotation.");
    throw E::syncFailed("Repository not configured - call setRepository() before starting rotation");
  }
  auto material = repo->getSlotKetMaterial(info->vaultPublicKeyVersion);
  std::optional<SecureBytes> privateKey;
  if (!material.empty()) privateKey = base64DecodeSecure(material.front().signingPrivateKey);
  // An empty signature would only be refused by the server after the work is done.
  std::optional<Bytes> signature;
  if (privateKey && !privateKey->empty())
    signature = security::OBSecurity::shared().genSignatureData(view(message), *privateKey);
  if (!signature) throw E::syncFailed("Vault signature could not be made for vaultId: " + item.vaultId);
  const VaultSignature vaultSignature{item.vaultId, message, base64Encode(*signature), info->vaultPublicKeyVersion,
                                      std::string()};
  if (item.itemType == RotationQueueItemType::fileManifest) {
    syncFileManifestItem(item, *info, vaultSignature, api, encapSeed, RequestOptions{options.workspaceId}, queue);
    return;
  }
  logInfo("⚠️ [DEKRotation] Unexpected rootDEK item in queue - skipping");
}

std::optional<FileManifest> DEKRotationService::syncFileManifestItem(
    RotationQueueItem& item, const RootDEKSyncVaultInfo& vaultInfo, const VaultSignature& signature,
    DEKRotationAPIClientProtocol& api, const SecureBytes& encapSeed, const RequestOptions& options,
    DEKRotationQueueProtocol& queue) {
  if (!item.encryptedDekByParent || !item.encryptedDEK || !item.mlKemCiphertext)
    throw E::syncFailed("Missing file manifest DEK data");
  auto repo = repository();
  if (!repo) {
    logInfo("❌ [DEKRotation] syncFileManifestItem failed - repository is nil");
    throw E::syncFailed("Repository not configured");
  }
  MetadataEncryptedProvider metadataProvider;
  UserSigningProvider userSigningProvider;
  {
    std::lock_guard g(lock_);
    metadataProvider = metadataEncryptedProvider_;
    userSigningProvider = userSigningProvider_;
  }
  if (!metadataProvider) throw E::syncFailed("MetadataEncrypted provider not configured");

  logInfo("📁 [DEKRotation] Getting manifest sync info for manifestId: " + item.itemId);
  const FileManifest stored = repo->getManifestSyncInfo(item.itemId);
  logInfo("✅ [DEKRotation] Got manifest sync info - fileId: " + stored.id +
          ", parentId: " + stored.parentId.value_or("nil"));
  const std::string metadataEncrypted = metadataProvider(stored, *item.mlKemCiphertext, *item.encryptedDEK);

  const std::string versionId = makeUUIDString();
  FileManifestSyncChanges versionChange;
  versionChange.currentVersion = versionId;
  versionChange.previousVersion = stored.currentVersion;
  const FileManifest draft = stored.updateSyncFields(versionChange, now());

  std::vector<RotatedChunk> uploads;
  std::optional<std::string> merkleRoot;
  std::string checksum;
  if (draft.type != FileType::directory) {
    auto newDEK = item.dekRaw ? base64DecodeSecure(*item.dekRaw) : std::nullopt;
    if (!newDEK) throw E(Code::repositoryNotInitialized);
    auto chunks = repo->getChunks(item.itemId);
    if (!chunks.empty()) {
      logInfo("🔄 [DEKRotation] ROTATE STEP 8.2b: Re-encrypting " + std::to_string(chunks.size()) +
              " chunks for manifest: " + item.itemId);
      if (!stored.encapDekByVault || !stored.encapCipherTextByVault || stored.encapDekByVault->empty() ||
          stored.encapCipherTextByVault->empty())
        throw E::syncFailed("Manifest missing old DEK encryption fields");
      const SecureBytes oldDEK = decryptOldDEK(*stored.encapDekByVault, *stored.encapCipherTextByVault,
                                               stored.vaultPublicKeyVersion, encapSeed, *repo);
      std::stable_sort(chunks.begin(), chunks.end(),
                       [](const ChunkMetadata& a, const ChunkMetadata& b) { return a.index < b.index; });
      std::vector<Bytes> leaves;
      for (const auto& chunk : chunks) {
        Bytes sealed = repo->reEncryptChunk(chunk, oldDEK, *newDEK);
        leaves.push_back(MerkleTree::hashChunkData(sealed, chunk.index));
        uploads.push_back(RotatedChunk{chunk.index, std::move(sealed)});
      }
      logInfo("✅ [DEKRotation] ROTATE STEP 8.2b: Re-encrypted " + std::to_string(chunks.size()) +
              " chunks for manifest: " + item.itemId);
      merkleRoot = MerkleTree::computeRoot(leaves);
      logInfo("✅ [DEKRotation] Computed Merkle root for " + std::to_string(chunks.size()) +
              " chunks: " + merkleRoot->substr(0, 16) + "...");
      checksum = *merkleRoot;
    }
  }

  std::optional<UserSigningObject> userSigning;
  if (userSigningProvider) userSigning = userSigningProvider(currentUserIdOrEmpty(), draft.id, checksum, now());

  DEKRotationManifestUpdateRequest request;
  request.vaultId = item.vaultId;
  request.manifestId = (draft.manifestId && !draft.manifestId->empty()) ? *draft.manifestId : item.itemId;
  request.fileId = draft.id;
  request.parentId = vaultInfo.isOwnVault ? std::string("-") : draft.parentId.value_or("ROOT");
  request.versionId = versionId;
  request.prevVersionId = draft.previousVersion.value_or("");
  request.encryptAlgorithm = draft.encryptionAlg.value_or("AES-256");
  request.metadataEncrypted = metadataEncrypted;
  request.vaultPublicKey = vaultInfo.vaultPublicKey;
  request.vaultPublicKeyVersion = vaultInfo.vaultPublicKeyVersion;
  request.encapAlgorithm = "ML-KEM-768";
  request.encapDekByVault = *item.encryptedDEK;
  request.encapCipherTextByVault = *item.mlKemCiphertext;
  request.encryptedDekByParent = *item.encryptedDekByParent;
  request.signature = signature;
  request.userSigning = userSigning;

  logInfo("📤 [DEKRotation] ROTATE STEP 8.2a: Creating draft - manifestId: " + item.itemId + ", fileId: " + draft.id);
  const std::string serverManifestId = api.createManifestDraft(request, options);
  logInfo("✅ [DEKRotation] ROTATE STEP 8.2a completed - serverManifestId: " + serverManifestId);
  // The caller's copy keeps the draft's id too, so a retry or a cancel reaches the open draft.
  item.serverManifestId = serverManifestId;
  try {
    RotationQueueItem drafted = item;
    drafted.status = RotationQueueItemStatus::drafted;
    drafted.lastUpdatedTime = now();
    queue.updateQueueItem(drafted);
  } catch (...) {
  }
  hooks::checkpoint("rotation.item.drafted");
  if (!uploads.empty()) {
    logInfo("📤 [DEKRotation] Uploading " + std::to_string(uploads.size()) +
            " re-encrypted chunks for manifest: " + item.itemId);
    api.uploadRotatedChunks(item.vaultId, serverManifestId, uploads, signature, options);
    logInfo("✅ [DEKRotation] All chunks uploaded for manifest: " + item.itemId);
  }
  hooks::checkpoint("rotation.item.uploaded");
  logInfo("📤 [DEKRotation] ROTATE STEP 8.2c: Submitting manifest: " + serverManifestId);
  api.submitManifest(item.vaultId, serverManifestId, versionId, signature, options);
  logInfo("✅ [DEKRotation] ROTATE STEP 8.2c completed - Manifest submitted: " + serverManifestId);
  hooks::checkpoint("rotation.item.submitted");

  FileManifestSyncChanges serverChange;
  serverChange.manifestId = serverManifestId;
  if (merkleRoot) serverChange.merkleRoot = *merkleRoot;
  FileManifest result = draft.updateSyncFields(serverChange, now());

  try {
    if (!stored.encapDekByVault || !stored.encapCipherTextByVault || stored.encapDekByVault->empty() ||
        stored.encapCipherTextByVault->empty())
      throw E::syncFailed("Manifest missing old DEK encryption fields");
    const SecureBytes oldDEK = decryptOldDEK(*stored.encapDekByVault, *stored.encapCipherTextByVault,
                                             stored.vaultPublicKeyVersion, encapSeed, *repo);
    const std::string oldText = base64Encode(oldDEK);
    result.dek = oldText;
    FileManifest local = stored;
    local.dek = oldText;
    repo->updateFileManifest(local);
    logInfo("✅ [DEKRotation] Stored OLD DEK in manifest for FileProvider (kept old manifestId/version): " +
            item.itemId);
  } catch (...) {
    logInfo("⚠️ [DEKRotation] Failed to store OLD DEK in manifest: " +
            rotationErrorDescription(std::current_exception()));
  }
  return result;
}

SecureBytes DEKRotationService::decryptOldDEK(const std::string& encapDekByVault,
                                              const std::string& encapCipherTextByVault,
                                              const std::optional<std::string>& manifestKeyVersion,
                                              const SecureBytes& encapSeed, DEKRotationRepositoryProtocol& repository) {
  auto wrapped = base64Decode(encapDekByVault);
  if (!wrapped) throw E::syncFailed("Invalid encapDekByVault base64");
  auto ciphertext = base64Decode(encapCipherTextByVault);
  if (!ciphertext) throw E::syncFailed("Invalid encapCipherTextByVault base64");
  Crypto::KeyPair current = Crypto::generateEncapsulationKeyFromSeed(encapSeed, kKemAlgorithm);
  const std::string publicText = base64Encode(current.publicKey);
  auto digest = security::OBSecurity::shared().getHashed(view(publicText));
  if (!digest) throw E::syncFailed("Vault key version could not be computed");
  const std::string currentVersion = hexEncodedString(*digest);
  SecureBytes privateKey = current.privateKey;
  if (manifestKeyVersion && !manifestKeyVersion->empty() && *manifestKeyVersion != currentVersion) {
    logInfo("🔑 [DEKRotation] Manifest uses old key version: " + *manifestKeyVersion + " (current: " + currentVersion +
            ")");
    auto rows = repository.getSlotKetMaterial(*manifestKeyVersion);
    std::optional<SecureBytes> old;
    if (!rows.empty()) old = rows.front().getKeyMaterial();
    if (!old || old->empty()) {
      logInfo("❌ [DEKRotation] Old private key not found for version: " + *manifestKeyVersion);
      throw E::syncFailed("Old private key not found for version: " + *manifestKeyVersion);
    }
    logInfo("✅ [DEKRotation] Found old private key for version: " + *manifestKeyVersion);
    privateKey = std::move(*old);
  }
  SecureBytes secret = Crypto::decapsulate(*ciphertext, privateKey, kKemAlgorithm);
  try {
    return AESCBindgen::decrypt(*wrapped, secret);
  } catch (...) {
    logInfo("❌ [DEKRotation] AES decryption failed for DEK");
    throw E::syncFailed("DEK decryption failed: " + rotationErrorDescription(std::current_exception()));
  }
}

// MARK: - Completion and the end of a run

void DEKRotationService::finishRun(Run& run, VaultRotation& rotation, const std::string& vaultId,
                                   bool zeroTotalIsComplete, bool incompleteStoreFailureIsFatal) {
  const double progress = rotation.progress();
  const bool complete = progress >= 100.0 || (zeroTotalIsComplete && rotation.totalItems == 0);
  if (complete) {
    completeRotation(run, rotation, vaultId);
    return;
  }
  const auto percent = rotation.totalItems <= 0 ? 0 : static_cast<std::int64_t>(progress);
  const std::string message = "Rotation incomplete: progress " + std::to_string(percent) + "% (synced " +
                              std::to_string(rotation.syncedItems) + "/" + std::to_string(rotation.queuedItems) +
                              " items)";
  rotation = rotation.withStatus(VaultRotationStatus::failed, message);
  try {
    persistence()->saveRotation(rotation);
  } catch (...) {
    if (incompleteStoreFailureIsFatal) throw;
  }
  updateServerRotationStatus(rotation.vaultId, rotation.id, ServerVaultRotationStatus::failed, run.options);
  if (auto d = delegate()) d->rotationDidFail(rotation, std::make_exception_ptr(E::syncFailed(message)));
}

void DEKRotationService::completeRotation(Run& run, VaultRotation& rotation, const std::string& vaultId) {
  const bool resumed = run.resumedLogs;
  // A pause or cancel that arrived during the sync phase wins over completing.
  checkStop(run);
  if (!resumed) logInfo("🔄 [DEKRotation] ROTATE STEP 9: Starting Completion Phase...");
  auto repo = repository();
  auto info = vaultInfo(vaultId);
  // Nothing local is deleted unless the new root key is stored first: without it, or with the
  // write failed, the files would be readable neither under the old key nor the new.
  if (!repo || !info) throw CompletionBlocked("Rotation data not available at completion for vaultId: " + vaultId);
  try {
    repo->updateRootDEKContainer(info->vaultName, rotation.rootEncryptedDEK, rotation.rootMlKemCiphertext);
  } catch (...) {
    const std::string d = rotationErrorDescription(std::current_exception());
    logInfo(std::string(resumed ? "⚠️ [DEKRotation] Failed to update SlotConfig: "
                                : "⚠️ [DEKRotation] ROTATE STEP 9a: Failed to update SlotConfig: ") +
            d);
    throw CompletionBlocked("Failed to update SlotConfig: " + d);
  }
  logInfo(resumed ? "✅ [DEKRotation] SlotConfig updated with new root DEK after completion"
                  : "✅ [DEKRotation] ROTATE STEP 9a: SlotConfig updated with new root DEK");
  hooks::checkpoint("rotation.complete.9a");
  try {
    repo->clearVaultDataAfterRotation();
    logInfo(resumed ? "✅ [DEKRotation] Vault folders cleared after rotation complete"
                    : "✅ [DEKRotation] ROTATE STEP 9b: Vault folders cleared");
  } catch (...) {
    logInfo(std::string(resumed ? "⚠️ [DEKRotation] Failed to clear vault folders: "
                                : "⚠️ [DEKRotation] ROTATE STEP 9b: Failed to clear vault folders: ") +
            rotationErrorDescription(std::current_exception()));
  }
  hooks::checkpoint("rotation.complete.9b");
  try {
    repo->clearDatabaseTablesAfterRotation();
    logInfo(resumed ? "✅ [DEKRotation] Database tables cleared after rotation complete"
                    : "✅ [DEKRotation] ROTATE STEP 9c: Database tables cleared");
  } catch (...) {
    logInfo(std::string(resumed ? "⚠️ [DEKRotation] Failed to clear database tables: "
                                : "⚠️ [DEKRotation] ROTATE STEP 9c: Failed to clear database tables: ") +
            rotationErrorDescription(std::current_exception()));
  }
  hooks::checkpoint("rotation.complete.9c");
  logInfo(resumed ? "📤 [DEKRotation] Step 5: Updating server status to completed..."
                  : "📤 [DEKRotation] ROTATE STEP 9d: Updating server status to completed...");
  const bool accepted =
      updateServerRotationStatus(rotation.vaultId, rotation.id, ServerVaultRotationStatus::completed, run.options);
  if (accepted)
    logInfo(resumed ? "✅ [DEKRotation] Step 5: Server status updated to completed"
                    : "✅ [DEKRotation] ROTATE STEP 9d: Server status updated to completed");
  else
    logInfo(resumed ? "⚠️ [DEKRotation] Step 5: Server status not updated to completed"
                    : "⚠️ [DEKRotation] ROTATE STEP 9d: Server status not updated to completed");
  hooks::checkpoint("rotation.complete.9d");
  PullSyncProvider pull;
  {
    std::lock_guard g(lock_);
    pull = pullSyncAfterRotationProvider_;
  }
  if (pull) {
    logInfo(resumed ? "🔄 [DEKRotation] Triggering pull sync after rotation complete..."
                    : "🔄 [DEKRotation] ROTATE STEP 9e: Triggering pull sync after rotation complete...");
    try {
      pull();
      logInfo(resumed ? "✅ [DEKRotation] Pull sync completed after rotation"
                      : "✅ [DEKRotation] ROTATE STEP 9e: Pull sync completed after rotation");
    } catch (...) {
      logInfo(std::string(resumed ? "⚠️ [DEKRotation] Pull sync failed after rotation: "
                                  : "⚠️ [DEKRotation] ROTATE STEP 9e: Pull sync failed: ") +
              rotationErrorDescription(std::current_exception()));
    }
  }
  hooks::checkpoint("rotation.complete.9e");
  rotation = rotation.withStatus(VaultRotationStatus::completed);
  persistence()->saveRotation(rotation);
  logInfo(resumed ? "✅ [DEKRotation] VaultRotation marked as completed after pull sync"
                  : "✅ [DEKRotation] ROTATE STEP 9f: VaultRotation marked as completed");
  hooks::checkpoint("rotation.complete.9f");
  if (auto queue = queueFor(rotation.uniqueKey())) {
    try {
      queue->clearQueue(rotation.id);
    } catch (...) {
    }
  }
  if (auto d = delegate()) d->rotationDidComplete(rotation);
}

void DEKRotationService::handleRunError(Run& run, VaultRotation& rotation, const std::exception_ptr& error) {
  auto store = persistence();
  auto saveIgnoringFailure = [&] {
    try {
      if (store) store->saveRotation(rotation);
    } catch (...) {
    }
  };
  auto pauseWith = [&](const std::string& message) {
    rotation = rotation.withStatus(VaultRotationStatus::paused, message);
    saveIgnoringFailure();
    updateServerRotationStatus(rotation.vaultId, rotation.id, ServerVaultRotationStatus::paused, run.options);
  };
  const auto code = serviceCode(error);
  if (code == Code::networkTimeout || code == Code::tokenExpired || code == Code::unauthorized) {
    pauseWith(code == Code::networkTimeout  ? "Network timeout"
              : code == Code::tokenExpired ? "Token expired - please re-authenticate"
                                           : "Unauthorized - please re-authenticate");
    if (auto d = delegate()) d->rotationDidPauseDueToNetwork(rotation);
    return;
  }
  if (code == Code::paused) {
    logInfo("⏸️ [DEKRotationService] Rotation paused by user at progress: " + progressText(rotation.progress()) + "%");
    return;
  }
  if (code == Code::cancelled) {
    logInfo("🛑 [DEKRotationService] Rotation task stopped by cancel at progress: " +
            progressText(rotation.progress()) + "%");
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const CompletionBlocked& blocked) {
    pauseWith(blocked.what());
    if (auto d = delegate()) d->rotationDidChangeState(rotation, VaultRotationStatus::waiting);
    return;
  } catch (...) {
  }
  rotation = rotation.withStatus(VaultRotationStatus::failed, rotationErrorDescription(error));
  saveIgnoringFailure();
  updateServerRotationStatus(rotation.vaultId, rotation.id, ServerVaultRotationStatus::failed, run.options);
  if (auto d = delegate()) d->rotationDidFail(rotation, error);
}

}  // namespace ob::vault
