#include "OBVault/Rotation/DEKRotationManager.h"

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"

namespace ob::vault {

namespace {
void logInfo(const std::string& message) { OB_LOG_INFO(AppLogCategory::vault, message); }
}  // namespace

DEKRotationManager::DEKRotationManager(Clock& clock, Executor* executor) : clock_(clock), executor_(executor) {}

DEKRotationManager::~DEKRotationManager() { removeAllServices(); }

DEKRotationManager& DEKRotationManager::shared() {
  static DEKRotationManager* instance = new DEKRotationManager();
  return *instance;
}

void DEKRotationManager::setPersistenceRepository(std::shared_ptr<DEKRotationPersistenceProtocol> repository) {
  std::lock_guard g(lock_);
  persistenceRepository_ = repository;
  for (auto& [key, service] : rotationServices_) service->setPersistenceRepository(repository);
}

void DEKRotationManager::setSyncClient(std::shared_ptr<DEKRotationAPIClientProtocol> client) {
  std::lock_guard g(lock_);
  syncClient_ = client;
  for (auto& [key, service] : rotationServices_) service->setSyncClient(client);
}

void DEKRotationManager::setGlobalDelegate(const std::shared_ptr<DEKRotationServiceDelegateProtocol>& delegate) {
  std::lock_guard g(lock_);
  globalDelegate_ = delegate;
  for (auto& [key, service] : rotationServices_) service->setDelegate(delegate);
}

void DEKRotationManager::setProgressCallback(const std::string& vaultId, ProgressCallback callback) {
  std::lock_guard g(lock_);
  progressCallbacks_[vaultId] = std::move(callback);
}

void DEKRotationManager::setGlobalProgressCallback(ProgressCallback callback) {
  std::lock_guard g(lock_);
  globalProgressCallback_ = std::move(callback);
}

void DEKRotationManager::removeProgressCallback(const std::string& vaultId) {
  std::lock_guard g(lock_);
  progressCallbacks_.erase(vaultId);
}

void DEKRotationManager::setUserDatabaseRepositoryProvider(UserDatabaseRepositoryProvider provider) {
  std::lock_guard g(lock_);
  userDatabaseRepository_ = std::move(provider);
}

std::shared_ptr<DEKRotationService> DEKRotationManager::getOrCreateService(const VaultRotationKey& key) {
  std::lock_guard g(lock_);
  auto global = globalDelegate_.lock();
  if (auto it = rotationServices_.find(key); it != rotationServices_.end()) {
    if (global) it->second->setDelegate(global);
    return it->second;
  }
  auto service = DEKRotationService::create(this, clock_, executor_);
  if (persistenceRepository_) service->setPersistenceRepository(persistenceRepository_);
  if (syncClient_) service->setSyncClient(syncClient_);
  if (global) service->setDelegate(global);
  rotationServices_[key] = service;
  return service;
}

std::shared_ptr<DEKRotationService> DEKRotationManager::getService(const VaultRotationKey& key) const {
  std::lock_guard g(lock_);
  auto it = rotationServices_.find(key);
  return it == rotationServices_.end() ? nullptr : it->second;
}

void DEKRotationManager::removeService(const VaultRotationKey& key) {
  std::shared_ptr<DEKRotationService> service;
  {
    std::lock_guard g(lock_);
    auto it = rotationServices_.find(key);
    if (it != rotationServices_.end()) {
      service = it->second;
      rotationServices_.erase(it);
    }
    progressCallbacks_.erase(key.vaultId);
  }
  if (service) service->stopAllWorkers();
}

void DEKRotationManager::removeAllServices() {
  std::map<VaultRotationKey, std::shared_ptr<DEKRotationService>> services;
  {
    std::lock_guard g(lock_);
    services.swap(rotationServices_);
    progressCallbacks_.clear();
  }
  for (auto& [key, service] : services) service->stopAllWorkers();
}

std::vector<VaultRotationKey> DEKRotationManager::getAllActiveRotationKeys() const {
  std::lock_guard g(lock_);
  std::vector<VaultRotationKey> keys;
  for (const auto& [key, service] : rotationServices_) keys.push_back(key);
  return keys;
}

void DEKRotationManager::setVaultInfo(const RootDEKSyncVaultInfo& info, const VaultRotationKey& key) {
  getOrCreateService(key)->setVaultInfo(info, key.vaultId);
}
void DEKRotationManager::setQueueRepository(std::shared_ptr<DEKRotationQueueProtocol> queue,
                                            const VaultRotationKey& key) {
  getOrCreateService(key)->setQueueRepository(std::move(queue), key.uniqueKey());
}
void DEKRotationManager::setRepository(std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                       const VaultRotationKey& key) {
  getOrCreateService(key)->setRepository(std::move(repository));
}
void DEKRotationManager::setSignatureProvider(DEKRotationService::SignatureProvider provider,
                                              const VaultRotationKey& key) {
  getOrCreateService(key)->setSignatureProvider(std::move(provider));
}
void DEKRotationManager::setMetadataEncryptedProvider(DEKRotationService::MetadataEncryptedProvider provider,
                                                      const VaultRotationKey& key) {
  getOrCreateService(key)->setMetadataEncryptedProvider(std::move(provider));
}
void DEKRotationManager::setEncapSeedProvider(DEKRotationService::EncapSeedProvider provider,
                                              const VaultRotationKey& key) {
  getOrCreateService(key)->setEncapSeedProvider(std::move(provider));
}
void DEKRotationManager::setPullSyncAfterRotationProvider(DEKRotationService::PullSyncProvider provider,
                                                          const VaultRotationKey& key) {
  getOrCreateService(key)->setPullSyncAfterRotationProvider(std::move(provider));
}
void DEKRotationManager::setUserSigningProvider(DEKRotationService::UserSigningProvider provider,
                                                const VaultRotationKey& key) {
  getOrCreateService(key)->setUserSigningProvider(std::move(provider));
}
void DEKRotationManager::setDelegate(const std::shared_ptr<DEKRotationServiceDelegateProtocol>& delegate,
                                     const VaultRotationKey& key) {
  getOrCreateService(key)->setDelegate(delegate);
}

VaultRotation DEKRotationManager::startRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                                                std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                                ByteView encapSeed, DEKHashFunction hashFunction) {
  return getOrCreateService(key)->startRotation(key, vaultConfig, std::move(repository), encapSeed,
                                                std::move(hashFunction));
}

