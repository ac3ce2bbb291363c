#include "OBCore/RemoteConfig/RemoteConfigService.h"

#include <algorithm>

#include "OBCore/Analytics/AnalyticsBackendService.h"
#include "OBCore/Concurrency/Timer.h"
#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"
#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob {

namespace {
const CustomLogCategory& category() {
  static const NeverDestroyed<CustomLogCategory> c([] {
    auto id = platform::BundleInfo::main()->bundleIdentifier();
    return CustomLogCategory(id.empty() ? "com.ombrix" : id, "RemoteConfigService");
  }());
  return c.get();
}
constexpr std::int64_t kMaxNanosecondSeconds = 18'446'744'073;  // fits an unsigned 64-bit count
std::uint64_t nanoseconds(std::int64_t seconds) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(seconds, 0, kMaxNanosecondSeconds)) * 1'000'000'000ULL;
}
}  // namespace

RemoteConfigService& RemoteConfigService::shared() {
  static RemoteConfigService service(RemoteConfigBackendService::shared());
  return service;
}

RemoteConfigService::RemoteConfigService(std::shared_ptr<RemoteConfigServiceProtocol> provider)
    : provider_(std::move(provider)) {}

void RemoteConfigService::configure() { provider_->configure(); }
void RemoteConfigService::fetch(Completion c) { provider_->fetch(std::move(c)); }
void RemoteConfigService::fetch() { provider_->fetch(); }
void RemoteConfigService::activate(Completion c) { provider_->activate(std::move(c)); }
void RemoteConfigService::activate() { provider_->activate(); }
void RemoteConfigService::fetchAndActivate(FetchAndActivateCompletion c) { provider_->fetchAndActivate(std::move(c)); }
bool RemoteConfigService::fetchAndActivate() { return provider_->fetchAndActivate(); }
std::string RemoteConfigService::getString(RemoteConfigKey key) { return provider_->getString(key); }
std::int64_t RemoteConfigService::getInt(RemoteConfigKey key) { return provider_->getInt(key); }
double RemoteConfigService::getDouble(RemoteConfigKey key) { return provider_->getDouble(key); }
std::optional<Bytes> RemoteConfigService::getData(RemoteConfigKey key) { return provider_->getData(key); }
std::optional<std::chrono::system_clock::time_point> RemoteConfigService::lastFetchTime() const {
  return provider_->lastFetchTime();
}
RemoteConfigFetchStatus RemoteConfigService::lastFetchStatus() const { return provider_->lastFetchStatus(); }
void RemoteConfigService::logAllValues() { provider_->logAllValues(); }

std::optional<bool> RemoteConfigService::localOverride(RemoteConfigKey key) const {
  if (AppEnvironment::current() == AppEnvironment::production) return std::nullopt;
  const std::string overrideKey = kOverridePrefix + std::string(rawValue(key));
  std::vector<std::shared_ptr<platform::UserDefaults>> stores;
  if (auto group = platform::BundleInfo::main()->string("APP_GROUP_ID")) {
    if (auto suite = platform::UserDefaults::suite(*group)) stores.push_back(suite);
  }
  stores.push_back(platform::UserDefaults::standard());
  for (const auto& store : stores) {
    if (auto value = store->object(overrideKey)) return platform::userDefaultsBoolValue(*value);
  }
  return std::nullopt;
}

bool RemoteConfigService::getBool(RemoteConfigKey key) {
  if (auto o = localOverride(key)) return *o;
  return provider_->getBool(key);
}

