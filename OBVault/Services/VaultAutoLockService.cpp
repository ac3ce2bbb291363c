#include "OBVault/Services/VaultAutoLockService.h"

#include <charconv>
#include <vector>

#include "OBCore/Logging/AppLogger.h"
#include "OBVault/Notifications/VaultNotifications.h"

namespace ob::vault {

namespace {
const AppLogCategory kCategory = AppLogCategory::general;

double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

std::string formatSeconds(double seconds) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

VaultAutoLockService::VaultAutoLockService(Clock& clock, MainQueue& mainQueue, NotificationCenter& center)
    : clock_(clock), mainQueue_(mainQueue), center_(center) {
  OB_LOG_INFO(kCategory, "🔒 VaultAutoLockService initialized");
}

std::shared_ptr<VaultAutoLockService> VaultAutoLockService::make(Clock& clock, MainQueue& mainQueue,
                                                                 NotificationCenter& center) {
  return std::make_shared<VaultAutoLockService>(clock, mainQueue, center);
}

VaultAutoLockService& VaultAutoLockService::shared() {
  // Kept for the life of the process; queued work holds it weakly all the same.
  static auto* instance =
      new std::shared_ptr<VaultAutoLockService>(make(SystemClock::shared(), MainQueue::shared(),
                                                     NotificationCenter::defaultCenter()));
  return **instance;
}

void VaultAutoLockService::startAutoLockTimer(const std::string& vaultName, std::optional<double> timeout) {
  start(vaultName, timeout, LockType::vault);
}

void VaultAutoLockService::startSharedAutoLockTimer(const std::string& vaultName, std::optional<double> timeout) {
  start(vaultName, timeout, LockType::shared);
}

void VaultAutoLockService::start(const std::string& vaultName, std::optional<double> timeout, LockType type) {
  const double t = timeout.value_or(defaultAutoLockTimeout);
  OB_LOG_INFO(kCategory, "🔒 Starting auto lock timer for vault: " + vaultName + ", timeout: " + formatSeconds(t) +
                             " seconds");
  std::weak_ptr<VaultAutoLockService> weak = weak_from_this();
  mainQueue_.post([weak, vaultName, t, type] {
    if (auto self = weak.lock()) self->scheduleOnMain(vaultName, t, type);
  });
}

void VaultAutoLockService::scheduleOnMain(const std::string& vaultName, double seconds, LockType type) {
  std::shared_ptr<Timer> old;
  std::uint64_t generation;
  {
    std::lock_guard g(lock_);
    if (auto it = autoLockTimers_.find(vaultName); it != autoLockTimers_.end()) {
      old = std::move(it->second.timer);
      autoLockTimers_.erase(it);
    }
    generation = nextGeneration_++;
  }
  if (old) {
    old->cancel();
    old.reset();
    OB_LOG_DEBUG(kCategory, "🛑 Stopped existing timer for vault: " + vaultName);
  }
  const auto now = clock_.now();
  const auto interval = secondsToDuration(seconds);
  std::weak_ptr<VaultAutoLockService> weak = weak_from_this();
  auto timer = std::make_shared<Timer>(
      clock_, interval, false,
      [weak, vaultName, generation] {
        OB_LOG_INFO(kCategory, "⏰ Timer FIRED for vault: " + vaultName);
        if (auto self = weak.lock()) self->fired(vaultName, generation);
      },
      &mainQueue_);
  {
    std::lock_guard g(lock_);
    vaultTimeouts_[vaultName] = seconds;
    timerStartTimes_[vaultName] = now;
    Entry e;
    e.timer = timer;
    e.fireAt = now + std::max(interval, Timer::kMinimumInterval);
    e.generation = generation;
    e.type = type;
    autoLockTimers_[vaultName] = std::move(e);
  }
  OB_LOG_INFO(kCategory, "✅ Auto lock timer SCHEDULED for vault: " + vaultName + " in " + formatSeconds(seconds) +
                             " seconds, timer valid: " + (timer->isActive() ? "true" : "false"));
}

void VaultAutoLockService::fired(const std::string& vaultName, std::uint64_t generation) {
  LockType type;
  {
    std::lock_guard g(lock_);
    auto it = autoLockTimers_.find(vaultName);
    // A timer replaced or stopped after its fire was queued locks nothing.
    if (it == autoLockTimers_.end() || it->second.generation != generation || it->second.fired) return;
    it->second.fired = true;
    type = it->second.type;
  }
  handleAutoLock(vaultName, type);
}

void VaultAutoLockService::handleAutoLock(const std::string& vaultName, LockType type) {
  OB_LOG_INFO(kCategory, "🔒 Auto lock triggered for vault: " + vaultName);
  VaultNotificationUserInfo info = {{VaultNotificationKey::vaultName, vaultName},
                                    {VaultNotificationKey::type, type == LockType::shared ? "shared" : "vault"}};
  center_.post(VaultNotificationName::vaultAutoLocked, info);
}

void VaultAutoLockService::resetAutoLockTimer(const std::string& vaultName) { reset(vaultName, LockType::vault); }

void VaultAutoLockService::resetSharedAutoLockTimer(const std::string& vaultName) {
  reset(vaultName, LockType::shared);
}

void VaultAutoLockService::reset(const std::string& vaultName, LockType type) {
  const auto now = clock_.now();
  {
    std::lock_guard g(lock_);
    if (auto it = lastResetTimes_.find(vaultName);
        it != lastResetTimes_.end() && secondsBetween(it->second, now) < resetThrottleInterval)
      return;
    lastResetTimes_[vaultName] = now;
  }
  OB_LOG_DEBUG(kCategory, std::string(type == LockType::shared ? "🔄 Resetting shared auto lock timer for vault: "
                                                               : "🔄 Resetting auto lock timer for vault: ") +
                              vaultName);
  std::weak_ptr<VaultAutoLockService> weak = weak_from_this();
  mainQueue_.post([weak, vaultName, type] {
    auto self = weak.lock();
    if (!self) return;
    double t = defaultAutoLockTimeout;
    {
      std::lock_guard g(self->lock_);
      if (auto it = self->vaultTimeouts_.find(vaultName); it != self->vaultTimeouts_.end()) t = it->second;
    }
    self->start(vaultName, t, type);
  });
}

void VaultAutoLockService::stopAutoLockTimer(const std::string& vaultName) {
  std::weak_ptr<VaultAutoLockService> weak = weak_from_this();
  mainQueue_.post([weak, vaultName] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard g(self->lock_);
      auto it = self->autoLockTimers_.find(vaultName);
      if (it == self->autoLockTimers_.end()) return;
      timer = std::move(it->second.timer);
      self->autoLockTimers_.erase(it);
      self->vaultTimeouts_.erase(vaultName);
      self->timerStartTimes_.erase(vaultName);
    }
    if (timer) timer->cancel();
    OB_LOG_INFO(kCategory, "⏹️ Auto lock timer stopped for vault: " + vaultName);
  });
}

