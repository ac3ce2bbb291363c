#include "OBCore/RemoteConfig/RemoteConfigKey.h"

namespace ob {

namespace {
namespace D = RemoteConfigDefaults;
using T = RemoteConfigValueType;

struct KeyInfo {
  std::string_view raw;
  T type;
  std::string_view display;
  std::string_view description;
  bool defaultBool;
  std::int64_t defaultInt;
  std::string_view defaultString;
};

const KeyInfo kKeys[] = {
    {"ENABLE_SHARE_VAULT_FEATURE", T::boolean, "Share Vault Feature",
     "Controls whether the Share Vault feature is enabled for users", D::enableShareVaultFeature, 0, ""},
    {"ENABLE_DRIVE_AND_VAULT_FEATURE", T::boolean, "Drive and Vault Feature",
     "Controls whether the Drive and Vault feature (sidebar Drive section) is visible", D::enableDriveAndVaultFeature, 0, ""},
    {"ENABLE_REMOTE_LOCALIZATION", T::boolean, "Remote Localization",
     "Controls whether remote localization (S3 translation sync of the localisation kit) is enabled",
     D::enableRemoteLocalization, 0, ""},
    {"ENABLE_SELF_UPDATE_FLOW", T::boolean, "Self-Update Flow",
     "Controls whether app updates use the self-update framework (true) or the legacy backend-driven download dialog (false)",
     D::enableSelfUpdateFlow, 0, ""},
    {"ENABLE_DRIVE_REBRAND_BANNER", T::boolean, "Drive Rebrand Banner",
     "Controls whether the Dulmar Drive \u2192 Ravik Drive rebrand banner is shown on each navigation tab",
     D::enableDriveRebrandBanner, 0, ""},
    {"DRIVE_REBRAND_BANNER_URL", T::text, "Drive Rebrand Banner URL",
     "Landing URL opened by the \"Download Ravik Drive\" button in the rebrand banner", false, 0, D::driveRebrandBannerURL},
    {"DRIVE_SUPPORT_URL", T::text, "Drive Support URL",
     "Support URL opened by the \"Help\" item in the avatar/settings menu", false, 0, D::driveSupportURL},
    {"DRIVE_REBRAND_GUIDE_URL", T::text, "Drive Rebrand Guide URL",
     "Guide URL opened by the \"Need help? Check out the guide\" link in the rebrand banner", false, 0,
     D::driveRebrandGuideURL},
    {"RAVIK_URL_SCHEME", T::text, "Ravik URL Scheme",
     "Optional override for the Ravik Drive URL scheme; empty falls back to the built-in ravikdrive{env} convention", false, 0,
     D::ravikURLScheme},
    {"DULMAR_URL_SCHEME", T::text, "Dulmar URL Scheme",
     "Optional override for the Dulmar Drive URL scheme; empty falls back to the built-in ombrix{env} convention", false, 0,
     D::dulmarURLScheme},
    {"ENABLE_DRIVE_IMPORT_BANNER", T::boolean, "Drive Import Banner",
     "Controls whether the import-data banner is shown on each navigation tab", D::enableDriveImportBanner, 0, ""},
    {"USER_PERIODIC_REFRESH", T::boolean, "User Periodic Refresh", "Enable periodic refresh of user profile from API",
     D::userPeriodicRefresh, 0, ""},
    {"USER_REFRESH_ON_FOREGROUND", T::boolean, "User Refresh on Foreground",
     "Enable refresh of user profile when app comes to foreground", D::userRefreshOnForeground, 0, ""},
    {"USER_REFRESH_INTERVAL_SECONDS", T::integer, "User Refresh Interval",
     "Interval in seconds between periodic user profile refreshes", false, D::userRefreshIntervalSeconds, ""},
    {"ENABLE_REMOTE_VAULT_ROTATION_POLLING", T::boolean, "Remote Vault Rotation Polling",
     "Controls whether remote vault rotation polling is enabled", D::enableRemoteVaultRotationPolling, 0, ""},
    {"VAULT_ROTATION_LOCAL_POLLING_INTERVAL_SECONDS", T::integer, "Vault Rotation Local Polling Interval",
     "Interval in seconds between local vault rotation polling attempts", false, D::vaultRotationLocalPollingIntervalSeconds,
     ""},
    {"VAULT_ROTATION_REMOTE_POLLING_INTERVAL_SECONDS", T::integer, "Vault Rotation Remote Polling Interval",
     "Interval in seconds between remote vault rotation polling attempts while the status dialog is open or collapsed", false,
     D::vaultRotationRemotePollingIntervalSeconds, ""},
    {"VAULT_ROTATION_BACKGROUND_REMOTE_POLLING_INTERVAL_SECONDS", T::integer,
     "Vault Rotation Background Remote Polling Interval",
     "Interval in seconds between remote vault rotation polling attempts while the status dialog is closed", false,
     D::vaultRotationBackgroundRemotePollingIntervalSeconds, ""},
};

const KeyInfo& info(RemoteConfigKey key) { return kKeys[static_cast<int>(key)]; }
}  // namespace

const std::vector<RemoteConfigKey>& allRemoteConfigKeys() {
  static const std::vector<RemoteConfigKey> all = [] {
    std::vector<RemoteConfigKey> v;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) v.push_back(static_cast<RemoteConfigKey>(i));
    return v;
  }();
  return all;
}

std::string_view rawValue(RemoteConfigKey key) { return info(key).raw; }
std::optional<RemoteConfigKey> remoteConfigKeyFromRaw(std::string_view raw) {
  for (auto k : allRemoteConfigKeys())
    if (info(k).raw == raw) return k;
  return std::nullopt;
}
RemoteConfigValueType valueType(RemoteConfigKey key) { return info(key).type; }
std::string_view displayName(RemoteConfigKey key) { return info(key).display; }
std::string_view description(RemoteConfigKey key) { return info(key).description; }
bool defaultBoolValue(RemoteConfigKey key) { return info(key).defaultBool; }
std::int64_t defaultIntValue(RemoteConfigKey key) { return info(key).defaultInt; }
std::string defaultStringValue(RemoteConfigKey key) { return std::string(info(key).defaultString); }

std::string_view name(RemoteConfigFetchStatus status) {
  switch (status) {
    case RemoteConfigFetchStatus::noFetchYet: return "noFetchYet";
    case RemoteConfigFetchStatus::success: return "success";
    case RemoteConfigFetchStatus::failure: return "failure";
    case RemoteConfigFetchStatus::throttled: return "throttled";
  }
  return "failure";
}

}  // namespace ob