bool RemoteConfigService::isShareVaultEnabled() { return getBool(RemoteConfigKey::enableShareVaultFeature); }
bool RemoteConfigService::isDriveAndVaultEnabled() { return getBool(RemoteConfigKey::enableDriveAndVaultFeature); }
bool RemoteConfigService::isRemoteLocalizationEnabled() { return getBool(RemoteConfigKey::enableRemoteLocalization); }
bool RemoteConfigService::isSelfUpdateFlowEnabled() { return getBool(RemoteConfigKey::enableSelfUpdateFlow); }
bool RemoteConfigService::isDriveRebrandBannerEnabled() { return getBool(RemoteConfigKey::enableDriveRebrandBanner); }
std::string RemoteConfigService::driveRebrandBannerURL() { return provider_->getString(RemoteConfigKey::driveRebrandBannerURL); }
std::string RemoteConfigService::driveSupportURL() { return provider_->getString(RemoteConfigKey::driveSupportURL); }
std::string RemoteConfigService::driveRebrandGuideURL() { return provider_->getString(RemoteConfigKey::driveRebrandGuideURL); }
std::string RemoteConfigService::ravikURLScheme() { return provider_->getString(RemoteConfigKey::ravikURLScheme); }
std::string RemoteConfigService::dulmarURLScheme() { return provider_->getString(RemoteConfigKey::dulmarURLScheme); }
bool RemoteConfigService::isDriveImportBannerEnabled() { return getBool(RemoteConfigKey::enableDriveImportBanner); }
bool RemoteConfigService::isUserPeriodicRefreshEnabled() { return getBool(RemoteConfigKey::userPeriodicRefresh); }
bool RemoteConfigService::isUserRefreshOnForegroundEnabled() { return getBool(RemoteConfigKey::userRefreshOnForeground); }
std::int64_t RemoteConfigService::userRefreshIntervalSeconds() {
  return provider_->getInt(RemoteConfigKey::userRefreshIntervalSeconds);
}
double RemoteConfigService::userRefreshInterval() { return static_cast<double>(userRefreshIntervalSeconds()); }
Clock::Duration RemoteConfigService::userRefreshTimerInterval() {
  return pollingInterval(static_cast<double>(userRefreshIntervalSeconds()), 1.0);
}
bool RemoteConfigService::isRemoteVaultRotationPollingEnabled() {
  return getBool(RemoteConfigKey::enableRemoteVaultRotationPolling);
}
std::int64_t RemoteConfigService::vaultRotationLocalPollingIntervalSeconds() {
  return std::max<std::int64_t>(provider_->getInt(RemoteConfigKey::vaultRotationLocalPollingIntervalSeconds), 1);
}
double RemoteConfigService::vaultRotationLocalPollingInterval() {
  return static_cast<double>(vaultRotationLocalPollingIntervalSeconds());
}
std::uint64_t RemoteConfigService::vaultRotationLocalPollingIntervalNanoseconds() {
  return nanoseconds(vaultRotationLocalPollingIntervalSeconds());
}
std::int64_t RemoteConfigService::vaultRotationRemotePollingIntervalSeconds() {
  return std::clamp<std::int64_t>(provider_->getInt(RemoteConfigKey::vaultRotationRemotePollingIntervalSeconds), 5, 300);
}
double RemoteConfigService::vaultRotationRemotePollingInterval() {
  return static_cast<double>(vaultRotationRemotePollingIntervalSeconds());
}
std::uint64_t RemoteConfigService::vaultRotationRemotePollingIntervalNanoseconds() {
  return nanoseconds(vaultRotationRemotePollingIntervalSeconds());
}
std::int64_t RemoteConfigService::vaultRotationBackgroundRemotePollingIntervalSeconds() {
  return std::clamp<std::int64_t>(provider_->getInt(RemoteConfigKey::vaultRotationBackgroundRemotePollingIntervalSeconds), 5,
                                  300);
}
double RemoteConfigService::vaultRotationBackgroundRemotePollingInterval() {
  return static_cast<double>(vaultRotationBackgroundRemotePollingIntervalSeconds());
}
std::uint64_t RemoteConfigService::vaultRotationBackgroundRemotePollingIntervalNanoseconds() {
  return nanoseconds(vaultRotationBackgroundRemotePollingIntervalSeconds());
}

void RemoteConfigService::configureAndFetch() {
  if (!AnalyticsBackendService::shared().isBackendConfigured()) {
    Log().error("Service client is not configured; call AnalyticsService::shared().configureAll() first", category(),
                __FILE__, __func__, __LINE__);
    return;
  }
  try {
    provider_->configure();
    const bool fresh = provider_->fetchAndActivate();
    Log().info(std::string("Configured and fetched, new values activated: ") + (fresh ? "true" : "false"), category(),
               __FILE__, __func__, __LINE__);
  } catch (...) {
    Log().warning("Fetch failed, using cached/default values: " + localizedDescriptionOf(std::current_exception()),
                  category(), __FILE__, __func__, __LINE__);
  }
  provider_->logAllValues();
}

}  // namespace ob
