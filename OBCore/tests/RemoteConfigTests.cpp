#include <gtest/gtest.h>

#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"
#include "OBCore/RemoteConfig/RemoteConfigService.h"
#include "OBCore/tests/TestSupport.h"
#include "Platform/Logging/UnifiedLog.h"

using namespace ob;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
struct RemoteConfigFixture : ::testing::Test {
  TempFolder tmp;
  ScopedStandardDefaults standard{tmp.path()};
  ManualClock clock;
  json server = json::object();
  bool serverDown = false;
  std::shared_ptr<LocalRemoteConfigClient> client = std::make_shared<LocalRemoteConfigClient>(
      [this]() -> json {
        if (serverDown) throw DomainError("test", 1, {}, "server down");
        return server;
      },
      clock);
  std::shared_ptr<RemoteConfigBackendService> backend = std::make_shared<RemoteConfigBackendService>(client, clock);
  RemoteConfigService service{backend};
  RemoteConfigFixture() { AppEnvironment::configure(AppEnvironment::dev, false); }
  ~RemoteConfigFixture() override { AppEnvironment::configure(AppEnvironment::dev, false); }
};
}  // namespace

TEST(RemoteConfigKey, DefaultsTable) {
  struct Row {
    RemoteConfigKey key;
    const char* raw;
    bool b;
    std::int64_t i;
    std::string s;
  } rows[] = {
      {RemoteConfigKey::enableShareVaultFeature, "ENABLE_SHARE_VAULT_FEATURE", false, 0, ""},
      {RemoteConfigKey::enableDriveAndVaultFeature, "ENABLE_DRIVE_AND_VAULT_FEATURE", true, 0, ""},
      {RemoteConfigKey::enableRemoteLocalization, "ENABLE_REMOTE_LOCALIZATION", true, 0, ""},
      {RemoteConfigKey::enableSelfUpdateFlow, "ENABLE_SELF_UPDATE_FLOW", true, 0, ""},
      {RemoteConfigKey::enableDriveRebrandBanner, "ENABLE_DRIVE_REBRAND_BANNER", false, 0, ""},
      {RemoteConfigKey::driveRebrandBannerURL, "DRIVE_REBRAND_BANNER_URL", false, 0, "https://www.dulmar.com/products/drive"},
      {RemoteConfigKey::driveSupportURL, "DRIVE_SUPPORT_URL", false, 0, "https://support.ravik.com/drive"},
      {RemoteConfigKey::driveRebrandGuideURL, "DRIVE_REBRAND_GUIDE_URL", false, 0,
       "https://support.ravik.com/drive/faq/migrate-from-dulmar-drive-to-ravik-drive"},
      {RemoteConfigKey::ravikURLScheme, "RAVIK_URL_SCHEME", false, 0, ""},
      {RemoteConfigKey::dulmarURLScheme, "DULMAR_URL_SCHEME", false, 0, ""},
      {RemoteConfigKey::enableDriveImportBanner, "ENABLE_DRIVE_IMPORT_BANNER", false, 0, ""},
      {RemoteConfigKey::userPeriodicRefresh, "USER_PERIODIC_REFRESH", true, 0, ""},
      {RemoteConfigKey::userRefreshOnForeground, "USER_REFRESH_ON_FOREGROUND", true, 0, ""},
      {RemoteConfigKey::userRefreshIntervalSeconds, "USER_REFRESH_INTERVAL_SECONDS", false, 300, ""},
      {RemoteConfigKey::enableRemoteVaultRotationPolling, "ENABLE_REMOTE_VAULT_ROTATION_POLLING", false, 0, ""},
      {RemoteConfigKey::vaultRotationLocalPollingIntervalSeconds, "VAULT_ROTATION_LOCAL_POLLING_INTERVAL_SECONDS", false, 1, ""},
      {RemoteConfigKey::vaultRotationRemotePollingIntervalSeconds, "VAULT_ROTATION_REMOTE_POLLING_INTERVAL_SECONDS", false, 5, ""},
      {RemoteConfigKey::vaultRotationBackgroundRemotePollingIntervalSeconds,
       "VAULT_ROTATION_BACKGROUND_REMOTE_POLLING_INTERVAL_SECONDS", false, 5, ""},
  };
  ASSERT_EQ(allRemoteConfigKeys().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allRemoteConfigKeys()[i], r.key);
    EXPECT_EQ(rawValue(r.key), r.raw);
    EXPECT_EQ(remoteConfigKeyFromRaw(r.raw), r.key);
    EXPECT_EQ(defaultBoolValue(r.key), r.b) << r.raw;
    EXPECT_EQ(defaultIntValue(r.key), r.i) << r.raw;
    EXPECT_EQ(defaultStringValue(r.key), r.s) << r.raw;
    EXPECT_FALSE(displayName(r.key).empty());
  }
  EXPECT_EQ(remoteConfigKeyFromRaw("enable_share_vault_feature"), std::nullopt);
  EXPECT_EQ(RemoteConfigDefaults::userRefreshIntervalSeconds, 300);
  EXPECT_EQ(description(RemoteConfigKey::enableDriveRebrandBanner).find("\u2192") != std::string_view::npos, true);
  EXPECT_EQ(name(RemoteConfigFetchStatus::noFetchYet), "noFetchYet");
}

