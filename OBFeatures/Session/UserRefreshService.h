#pragma once
// Keeps the signed-in user's profile current: a repeating timer on the injected clock and
// `refreshNow()` (the application calls it on return to the foreground). At most one refresh
// runs at a time; offline refreshes are skipped. An interval outside 30–3600 s falls back to
// 300 s, so a bad remote value can neither hammer the service nor stop refreshing.
// Thread-safe; refreshes run on the given executor (the main queue by default).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBFeatures/Session/SignInUserAccess.h"

namespace ob::features {

class UserRefreshRemoteConfigProvider {
 public:
  virtual ~UserRefreshRemoteConfigProvider() = default;
  virtual bool isPeriodicRefreshEnabled() const = 0;
  virtual bool isRefreshOnForegroundEnabled() const = 0;
  virtual long long refreshIntervalSeconds() const = 0;
};

class UserRefreshServiceConfig {
 public:
  static void setRemoteConfigProvider(std::shared_ptr<UserRefreshRemoteConfigProvider> provider);
  static std::shared_ptr<UserRefreshRemoteConfigProvider> remoteConfigProvider();
  static bool isPeriodicRefreshEnabled();
  static bool isRefreshOnForegroundEnabled();
  static double getRefreshInterval();
  static void setRefreshInterval(double seconds);
  static bool isValidRefreshInterval(double seconds) { return seconds >= 30 && seconds <= 3600; }
};

class UserRefreshService : public std::enable_shared_from_this<UserRefreshService> {
 public:
  static constexpr double defaultRefreshIntervalSeconds = 300;

  UserRefreshService(std::function<FetchCurrentUserResult()> fetchCurrentUser, std::function<bool()> isReachable,
                     Clock& clock, Executor& executor);
  ~UserRefreshService();

  Observable<bool> isRefreshing{false};
  Observable<std::optional<Clock::WallTime>> lastRefreshTime{std::nullopt};
  Observable<std::optional<std::string>> refreshError{std::nullopt};

  /// Seconds of the running timer (0 when stopped).
  double activeInterval() const;
  void startPeriodicRefresh(std::optional<double> interval = std::nullopt);
  void stopPeriodicRefresh();
  /// Runs one guarded refresh on the caller's thread.
  void refreshNow();

 private:
  void schedule(std::uint64_t generation, double interval);
  void performRefresh();

  std::function<FetchCurrentUserResult()> fetch_;
  std::function<bool()> isReachable_;
  Clock& clock_;
  Executor& executor_;
  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;
  Clock::TimerId timer_ = 0;
  double interval_ = 0;
  std::atomic<bool> running_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ob::features