void VaultAutoLockService::stopAllAutoLockTimers() {
  std::weak_ptr<VaultAutoLockService> weak = weak_from_this();
  mainQueue_.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::map<std::string, Entry> timers;
    {
      std::lock_guard g(self->lock_);
      timers.swap(self->autoLockTimers_);
      self->vaultTimeouts_.clear();
      self->timerStartTimes_.clear();
    }
    for (auto& [name, entry] : timers) {
      if (entry.timer) entry.timer->cancel();
      OB_LOG_DEBUG(kCategory, "⏹️ Stopped auto lock timer for vault: " + name);
    }
    OB_LOG_INFO(kCategory, "🛑 All auto lock timers stopped");
  });
}

void VaultAutoLockService::updateAutoLockTimeout(const std::string& vaultName, std::int64_t timeoutMinutes) {
  const double s = static_cast<double>(timeoutMinutes * 60);
  OB_LOG_INFO(kCategory, "⚙️ Updating auto lock timeout for vault: " + vaultName + " to " +
                             std::to_string(timeoutMinutes) + " minutes (" + formatSeconds(s) + " seconds)");
  std::weak_ptr<VaultAutoLockService> weak = weak_from_this();
  mainQueue_.post([weak, vaultName, s] {
    auto self = weak.lock();
    if (!self) return;
    bool has;
    {
      std::lock_guard g(self->lock_);
      self->vaultTimeouts_[vaultName] = s;
      has = self->autoLockTimers_.count(vaultName) != 0;
    }
    OB_LOG_INFO(kCategory, "⚙️ Has active timer for " + vaultName + ": " + (has ? "true" : "false"));
    if (has) {
      OB_LOG_INFO(kCategory, "⚙️ Restarting timer for " + vaultName + " with new timeout: " + formatSeconds(s) +
                                 " seconds");
      self->startAutoLockTimer(vaultName, s);
    } else {
      OB_LOG_WARNING(kCategory, "⚠️ No active timer for " + vaultName + " - timeout will apply on next unlock");
    }
  });
}

bool VaultAutoLockService::hasActiveTimer(const std::string& vaultName) const {
  std::lock_guard g(lock_);
  return autoLockTimers_.count(vaultName) != 0;
}

std::optional<double> VaultAutoLockService::getRemainingTime(const std::string& vaultName) const {
  const auto now = clock_.now();
  std::lock_guard g(lock_);
  auto it = autoLockTimers_.find(vaultName);
  if (it == autoLockTimers_.end() || it->second.fired || !it->second.timer || !it->second.timer->isActive())
    return std::nullopt;
  return std::max(0.0, secondsBetween(now, it->second.fireAt));
}

std::optional<double> VaultAutoLockService::getElapsedTime(const std::string& vaultName) const {
  const auto now = clock_.now();
  std::lock_guard g(lock_);
  auto start = timerStartTimes_.find(vaultName);
  if (start == timerStartTimes_.end() || autoLockTimers_.count(vaultName) == 0) return std::nullopt;
  return secondsBetween(start->second, now);
}

bool VaultAutoLockService::isAnyVaultUnlocked() const {
  std::lock_guard g(lock_);
  return !autoLockTimers_.empty();
}

bool VaultAutoLockService::isAnyVaultEncrypting(double thresholdSeconds) const {
  const auto now = clock_.now();
  std::optional<std::pair<std::string, double>> found;
  {
    std::lock_guard g(lock_);
    for (const auto& [name, start] : timerStartTimes_) {
      if (autoLockTimers_.count(name) == 0) continue;
      const double elapsed = secondsBetween(start, now);
      if (thresholdSeconds > elapsed) {
        found.emplace(name, elapsed);
        break;
      }
    }
  }
  if (!found) return false;
  OB_LOG_INFO(kCategory, "🔐 Vault " + found->first + " has encryption in progress (elapsed: " +
                             formatSeconds(found->second) + " seconds)");
  return true;
}

}  // namespace ob::vault
