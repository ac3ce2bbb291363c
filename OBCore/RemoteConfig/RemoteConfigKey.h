#pragma once
// The closed set of remote-configuration keys, their raw key texts, built-in defaults and
// descriptions, and the outcome of the latest fetch. The order of `allRemoteConfigKeys()` is
// the order in which defaults are registered and values are dumped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob {

enum class RemoteConfigKey {
  enableShareVaultFeature,
  enableDriveAndVaultFeature,
  enableRemoteLocalization,
  enableSelfUpdateFlow,
  enableDriveRebrandBanner,
  driveRebrandBannerURL,
  driveSupportURL,
  driveRebrandGuideURL,
  ravikURLScheme,
  dulmarURLScheme,
  enableDriveImportBanner,
  userPeriodicRefresh,
  userRefreshOnForeground,
  userRefreshIntervalSeconds,
  enableRemoteVaultRotationPolling,
  vaultRotationLocalPollingIntervalSeconds,
  vaultRotationRemotePollingIntervalSeconds,
  vaultRotationBackgroundRemotePollingIntervalSeconds,
};

enum class RemoteConfigValueType { boolean, text, integer };

const std::vector<RemoteConfigKey>& allRemoteConfigKeys();
std::string_view rawValue(RemoteConfigKey key);
std::optional<RemoteConfigKey> remoteConfigKeyFromRaw(std::string_view raw);
RemoteConfigValueType valueType(RemoteConfigKey key);
std::string_view displayName(RemoteConfigKey key);
std::string_view description(RemoteConfigKey key);
bool defaultBoolValue(RemoteConfigKey key);
std::int64_t defaultIntValue(RemoteConfigKey key);
std::string defaultStringValue(RemoteConfigKey key);

/// The built-in defaults, one constant per key.
namespace RemoteConfigDefaults {
inline constexpr bool enableShareVaultFeature = false;
inline constexpr bool enableDriveAndVaultFeature = true;
inline constexpr bool enableRemoteLocalization = true;
inline constexpr bool enableSelfUpdateFlow = true;
inline constexpr bool enableDriveRebrandBanner = false;
inline constexpr std::string_view driveRebrandBannerURL = "https://www.dulmar.com/products/drive";
inline constexpr std::string_view driveSupportURL = "https://support.ravik.com/drive";
inline constexpr std::string_view driveRebrandGuideURL =
    "https://support.ravik.com/drive/faq/migrate-from-dulmar-drive-to-ravik-drive";
inline constexpr std::string_view ravikURLScheme = "";
inline constexpr std::string_view dulmarURLScheme = "";
inline constexpr bool enableDriveImportBanner = false;
inline constexpr bool userPeriodicRefresh = true;
inline constexpr bool userRefreshOnForeground = true;
inline constexpr std::int64_t userRefreshIntervalSeconds = 300;
inline constexpr bool enableRemoteVaultRotationPolling = false;
inline constexpr std::int64_t vaultRotationLocalPollingIntervalSeconds = 1;
inline constexpr std::int64_t vaultRotationRemotePollingIntervalSeconds = 5;
inline constexpr std::int64_t vaultRotationBackgroundRemotePollingIntervalSeconds = 5;
}  // namespace RemoteConfigDefaults

enum class RemoteConfigFetchStatus { noFetchYet, success, failure, throttled };
std::string_view name(RemoteConfigFetchStatus status);

}  // namespace ob