VaultRotation DEKRotationManager::resumeRotation(const VaultRotationKey& key, const VaultConfig& vaultConfig,
                                                 std::shared_ptr<DEKRotationRepositoryProtocol> repository,
                                                 ByteView encapSeed, DEKHashFunction hashFunction) {
  return getOrCreateService(key)->resumeRotation(key, vaultConfig, std::move(repository), encapSeed,
                                                 std::move(hashFunction));
}

void DEKRotationManager::pauseRotation(const VaultRotationKey& key) {
  auto service = getService(key);
  if (!service) throw DEKRotationServiceError(DEKRotationServiceError::Code::rotationNotFound);
  service->pauseRotation(key);
}

void DEKRotationManager::cancelRotation(const VaultRotationKey& key) {
  ensurePersistenceRepository();
  getOrCreateService(key)->cancelRotation(key);
}

std::optional<VaultRotation> DEKRotationManager::getRotation(const VaultRotationKey& key) {
  auto service = getOrCreateService(key);
  auto store = service->persistenceRepository();
  if (!store) throw DEKRotationServiceError(DEKRotationServiceError::Code::repositoryNotInitialized);
  return store->getRotationByVaultId(key.userId, key.workspaceId, key.vaultId);
}

std::vector<VaultRotation> DEKRotationManager::loadActiveRotations(const std::string& userId) {
  std::shared_ptr<DEKRotationPersistenceProtocol> store;
  {
    std::lock_guard g(lock_);
    store = persistenceRepository_;
  }
  if (!store) throw DEKRotationServiceError(DEKRotationServiceError::Code::repositoryNotInitialized);
  std::vector<VaultRotation> out;
  for (const auto& record : store->getActiveRotations(userId)) {
    const VaultRotationKey key{record.userId, record.workspaceId, record.vaultId};
    out.push_back(getOrCreateService(key)->markInterruptedIfIdle(record));
  }
  return out;
}

void DEKRotationManager::ensurePersistenceRepository() {
  UserDatabaseRepositoryProvider provider;
  {
    std::lock_guard g(lock_);
    if (persistenceRepository_) return;
    provider = userDatabaseRepository_;
  }
  if (!provider) return;
  if (auto repository = provider())
    setPersistenceRepository(std::make_shared<DEKRotationPersistenceRepository>(repository, clock_));
}

std::vector<VaultRotation> DEKRotationManager::getAllRotations(const std::string& userId) {
  ensurePersistenceRepository();
  std::shared_ptr<DEKRotationPersistenceProtocol> store;
  {
    std::lock_guard g(lock_);
    store = persistenceRepository_;
  }
  if (!store) throw DEKRotationServiceError(DEKRotationServiceError::Code::repositoryNotInitialized);
  return store->getAllRotations(userId);
}

void DEKRotationManager::pauseAll(const std::string& userId, const std::string& workspaceId) {
  for (const auto& key : getAllActiveRotationKeys()) {
    if (key.userId != userId || key.workspaceId != workspaceId) continue;
    try {
      pauseRotation(key);
    } catch (const std::exception& e) {
      logInfo("⚠️ [DEKRotationManager] Failed to pause rotation for " + key.vaultId + ": " +
              localizedDescriptionOf(e));
    }
  }
}

void DEKRotationManager::cancelAll(const std::string& userId, const std::string& workspaceId) {
  std::shared_ptr<DEKRotationPersistenceProtocol> store;
  {
    std::lock_guard g(lock_);
    store = persistenceRepository_;
  }
  if (!store) {
    logInfo("⚠️ [DEKRotationManager] No persistence repository - cannot cancel paused rotations from database");
    return;
  }
  try {
    for (const auto& record : store->getRotationByStatuses(userId, workspaceId, {"waiting", "paused", "failed"})) {
      cancelRotation(VaultRotationKey{userId, workspaceId, record.vaultId});
      logInfo("✅ [DEKRotationManager] Cancelled paused rotation from database: " + record.vaultId);
    }
  } catch (const std::exception& e) {
    logInfo("⚠️ [DEKRotationManager] Failed to cancel paused rotations from database: " + localizedDescriptionOf(e));
  }
}

void DEKRotationManager::dropTable(const std::string& userId, const std::string& workspaceId) {
  std::shared_ptr<DEKRotationPersistenceProtocol> store;
  {
    std::lock_guard g(lock_);
    store = persistenceRepository_;
  }
  if (!store) {
    logInfo("⚠️ [DEKRotationManager] No persistence repository - cannot drop rotation records");
    return;
  }
  try {
    store->deleteAllRotationInWorkspace(userId, workspaceId);
  } catch (const std::exception& e) {
    logInfo("⚠️ [DEKRotationManager] Failed to drop table: " + localizedDescriptionOf(e));
  }
}

}  // namespace ob::vault
