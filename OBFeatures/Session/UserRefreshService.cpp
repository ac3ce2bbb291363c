#include "OBFeatures/Session/UserRefreshService.h"

#include "OBCore/Logging/AppLogger.h"

namespace ob::features {
namespace {

std::mutex& configLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<UserRefreshRemoteConfigProvider>& providerSlot() {
  static std::shared_ptr<UserRefreshRemoteConfigProvider> p;
  return p;
}
double& intervalSlot() {
  static double seconds = UserRefreshService::defaultRefreshIntervalSeconds;
  return seconds;
}

const CustomLogCategory& category() {
  static const CustomLogCategory c("com.obfeatures.user", "UserService");
  return c;
}
void logLine(LogLevel level, const std::string& line) {
  Log().log(level, line, category(), false, __FILE__, __func__, __LINE__);
}

}  // namespace

void UserRefreshServiceConfig::setRemoteConfigProvider(std::shared_ptr<UserRefreshRemoteConfigProvider> provider) {
  std::lock_guard g(configLock());
  providerSlot() = std::move(provider);
}
std::shared_ptr<UserRefreshRemoteConfigProvider> UserRefreshServiceConfig::remoteConfigProvider() {
  std::lock_guard g(configLock());
  return providerSlot();
}
bool UserRefreshServiceConfig::isPeriodicRefreshEnabled() {
  auto p = remoteConfigProvider();
  return p ? p->isPeriodicRefreshEnabled() : true;
}
bool UserRefreshServiceConfig::isRefreshOnForegroundEnabled() {
  auto p = remoteConfigProvider();
  return p ? p->isRefreshOnForegroundEnabled() : true;
}
double UserRefreshServiceConfig::getRefreshInterval() {
  if (auto p = remoteConfigProvider()) return static_cast<double>(p->refreshIntervalSeconds());
  std::lock_guard g(configLock());
  return intervalSlot();
}
void UserRefreshServiceConfig::setRefreshInterval(double seconds) {
  std::lock_guard g(configLock());
  intervalSlot() = seconds;
}

UserRefreshService::UserRefreshService(std::function<FetchCurrentUserResult()> fetchCurrentUser,
                                       std::function<bool()> isReachable, Clock& clock, Executor& executor)
    : fetch_(std::move(fetchCurrentUser)), isReachable_(std::move(isReachable)), clock_(clock), executor_(executor) {}

UserRefreshService::~UserRefreshService() {
  std::lock_guard g(lock_);
  *alive_ = false;
  if (timer_) clock_.cancel(timer_);
}

double UserRefreshService::activeInterval() const {
  std::lock_guard g(lock_);
  return interval_;
}

void UserRefreshService::startPeriodicRefresh(std::optional<double> interval) {
  double seconds = interval.value_or(UserRefreshServiceConfig::getRefreshInterval());
  if (!UserRefreshServiceConfig::isValidRefreshInterval(seconds)) {
    logLine(LogLevel::warning, "User refresh interval " + std::to_string(seconds) + " s is out of range; using 300 s");
    seconds = defaultRefreshIntervalSeconds;
  }
  stopPeriodicRefresh();
  std::uint64_t generation;
  {
    std::lock_guard g(lock_);
    generation = ++generation_;
    interval_ = seconds;
  }
  schedule(generation, seconds);
}

void UserRefreshService::schedule(std::uint64_t generation, double interval) {
  std::weak_ptr<bool> alive = alive_;
  std::lock_guard g(lock_);
  if (generation != generation_) return;
  timer_ = clock_.scheduleAfter(secondsToDuration(interval), [this, alive, generation, interval] {
    auto a = alive.lock();
    if (!a || !*a) return;
    {
      std::lock_guard g(lock_);
      if (generation != generation_) return;
      timer_ = 0;
    }
    executor_.post([this, alive, generation] {
      auto a = alive.lock();
      if (!a || !*a) return;
      {
        std::lock_guard g(lock_);
        if (generation != generation_) return;  // stopped since the tick
      }
      performRefresh();
    });
    schedule(generation, interval);
  });
}

void UserRefreshService::stopPeriodicRefresh() {
  {
    std::lock_guard g(lock_);
    ++generation_;
    if (timer_) clock_.cancel(timer_);
    timer_ = 0;
    interval_ = 0;
  }
  logLine(LogLevel::info, "⏹️ User refresh timer stopped");
}

void UserRefreshService::refreshNow() { performRefresh(); }

void UserRefreshService::performRefresh() {
  if (running_.exchange(true)) {
    logLine(LogLevel::debug, "User refresh already in progress, skipping");
    return;
  }
  if (isReachable_ && !isReachable_()) {
    running_ = false;
    logLine(LogLevel::debug, "Network is offline, skipping user refresh");
    return;
  }
  isRefreshing.set(true);
  refreshError.set(std::nullopt);
  logLine(LogLevel::info, "Starting user profile refresh");
  FetchCurrentUserResult result;
  try {
    result = fetch_();
  } catch (const std::exception& e) {
    result = {false, std::nullopt};
  }
  if (result.success) {
    lastRefreshTime.set(clock_.wallNow());
    logLine(LogLevel::info, "✅ User profile refreshed successfully");
  } else {
    const std::string message = "Failed to refresh user profile: " + result.errorCode.value_or("Unknown error");
    refreshError.set(message);
    logLine(LogLevel::error, "❌ " + message);
  }
  isRefreshing.set(false);
  running_ = false;
}

}  // namespace ob::features