TEST_F(RemoteConfigFixture, RegisteredDefaultsAnswerUntilAFetchActivatesServerValues) {
  service.configure();
  EXPECT_EQ(client->minimumFetchInterval(), 300.0);
  EXPECT_TRUE(service.isDriveAndVaultEnabled());
  EXPECT_EQ(service.userRefreshIntervalSeconds(), 300);
  EXPECT_EQ(service.driveSupportURL(), "https://support.ravik.com/drive");
  server = {{"ENABLE_SHARE_VAULT_FEATURE", true}, {"USER_REFRESH_INTERVAL_SECONDS", 60}};
  EXPECT_TRUE(service.fetchAndActivate());
  EXPECT_TRUE(service.isShareVaultEnabled());
  EXPECT_EQ(service.userRefreshIntervalSeconds(), 60);
  EXPECT_EQ(service.lastFetchStatus(), RemoteConfigFetchStatus::success);
}

TEST_F(RemoteConfigFixture, IntervalLimits) {
  service.configure();
  struct Case {
    json remote;
    std::int64_t local, remoteSecs, background, user;
  } cases[] = {
      {0, 1, 5, 5, 0}, {-3, 1, 5, 5, -3}, {2, 2, 5, 5, 2}, {42, 42, 42, 42, 42}, {1000, 1000, 300, 300, 1000},
  };
  for (const auto& c : cases) {
    server = {{"VAULT_ROTATION_LOCAL_POLLING_INTERVAL_SECONDS", c.remote},
              {"VAULT_ROTATION_REMOTE_POLLING_INTERVAL_SECONDS", c.remote},
              {"VAULT_ROTATION_BACKGROUND_REMOTE_POLLING_INTERVAL_SECONDS", c.remote},
              {"USER_REFRESH_INTERVAL_SECONDS", c.remote}};
    clock.advance(301s);
    service.fetchAndActivate();
    EXPECT_EQ(service.vaultRotationLocalPollingIntervalSeconds(), c.local);
    EXPECT_EQ(service.vaultRotationRemotePollingIntervalSeconds(), c.remoteSecs);
    EXPECT_EQ(service.vaultRotationBackgroundRemotePollingIntervalSeconds(), c.background);
    EXPECT_EQ(service.vaultRotationBackgroundRemotePollingIntervalNanoseconds(),
              static_cast<std::uint64_t>(c.background) * 1'000'000'000ULL);
    EXPECT_EQ(service.userRefreshIntervalSeconds(), c.user);
    EXPECT_GE(service.userRefreshTimerInterval(), 1s);  // a timer never gets zero or less
  }
}

TEST_F(RemoteConfigFixture, LocalOverridesOnlyOutsideProductionAndGroupStoreFirst) {
  const std::string group = "group.rc." + tmp.path().filename().string();
  ScopedBundle bundle(json{{"APP_GROUP_ID", group}});
  service.configure();
  const std::string key = "rc.override.ENABLE_SHARE_VAULT_FEATURE";
  standard->set(key, true);
  EXPECT_TRUE(service.isShareVaultEnabled());
  platform::UserDefaults::suite(group)->set(key, false);
  EXPECT_FALSE(service.isShareVaultEnabled());  // the group's store wins
  platform::UserDefaults::suite(group)->set(key, "yes");
  EXPECT_TRUE(service.isShareVaultEnabled());  // the store's own Boolean reading

  standard->set("rc.override.USER_REFRESH_INTERVAL_SECONDS", 5);
  EXPECT_EQ(service.userRefreshIntervalSeconds(), 300);  // only flags have overrides

  AppEnvironment::configure(AppEnvironment::production, false);
  platform::UserDefaults::suite(group)->set(key, true);
  EXPECT_FALSE(service.isShareVaultEnabled());
}

TEST_F(RemoteConfigFixture, FetchOutcomesAreRecorded) {
  service.configure();
  EXPECT_EQ(service.lastFetchTime(), std::nullopt);
  backend->fetch();
  EXPECT_EQ(service.lastFetchStatus(), RemoteConfigFetchStatus::success);
  clock.advance(10s);
  backend->fetch();  // within the 300 s interval
  EXPECT_EQ(service.lastFetchStatus(), RemoteConfigFetchStatus::throttled);
  EXPECT_EQ(service.lastFetchTime(), clock.wallNow());
  const auto successTime = clock.wallNow();
  clock.advance(301s);
  serverDown = true;
  EXPECT_THROW(service.fetchAndActivate(), DomainError);
  EXPECT_EQ(service.lastFetchTime(), successTime);  // left in place
  clock.advance(301s);
  EXPECT_THROW(backend->fetch(), DomainError);
  EXPECT_EQ(service.lastFetchStatus(), RemoteConfigFetchStatus::failure);
}

TEST_F(RemoteConfigFixture, DumpAndStartUpSequence) {
  CapturedLog log;
  service.configureAndFetch();  // analytics back end not configured: nothing happens
  EXPECT_TRUE(log.contains("configureAll() first"));
  EXPECT_EQ(client->minimumFetchInterval(), 43'200.0);

  AppEnvironment::configure(AppEnvironment::staging, true);
  service.configure();
  EXPECT_TRUE(log.contains("Default values set for 18 keys"));
  EXPECT_TRUE(log.contains("Configured for Staging with fetch interval: 0.0s"));
  service.logAllValues();
  EXPECT_TRUE(log.contains("Last Fetch Time: Never"));
  EXPECT_TRUE(log.contains("Last Fetch Status: noFetchYet"));
  EXPECT_TRUE(log.contains("USER_REFRESH_INTERVAL_SECONDS = 300 (source: default, default: 300)"));
  EXPECT_TRUE(log.contains("ENABLE_DRIVE_AND_VAULT_FEATURE = true (source: default, default: true)"));
  EXPECT_TRUE(log.contains("DRIVE_SUPPORT_URL = https://support.ravik.com/drive (source: default, default: "
                           "https://support.ravik.com/drive)"));
  EXPECT_TRUE(log.contains("RAVIK_URL_SCHEME =  (source: default, default: )"));
  EXPECT_TRUE(log.contains(std::string(47, '-')));
  EXPECT_TRUE(log.contains(std::string(47, '=')));
  service.getData(RemoteConfigKey::driveSupportURL);
  EXPECT_TRUE(log.contains("GET DRIVE_SUPPORT_URL = <Data> (source: default)"));
}

namespace {
// A client whose completions answer with whatever the test queued.
struct ScriptedRemoteConfigClient : RemoteConfigClient {
  int status = 0;
  bool changed = false;
  std::exception_ptr error;
  void setMinimumFetchInterval(double) override {}
  double minimumFetchInterval() const override { return 0; }
  void setDefaults(const json&) override {}
  void fetch(FetchCompletion c) override { c(status, error); }
  void activate(ActivateCompletion c) override { c(changed, error); }
  void fetchAndActivate(FetchCompletion c) override { c(status, error); }
  RemoteConfigValue configValue(const std::string&) const override { return {}; }
};
}  // namespace

TEST(RemoteConfigBackendService, CompletionsRecordAndLogEachOutcome) {
  CapturedLog log;
  ManualClock clock;
  auto client = std::make_shared<ScriptedRemoteConfigClient>();
  auto backend = std::make_shared<RemoteConfigBackendService>(client, clock);
  const auto down = std::make_exception_ptr(DomainError("test", 1, {}, "server down"));

  struct FetchCase {
    int status;
    bool fails;
    RemoteConfigFetchStatus recorded;
    const char* message;
  } fetches[] = {
      {1, false, RemoteConfigFetchStatus::success, "Fetch succeeded with status: 1"},
      {3, false, RemoteConfigFetchStatus::throttled, "Fetch succeeded with status: 3"},
      {7, false, RemoteConfigFetchStatus::failure, "Fetch succeeded with status: 7"},
      {2, true, RemoteConfigFetchStatus::failure, "Fetch failed: server down"},
  };
  for (const auto& c : fetches) {
    clock.advance(1s);
    client->status = c.status;
    client->error = c.fails ? down : nullptr;
    if (c.fails) {
      EXPECT_THROW(backend->fetch(), DomainError);
    } else {
      backend->fetch();
    }
    EXPECT_EQ(backend->lastFetchStatus(), c.recorded) << c.status;
    EXPECT_EQ(backend->lastFetchTime(), clock.wallNow()) << c.status;  // every outcome is recorded
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }

  client->error = nullptr;
  client->changed = true;
  backend->activate();
  EXPECT_TRUE(log.contains("Activate succeeded, values changed: true"));
  client->error = down;
  EXPECT_THROW(backend->activate(), DomainError);
  EXPECT_TRUE(log.contains("Activate failed: server down"));
  EXPECT_EQ(backend->lastFetchStatus(), RemoteConfigFetchStatus::failure);  // activation records nothing

  clock.advance(1s);
  client->error = nullptr;
  client->status = 1;  // values fetched earlier
  EXPECT_FALSE(backend->fetchAndActivate());
  EXPECT_TRUE(log.contains("FetchAndActivate succeeded, new values: false"));
  EXPECT_EQ(backend->lastFetchStatus(), RemoteConfigFetchStatus::success);

  clock.advance(1s);
  client->status = 0;
  EXPECT_TRUE(backend->fetchAndActivate());
  EXPECT_TRUE(log.contains("FetchAndActivate succeeded, new values: true"));
  EXPECT_EQ(backend->lastFetchTime(), clock.wallNow());

  const auto latest = clock.wallNow();
  clock.advance(1s);
  client->status = 2;
  client->error = down;
  EXPECT_THROW(backend->fetchAndActivate(), DomainError);
  EXPECT_TRUE(log.contains("FetchAndActivate failed: server down"));
  EXPECT_EQ(backend->lastFetchStatus(), RemoteConfigFetchStatus::success);  // left in place
  EXPECT_EQ(backend->lastFetchTime(), latest);
}
