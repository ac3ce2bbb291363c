#include "OBVault/Services/VaultUnlockService.h"

#include <cmath>
#include <set>

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBVault/Container/OBVault.h"
#include "OBVault/Services/VaultAutoLockService.h"
#include "OBVault/Support/MainActor.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::vault {

using security::VaultError;

namespace {
using WallClock = std::chrono::system_clock;
const AppLogCategory kCategory = AppLogCategory::vault;

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceDateUnix = 978307200;

class LiveVaultOpener final : public VaultOpener {
 public:
  void getVault(const std::string& password, const std::string& vaultName, const RequestOptions& options,
                const std::function<void(const CreatedVault&)>& completed) override {
    OBVault::shared()->getVault(password, vaultName, options, completed);
  }
  void getSharedVaultBySlots(const std::vector<SharedSlotInfo>& slots, const std::string& vaultName,
                             const std::string& password, const RequestOptions& options,
                             const std::function<void(const CreatedVault&)>& completed) override {
    auto pins = VaultServices::current().signerPins;
    if (!pins) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
    OBVault::shared()->getSharedVaultBySlots(slots, vaultName, password, options, *pins, completed);
  }
};

/// Whether a container failure means "no slot opened with this password".
bool isWrongPassword(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const VaultError& v) {
    return v.code() == VaultError::Code::vaultSeedNotFound;
  } catch (...) {
    return false;
  }
}

bool isShareRejection(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const ShareUnlockRejection&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string currentWorkspaceId() { return VaultServices::current().session->getCurrentWorkspaceId(); }
}  // namespace

std::shared_ptr<VaultOpener> VaultOpener::live() { return std::make_shared<LiveVaultOpener>(); }

double referenceDateSeconds(WallClock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - static_cast<double>(kReferenceDateUnix);
}

WallClock::time_point fromReferenceDateSeconds(double seconds) {
  const double unix = seconds + static_cast<double>(kReferenceDateUnix);
  return WallClock::time_point(
      std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(unix)));
}

double VaultSecurityAttempt::remainingLockoutTime(WallClock::time_point now) const {
  if (!lockoutUntil) return 0;
  return std::max(0.0, std::chrono::duration<double>(*lockoutUntil - now).count());
}

