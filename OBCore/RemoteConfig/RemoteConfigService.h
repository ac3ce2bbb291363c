#pragma once
// The one front through which components read remote configuration.
//
// Every operation passes to the back end, except `getBool`, which first looks for a local
// override "rc.override.<raw key>": in the application group's shared user defaults, then in
// the standard ones, and only outside production builds. Named accessors read afresh on each
// call and apply the limits their readers need; interval accessors meant for timers never
// give less than one second. `configureAndFetch` runs the start-up sequence; it never throws.
// No state of its own; thread-safe.

#include <memory>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/RemoteConfig/RemoteConfigServiceProtocol.h"

namespace ob {

class RemoteConfigService final : public RemoteConfigServiceProtocol {
 public:
  static constexpr const char* kOverridePrefix = "rc.override.";

  static RemoteConfigService& shared();
  explicit RemoteConfigService(std::shared_ptr<RemoteConfigServiceProtocol> provider);

  void configure() override;
  void fetch(Completion completion) override;
  void fetch() override;
  void activate(Completion completion) override;
  void activate() override;
  void fetchAndActivate(FetchAndActivateCompletion completion) override;
  bool fetchAndActivate() override;
  bool getBool(RemoteConfigKey key) override;
  std::string getString(RemoteConfigKey key) override;
  std::int64_t getInt(RemoteConfigKey key) override;
  double getDouble(RemoteConfigKey key) override;
  std::optional<Bytes> getData(RemoteConfigKey key) override;
  std::optional<std::chrono::system_clock::time_point> lastFetchTime() const override;
  RemoteConfigFetchStatus lastFetchStatus() const override;
  void logAllValues() override;

  /// The local override of a Boolean flag, when one applies.
  std::optional<bool> localOverride(RemoteConfigKey key) const;

  bool isShareVaultEnabled();
  bool isDriveAndVaultEnabled();
  bool isRemoteLocalizationEnabled();
  bool isSelfUpdateFlowEnabled();
  bool isDriveRebrandBannerEnabled();
  std::string driveRebrandBannerURL();
  std::string driveSupportURL();
  std::string driveRebrandGuideURL();
  std::string ravikURLScheme();
  std::string dulmarURLScheme();
  bool isDriveImportBannerEnabled();
  bool isUserPeriodicRefreshEnabled();
  bool isUserRefreshOnForegroundEnabled();
  std::int64_t userRefreshIntervalSeconds();  // as read, no limits
  double userRefreshInterval();
  /// The user-refresh period for a timer: at least one second.
  Clock::Duration userRefreshTimerInterval();
  bool isRemoteVaultRotationPollingEnabled();
  std::int64_t vaultRotationLocalPollingIntervalSeconds();  // at least 1
  double vaultRotationLocalPollingInterval();
  std::uint64_t vaultRotationLocalPollingIntervalNanoseconds();
  std::int64_t vaultRotationRemotePollingIntervalSeconds();  // 5 to 300
  double vaultRotationRemotePollingInterval();
  std::uint64_t vaultRotationRemotePollingIntervalNanoseconds();
  std::int64_t vaultRotationBackgroundRemotePollingIntervalSeconds();  // 5 to 300
  double vaultRotationBackgroundRemotePollingInterval();
  std::uint64_t vaultRotationBackgroundRemotePollingIntervalNanoseconds();

  /// Start-up: configure and fetch, when the analytics back end has configured the client.
  void configureAndFetch();

 private:
  std::shared_ptr<RemoteConfigServiceProtocol> provider_;
};

}  // namespace ob
