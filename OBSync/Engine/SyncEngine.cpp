// Engine object: construction, configuration, published status and the small shared helpers.
#include "OBSync/Engine/SyncEngine.h"

#include <cmath>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/Errors.h"
#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/Interceptors/OBRetryInterceptor.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Authenticity/ManifestSignatureGate.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBVault/Support/VaultPathHelper.h"

namespace ob::sync {

using detail::syncLog;

namespace {
std::string orNil(const std::optional<std::string>& v) { return v ? *v : "nil"; }
}  // namespace

std::shared_ptr<SyncEngine> SyncEngine::create(SyncEngineEnvironment environment) {
  return std::shared_ptr<SyncEngine>(new SyncEngine(environment));
}

SyncEngine::SyncEngine(SyncEngineEnvironment environment)
    : mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      clock_(environment.clock ? *environment.clock : SystemClock::shared()),
      executor_(environment.executor ? *environment.executor : static_cast<Executor&>(TaskPool::shared())),
      parentDecorationManager_(std::make_unique<ParentDecorationManager>(nullptr, clock_)) {
  std::shared_ptr<network::AuthenticationServiceProtocol> auth = environment.authService;
  if (!auth) auth = features::SSOAuthService::shared();
  std::set<long> serverErrors;
  for (long code = 500; code <= 599; ++code) serverErrors.insert(code);
  network::NetworkDependencies deps;
  deps.clock = &clock_;
  deps.mainQueue = &mainQueue_;
  networkManager_ = network::OBNetwork::withInterceptors(
      {network::OBAuthenticationInterceptor::make(auth, static_cast<int>(maxRetryAttempts)),
       std::make_shared<network::OBRetryInterceptor>(static_cast<int>(maxRetryAttempts), 1.0, serverErrors)},
      deps);
  syncLog("🚀 [SyncEngine] Initializing File Provider Sync Engine for Linux", __func__);
}

SyncEngine::~SyncEngine() {
  // Timers first: their callbacks only hold the engine weakly, but must not outlive it.
  pullTimer_.reset();
  pushTimer_.reset();
}

void SyncEngine::setRepositories(std::shared_ptr<LiveSQLCipherRepository> dataRepository,
                                 std::shared_ptr<LiveSQLCipherRepository> infoRepository) {
  {
    std::lock_guard g(stateLock_);
    dataRepository_ = std::move(dataRepository);
    infoRepository_ = std::move(infoRepository);
  }
  if (dataRepository_) parentDecorationManager_->start(dataRepository_);
  syncLog("🗄️ [SyncEngine] Data and Info repositories configured for database access", __func__);
}

void SyncEngine::setVaultContext(std::optional<std::string> vaultId, std::optional<std::string> userId,
                                 std::optional<std::string> vaultName, std::optional<std::string> slotName) {
  {
    std::lock_guard g(stateLock_);
    vaultId_ = std::move(vaultId);
    userId_ = std::move(userId);
    vaultName_ = std::move(vaultName);
    slotName_ = std::move(slotName);
    vaultNameNotification_ = vaultName_.value_or("");
    if (vaultNameNotification_.rfind("My Drive", 0) == 0) vaultNameNotification_ = "Drive";
  }
  syncLog("🏛️ [SyncEngine] Vault context configured:", __func__);
  syncLog("📋 [SyncEngine] VaultId: " + orNil(vaultId_), __func__);
  syncLog("👤 [SyncEngine] UserId: " + orNil(userId_), __func__);
  syncLog("📁 [SyncEngine] VaultName: " + orNil(vaultName_), __func__);
  syncLog("🎰 [SyncEngine] SlotName: " + orNil(slotName_), __func__);
}

void SyncEngine::setEncapSeed(std::optional<SecureBytes> seed) {
  std::lock_guard g(stateLock_);
  encapSeed_ = std::move(seed);
}

void SyncEngine::setVaultDataDirectory(std::optional<std::filesystem::path> directory) {
  {
    std::lock_guard g(stateLock_);
    vaultDataDirectory_ = std::move(directory);
  }
  if (vaultDataDirectory_) {
    syncLog("📁 [SyncEngine] Vault data directory configured: " + vaultDataDirectory_->string(), __func__);
  } else {
    syncLog("⚠️ [SyncEngine] Vault data directory is nil - using fallback path", __func__);
  }
}

void SyncEngine::setManifestAPIClient(std::shared_ptr<ManifestAPIProtocol> client) {
  {
    std::lock_guard g(stateLock_);
    manifestAPIClient_ = std::move(client);
  }
  if (manifestAPIClient_) {
    syncLog("🌐 [SyncEngine] ManifestAPIClient configured - vaultType: " +
                std::string(rawValue(manifestAPIClient_->vaultType())),
            __func__);
  }
}

void SyncEngine::setVaultContext(std::shared_ptr<VaultContextProtocol> context) {
  {
    std::lock_guard g(stateLock_);
    vaultContext_ = std::move(context);
  }
  if (vaultContext_) {
    syncLog("🔐 [SyncEngine] VaultContext configured - vaultType: " + std::string(rawValue(vaultContext_->vaultType())),
            __func__);
  }
}

void SyncEngine::setSignatureGate(std::shared_ptr<ManifestSignatureGating> gate) {
  std::lock_guard g(stateLock_);
  signatureGate_ = std::move(gate);
}

SyncCycleConfiguration SyncEngine::cycleConfiguration() const {
  std::lock_guard g(stateLock_);
  SyncCycleConfiguration c;
  c.manifestAPIClient = manifestAPIClient_;
  c.dataRepository = dataRepository_;
  c.infoRepository = infoRepository_;
  c.vaultDataDirectory = vaultDataDirectory_;
  c.vaultId = vaultId_;
  c.userId = userId_;
  c.vaultName = vaultName_;
  c.slotName = slotName_;
  c.workspaceId = workspaceId_;
  c.encapSeed = encapSeed_;
  c.vaultContext = vaultContext_;
  c.signatureGate = signatureGate_;
  c.vaultNameNotification = vaultNameNotification_;
  return c;
}

void SyncEngine::setCycles(SyncCycles cycles) {
  std::lock_guard g(cyclesLock_);
  cycles_ = std::move(cycles);
}

SyncCycles SyncEngine::cyclesSnapshot() const {
  SyncCycles c;
  {
    std::lock_guard g(cyclesLock_);
    c = cycles_;
  }
  auto self = std::const_pointer_cast<SyncEngine>(shared_from_this());
  std::weak_ptr<SyncEngine> w = self;
  if (!c.performPushSync) {
    c.performPushSync = [w](const RequestOptions& o, std::stop_token t) {
      auto e = w.lock();
      return e && e->ownPerformPushSync(o, t);
    };
  }
  if (!c.getPendingSyncFiles) {
    // The repository is taken here, on the main queue; the job only uses its own copy.
    c.getPendingSyncFiles = [repository = dataRepository_](const RequestOptions& o) {
      return getPendingSyncFiles(repository, o);
    };
  }
  if (!c.performPullSync) {
    c.performPullSync = [w](const std::optional<std::string>& r, const RequestOptions& o, std::stop_token t) {
      if (auto e = w.lock()) e->performPullSync(r, o, t);
    };
  }
  if (!c.pullFilesWaiting) {
    c.pullFilesWaiting = [w](const std::optional<std::string>& r, const RequestOptions& o, std::stop_token t) {
      if (auto e = w.lock()) e->pullFilesWaiting(r, o, t);
    };
  }
  return c;
}

std::vector<FileManifest> SyncEngine::getPendingSyncFiles(const std::shared_ptr<LiveSQLCipherRepository>& repository,
                                                          const RequestOptions&) {
  syncLog("🔍 [SyncEngine] Querying shared database for pending sync files...", __func__);
  if (!repository) {
    syncLog("⚠️ [SyncEngine] Repository not available - returning empty results", __func__);
    return {};
  }
  try {
    auto rows = repository->getAllWithWhere<FileManifest>("is_sync = 0 AND pull_status IN (?, ?)",
                                                          Bindings{"NONE", "PULLED"});
    syncLog("✅ [SyncEngine] Found " + std::to_string(rows.size()) + " files needing sync", __func__);
    return rows;
  } catch (const std::exception& e) {
    syncLog("❌ [SyncEngine] Database query failed: " + localizedDescriptionOf(e), __func__);
    throw;
  }
}

void SyncEngine::refreshSyncStatus() {
  SyncStatus next = SyncStatus::idle();
  if (lastSyncError_) {
    next = SyncStatus::failed(lastSyncError_);
  } else if (lastSyncWasOutOfQuota_) {
    next = SyncStatus::outOfQuota();
  } else if (isPushing_) {
    next = SyncStatus::syncing();
  } else if (hasCompletedPush_) {
    next = SyncStatus::completed();
  }
  syncStatus.set(next);
}

bool SyncEngine::validateVaultId() const {
  if (!vaultId_) {
    syncLog("⚠️ [SyncEngine] Failed to start sync: vaultId not set", __func__);
    return false;
  }
  if (*vaultId_ == kEmptyVaultId) {
    syncLog("⚠️ [SyncEngine] Do not start sync: vaultId is empty", __func__);
    return false;
  }
  return true;
}

std::filesystem::path SyncEngine::getVaultDataDirectory() const {
  if (vaultDataDirectory_) return *vaultDataDirectory_;
  syncLog("⚠️ [SyncEngine] Using fallback vault data directory - should be configured by SyncManager", __func__);
  std::string workspace;
  if (auto session = features::UserSessionService::shared()) workspace = session->getWorkspacePath().value_or("");
  return vault::VaultPathHelper::vaultFolderURL(workspace, vaultName_.value_or("")) / slotName_.value_or("") / "Data";
}

std::optional<std::string> SyncEngine::errorCode(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("error_code");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> SyncEngine::collectChunkURLs(const std::vector<ChunkRecordDTO>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    if (r.urls) out.insert(out.end(), r.urls->begin(), r.urls->end());
  }
  return out;
}

std::optional<bool> SyncEngine::didPullCursorAdvance(std::optional<std::chrono::system_clock::time_point> newCursor,
                                                     std::chrono::system_clock::time_point previous) {
  if (!newCursor) return std::nullopt;
  auto millis = [](std::chrono::system_clock::time_point t) {
    const double seconds = std::chrono::duration<double>(t.time_since_epoch()).count();
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
  };
  return millis(*newCursor) > millis(previous);
}

void SyncEngine::purgeSignatureTombstones() {
  if (!dataRepository_) return;
  try {
    TombstoneRuntime::purgeAll(*dataRepository_);
    syncLog("🧹 [SyncEngine] Signature tombstones purged on unmount", __func__);
  } catch (const std::exception& e) {
    syncLog("⚠️ [SyncEngine] Failed to purge signature tombstones: " + localizedDescriptionOf(e), __func__);
  }
}

bool SyncEngine::hasTask(int which) const {
  switch (which) {
    case 0: return currentPullTask_.has_value();
    case 1: return currentPushTask_.has_value();
    case 2: return currentForceSyncTask_.has_value();
    case 3: return currentForcePullTask_.has_value();
  }
  return false;
}

void SyncEngine::postToMain(std::function<void(SyncEngine&)> fn) {
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  mainQueue_.post([weak, fn = std::move(fn)] {
    if (auto e = weak.lock()) fn(*e);
  });
}

}  // namespace ob::sync