nlohmann::json encodeSecurityAttempts(const std::vector<VaultSecurityAttempt>& attempts) {
  auto out = nlohmann::json::array();
  for (const auto& a : attempts) {
    nlohmann::json o = {{"vaultId", a.vaultId}, {"failedAttempts", a.failedAttempts}};
    if (a.lastFailedAttempt) o["lastFailedAttempt"] = referenceDateSeconds(*a.lastFailedAttempt);
    if (a.lockoutUntil) o["lockoutUntil"] = referenceDateSeconds(*a.lockoutUntil);
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<std::vector<VaultSecurityAttempt>> decodeSecurityAttempts(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<VaultSecurityAttempt> out;
  for (const auto& o : value) {
    if (!o.is_object()) return std::nullopt;
    auto id = o.find("vaultId");
    auto failed = o.find("failedAttempts");
    if (id == o.end() || !id->is_string() || failed == o.end() || !failed->is_number_integer()) return std::nullopt;
    VaultSecurityAttempt a;
    a.vaultId = id->get<std::string>();
    a.failedAttempts = failed->get<std::int64_t>();
    for (auto [key, field] : {std::pair{"lastFailedAttempt", &a.lastFailedAttempt},
                              std::pair{"lockoutUntil", &a.lockoutUntil}}) {
      auto it = o.find(key);
      if (it == o.end() || it->is_null()) continue;
      if (!it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
      // A time the clock cannot hold (about 292 years either side of 1970) is no record.
      if (std::fabs(it->get<double>() + static_cast<double>(kReferenceDateUnix)) >= 9.2e9) return std::nullopt;
      *field = fromReferenceDateSeconds(it->get<double>());
    }
    out.push_back(std::move(a));
  }
  return out;
}

VaultUnlockService& VaultUnlockService::shared() {
  static auto* instance = new VaultUnlockService(platform::UserDefaults::standard(), SystemClock::shared(),
                                                 VaultOpener::live(), nullptr);
  return *instance;
}

VaultUnlockService::VaultUnlockService(std::shared_ptr<platform::UserDefaults> defaults, Clock& clock,
                                       std::shared_ptr<VaultOpener> opener, VaultAutoLockService* autoLock)
    : userDefaults_(std::move(defaults)), clock_(clock), opener_(std::move(opener)), autoLock_(autoLock) {
  loadAttempts();
}

VaultUnlockService::~VaultUnlockService() {
  std::lock_guard g(slotDataLock_);
  vaultSlotData_.clear();
}

VaultAutoLockService& VaultUnlockService::autoLock() const {
  return autoLock_ ? *autoLock_ : VaultAutoLockService::shared();
}

// MARK: Lock-out

bool VaultUnlockService::isVaultLockedOut(const std::string& vaultId) const {
  std::lock_guard g(attemptsLock_);
  auto it = attempts_.find(vaultId);
  return it != attempts_.end() && it->second.isLockedOut(clock_.wallNow());
}

double VaultUnlockService::getRemainingLockoutTime(const std::string& vaultId) const {
  std::lock_guard g(attemptsLock_);
  auto it = attempts_.find(vaultId);
  return it == attempts_.end() ? 0.0 : it->second.remainingLockoutTime(clock_.wallNow());
}

std::int64_t VaultUnlockService::getFailedAttempts(const std::string& vaultId) const {
  std::lock_guard g(attemptsLock_);
  auto it = attempts_.find(vaultId);
  return it == attempts_.end() ? 0 : it->second.failedAttempts;
}

std::int64_t VaultUnlockService::getAttemptsRemaining(const std::string& vaultId) const {
  return std::max<std::int64_t>(0, maxFailedAttempts - getFailedAttempts(vaultId));
}

VaultSecurityState VaultUnlockService::getVaultSecurityState(const std::string& vaultId) const {
  if (isVaultLockedOut(vaultId))
    return {VaultSecurityState::Kind::lockedOut,
            static_cast<std::int64_t>(std::ceil(getRemainingLockoutTime(vaultId)))};
  std::lock_guard g(attemptsLock_);
  auto it = attempts_.find(vaultId);
  if (it == attempts_.end() || it->second.failedAttempts <= 0) return {VaultSecurityState::Kind::normal, 0};
  return {VaultSecurityState::Kind::attemptsRemaining,
          std::max<std::int64_t>(0, maxFailedAttempts - it->second.failedAttempts)};
}

void VaultUnlockService::recordFailedAttempt(const std::string& vaultId) {
  std::lock_guard g(attemptsLock_);
  const auto now = clock_.wallNow();
  VaultSecurityAttempt a = attempts_.count(vaultId) ? attempts_[vaultId] : VaultSecurityAttempt{vaultId};
  a.failedAttempts += 1;
  a.lastFailedAttempt = now;
  if (a.failedAttempts == maxFailedAttempts) {
    a.lockoutUntil = now + std::chrono::duration_cast<WallClock::duration>(lockoutDuration);
  } else if (a.failedAttempts > maxFailedAttempts) {
    a.failedAttempts = 1;  // a new counting cycle; the old lock-out end stays
  }
  attempts_[vaultId] = a;
  saveAttempts();
}

void VaultUnlockService::clearFailedAttempts(const std::string& vaultId) {
  std::lock_guard g(attemptsLock_);
  attempts_[vaultId] = VaultSecurityAttempt{vaultId};
  saveAttempts();
}

void VaultUnlockService::saveAttempts() {
  std::lock_guard g(attemptsLock_);
  if (!userDefaults_) return;
  std::vector<VaultSecurityAttempt> all;
  for (const auto& [id, a] : attempts_) all.push_back(a);
  try {
    userDefaults_->set(defaultsKey, encodeSecurityAttempts(all));
  } catch (...) {
    // The counts in memory stay in force; the stored value keeps its previous content.
  }
}

void VaultUnlockService::loadAttempts() {
  std::lock_guard g(attemptsLock_);
  if (!userDefaults_) return;
  auto stored = userDefaults_->object(defaultsKey);
  if (!stored) return;
  auto decoded = decodeSecurityAttempts(*stored);
  if (!decoded) return;
  const auto now = clock_.wallNow();
  for (auto& a : *decoded) {
    if (a.lockoutUntil && *a.lockoutUntil > now)
      attempts_[a.vaultId] = a;
    else
      attempts_[a.vaultId] = VaultSecurityAttempt{a.vaultId};
  }
}

// MARK: Unlock

std::shared_ptr<std::mutex> VaultUnlockService::unlockMutex(const std::string& vaultId) {
  std::lock_guard g(unlocksLock_);
  auto& m = unlocks_[vaultId];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

VaultUnlockResult VaultUnlockService::failureResult(const std::string& vaultId) {
  std::lock_guard g(attemptsLock_);
  recordFailedAttempt(vaultId);
  VaultUnlockResult r;
  if (isVaultLockedOut(vaultId)) {
    r.kind = VaultUnlockResult::Kind::lockedOut;
    r.remainingTime = getRemainingLockoutTime(vaultId);
  } else {
    r.kind = VaultUnlockResult::Kind::incorrectPassword;
    r.attemptsRemaining = getAttemptsRemaining(vaultId);
  }
  return r;
}

void VaultUnlockService::cacheSlotData(const std::string& vaultName, const SlotData& slotData,
                                       const std::string& workspaceId) {
  const auto key = cacheKey(workspaceId, vaultName);
  std::lock_guard g(slotDataLock_);
  vaultSlotData_.insert_or_assign(key, slotData);
}

void VaultUnlockService::vaultToUnlock(const VaultConfig& vault, const std::string& password,
                                       const RequestOptions& options, bool cache,
                                       const VaultUnlockCompletion& completed) {
  const std::string vaultId = vault.id;
  VaultUnlockResult result;
  {
    // A second unlock of the same vault waits, so it sees the first one's count.
    auto serial = unlockMutex(vaultId);
    std::lock_guard one(*serial);
    if (isVaultLockedOut(vaultId)) {
      result.kind = VaultUnlockResult::Kind::lockedOut;
      result.remainingTime = getRemainingLockoutTime(vaultId);
    } else {
      std::optional<CreatedVault> opened;
      std::exception_ptr failure;
      try {
        opener_->getVault(password, vault.name, options, [&](const CreatedVault& v) { opened = v; });
      } catch (...) {
        failure = std::current_exception();
      }
      if (opened && opened->slotData) {
        clearFailedAttempts(vaultId);
        if (cache) cacheSlotData(vault.name, *opened->slotData, currentWorkspaceId());
        result.kind = VaultUnlockResult::Kind::success;
        result.slot = *opened->slotData;
        result.createdVault = std::move(opened);
      } else if (failure && !isWrongPassword(failure)) {
        result.kind = VaultUnlockResult::Kind::error;
        result.error = failure;
      } else {
        result = failureResult(vaultId);
      }
    }
  }
  if (completed) completed(result);
}

void VaultUnlockService::sharedWithMeToUnlock(const std::optional<std::vector<SharedSlotInfo>>& slots,
                                              const std::string&, const std::string&, const std::string&,
                                              const std::string& vaultName, const std::string& idVault,
                                              const std::string& password, const VaultUnlockCompletion& completed) {
  VaultUnlockResult result;
  if (!slots) {
    result.kind = VaultUnlockResult::Kind::incorrectPassword;
    result.attemptsRemaining = 0;
    if (completed) completed(result);
    return;
  }
  {
    auto serial = unlockMutex(idVault);
    std::lock_guard one(*serial);
    if (isVaultLockedOut(idVault)) {
      result.kind = VaultUnlockResult::Kind::lockedOut;
      result.remainingTime = getRemainingLockoutTime(idVault);
    } else {
      const std::string workspaceId = currentWorkspaceId();
      std::optional<CreatedVault> opened;
      std::exception_ptr failure;
      try {
        opener_->getSharedVaultBySlots(*slots, vaultName, password, RequestOptions{workspaceId},
                                       [&](const CreatedVault& v) { opened = v; });
      } catch (...) {
        failure = std::current_exception();
      }
      if (opened && opened->slotData) {
        clearFailedAttempts(idVault);
        cacheSlotData(vaultName, *opened->slotData, workspaceId);
        result.kind = VaultUnlockResult::Kind::success;
        result.slot = *opened->slotData;
        result.createdVault = std::move(opened);
      } else if (failure && (isShareRejection(failure) || !isWrongPassword(failure))) {
        result.kind = VaultUnlockResult::Kind::error;
        result.error = failure;
      } else {
        result = failureResult(idVault);
      }
    }
  }
  if (completed) completed(result);
}

// MARK: Cache and locking

std::optional<SlotData> VaultUnlockService::getCachedSlotData(const std::string& vaultName,
                                                             const std::string& workspaceId) const {
  const auto key = cacheKey(workspaceId, vaultName);
  std::lock_guard g(slotDataLock_);
  auto it = vaultSlotData_.find(key);
  if (it == vaultSlotData_.end()) return std::nullopt;
  return it->second;
}

std::optional<SlotData> VaultUnlockService::getCachedSlotDataByVaultId(const std::string& vaultId) const {
  std::lock_guard g(slotDataLock_);
  for (const auto& [key, slot] : vaultSlotData_)
    if (slot.remote_slot_key == vaultId) return slot;
  return std::nullopt;
}

void VaultUnlockService::clearCachedSlotData(const std::string& vaultName, const std::string& workspaceId) {
  const auto key = cacheKey(workspaceId, vaultName);
  std::lock_guard g(slotDataLock_);
  vaultSlotData_.erase(key);
}

std::size_t VaultUnlockService::cachedSlotDataCount() const {
  std::lock_guard g(slotDataLock_);
  return vaultSlotData_.size();
}

void VaultUnlockService::clearAllCachedSlotData() {
  OB_LOG_INFO(kCategory, "🔒 [VaultUnlockService] clearAllCachedSlotData() called");
  std::size_t count;
  {
    std::lock_guard g(slotDataLock_);
    count = vaultSlotData_.size();
    vaultSlotData_.clear();
  }
  OB_LOG_INFO(kCategory, "✅ [VaultUnlockService] Cleared " + std::to_string(count) + " cached slot data");
}

void VaultUnlockService::clearAllCachedSlotDataExceptDrive() {
  OB_LOG_INFO(kCategory, "🔒 [VaultUnlockService] clearAllCachedSlotDataExceptDrive() called");
  std::vector<VaultConfig> configs;
  std::string workspaceId;
  try {
    std::tie(configs, workspaceId) = onMainActor([] {
      auto services = VaultServices::current();
      return std::make_pair(services.userDatabase->getAllVaultConfigs(true),
                            services.session->getCurrentWorkspaceId());
    });
  } catch (...) {
    OB_LOG_WARNING(kCategory, "⚠️ [VaultUnlockService] Could not get vault configs, clearing all");
    clearAllCachedSlotData();
    return;
  }
  // Only the exact key of a drive of the current workspace survives: a vault that merely
  // shares a drive's name, or any entry of another workspace, is dropped with its key.
  std::set<std::string> keep;
  for (const auto& c : configs)
    if (c.type == VaultConfigType::drive) keep.insert(cacheKey(workspaceId, c.name));
  std::lock_guard g(slotDataLock_);
  for (auto it = vaultSlotData_.begin(); it != vaultSlotData_.end();)
    it = keep.count(it->first) ? std::next(it) : vaultSlotData_.erase(it);
}

void VaultUnlockService::lockVault(const std::string&, const std::string& workspaceId, const std::string& vaultName,
                                   const std::string&) {
  clearCachedSlotData(vaultName, workspaceId);
  autoLock().stopAutoLockTimer(vaultName);
  MainQueue::shared().post([vaultName] {
    try {
      auto db = VaultServices::current().userDatabase;
      auto config = db->getVaultConfigWithCurrentWS(vaultName, false);
      if (!config) {
        OB_LOG_WARNING(kCategory, "⚠️ [VaultUnlockService] No vault config found for vault: " + vaultName);
        throw VaultError(VaultError::Code::invalidConfiguration);
      }
      db->updateVaultConfigWithProps(config->id, nlohmann::json{{"mounted", false}});
    } catch (const std::exception& e) {
      OB_LOG_ERROR(kCategory, std::string("❌ Error updating vault config ") + e.what());
    } catch (...) {
      OB_LOG_ERROR(kCategory, "❌ Error updating vault config unknown error");
    }
  });
}

void VaultUnlockService::lockAllVaults(bool preserveDrive) {
  OB_LOG_INFO(kCategory, std::string("🔒 [VaultUnlockService] lockAllVaults(preserveDrive: ") +
                             (preserveDrive ? "true" : "false") + ") called");
  if (preserveDrive)
    clearAllCachedSlotDataExceptDrive();
  else
    clearAllCachedSlotData();
  autoLock().stopAllAutoLockTimers();
  OB_LOG_INFO(kCategory, "✅ [VaultUnlockService] All vaults locked");
}

void VaultUnlockService::startAutoLockTimer(const VaultConfig& vault, const SlotData&, const SlotConfig& slotConfig) {
  autoLock().startAutoLockTimer(vault.name, static_cast<double>(slotConfig.timeToUnlock * 60));
}

void VaultUnlockService::startSharedAutoLockTimer(const std::string& vaultName, const std::string&,
                                                  std::int64_t timeoutNumber) {
  autoLock().startSharedAutoLockTimer(vaultName, static_cast<double>(timeoutNumber * 60));
}

void VaultUnlockService::resetAutoLockTimer(const std::string& vaultName) { autoLock().resetAutoLockTimer(vaultName); }

void VaultUnlockService::resetSharedAutoLockTimer(const std::string& vaultName) {
  autoLock().resetSharedAutoLockTimer(vaultName);
}

}  // namespace ob::vault
