#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

#include "OBCore/Analytics/AnalyticsBackendService.h"
#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/tests/TestSupport.h"
#include "Platform/Files/FileUtilities.h"

using namespace ob;
using nlohmann::json;

namespace {
struct AnalyticsFixture : ::testing::Test {
  TempFolder tmp;
  std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();
  std::shared_ptr<AnalyticsBackendService> backend = std::make_shared<AnalyticsBackendService>(client, tmp.path());
  AnalyticsFixture() {
    AppEnvironment::configure(AppEnvironment::production, false);
    std::ofstream(tmp.path() / "AnalyticsService-Info-Production.json") << "{}";
  }
  ~AnalyticsFixture() override { AppEnvironment::configure(AppEnvironment::dev, false); }
};
}  // namespace

TEST_F(AnalyticsFixture, EventParametersCarryDeviceAndEnvironment) {
  backend->setDeviceMetadata({{"av", "2.1"}, {"p", "macOS"}});
  backend->logEvent("vault_created", std::nullopt);
  backend->logEvent("panic", json{{"environment", "mine"}, {"count", 2}});
  backend->logScreenView("Dashboard", std::nullopt);
  const auto events = client->calls("logEvent");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].arguments["parameters"],
            (json{{"device_av", "2.1"}, {"device_p", "macOS"}, {"environment", "Production"}}));
  EXPECT_EQ(events[1].arguments["parameters"]["environment"], "mine");
  EXPECT_EQ(events[1].arguments["parameters"]["count"], 2);
  EXPECT_EQ(events[2].arguments["name"], "screen_view");
  EXPECT_EQ(events[2].arguments["parameters"]["screen_class"], "Dashboard");
}

TEST_F(AnalyticsFixture, ConfigureAllOnceWithPropertiesAndCrashKeys) {
  backend->setDeviceMetadata({{"p", "macOS"}, {"av", "1.0"}, {"ov", "12.0.0"}});
  EXPECT_FALSE(backend->isBackendConfigured());
  backend->configureAll();
  backend->configureAll();  // already configured: nothing more
  EXPECT_TRUE(backend->isBackendConfigured());
  EXPECT_EQ(client->calls("configure").size(), 1u);
  const auto props = client->calls("setUserProperty");
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[3].arguments, (json{{"name", "device_model"}, {"value", nullptr}}));  // no "m": cleared
  EXPECT_EQ(client->calls("setCrashCollectionEnabled")[0].arguments, true);
  const auto keys = client->calls("setCustomValue");
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys.back().arguments, (json{{"key", "environment"}, {"value", "Production"}}));
}

TEST_F(AnalyticsFixture, DebugBuildsCollectNoCrashReportsAndMissingConfigLeavesItUnconfigured) {
  AppEnvironment::configure(AppEnvironment::production, true);
  backend->setDeviceMetadata({{"p", "macOS"}});
  backend->configureAll();
  EXPECT_EQ(client->calls("setCrashCollectionEnabled")[0].arguments, false);
  EXPECT_TRUE(client->calls("setCustomValue").empty());
  EXPECT_EQ(client->calls("setAnalyticsCollectionEnabled")[0].arguments, true);

  AppEnvironment::configure(AppEnvironment::staging, false);  // no Staging file
  auto other = std::make_shared<AnalyticsBackendService>(client, tmp.path());
  other->configureAll();
  EXPECT_FALSE(other->isBackendConfigured());
  other->logEvent("still_sent", std::nullopt);
  EXPECT_EQ(client->calls("logEvent").back().arguments["name"], "still_sent");
}

TEST_F(AnalyticsFixture, FacadeForwardsWithAbsentOptionals) {
  AnalyticsService facade(backend);
  facade.logEvent("opened");
  facade.logScreenView("Settings");
  facade.logError(DomainError("NSURLErrorDomain", -1001));
  facade.setUserID(std::nullopt);
  facade.setCustomValue(nullptr, "k");
  EXPECT_EQ(client->calls("logEvent")[0].arguments["name"], "opened");
  EXPECT_EQ(client->calls("logEvent")[1].arguments["parameters"]["screen_class"], "Settings");
  EXPECT_EQ(client->calls("recordError")[0].arguments["userInfo"]["code"], -1001);
  EXPECT_EQ(client->calls("setUserID")[0].arguments, nullptr);
  EXPECT_EQ(client->calls("crashSetUserID")[0].arguments, nullptr);
  EXPECT_EQ(client->calls("setCustomValue")[0].arguments["value"], nullptr);
  // Metadata and the configured flag always belong to the shared back end.
  facade.setDeviceMetadata({{"p", "x"}});
  EXPECT_EQ(AnalyticsBackendService::shared().deviceMetadata().at("p"), "x");
  EXPECT_TRUE(backend->deviceMetadata().empty());
  EXPECT_FALSE(facade.isConfigured());
}

TEST_F(AnalyticsFixture, LocalClientWritesPrivateJsonLinesOnlyOnceConfigured) {
  LocalAnalyticsClient local;
  local.logEvent("before", json::object());
  const auto out = tmp.path() / "Analytics" / "events.jsonl";
  local.configure(json{{"outputFile", out.string()}});
  local.logEvent("after", json{{"a", 1}});
  local.setCrashCollectionEnabled(false);
  local.crashLog("not kept");
  local.setCrashCollectionEnabled(true);
  local.crashLog("kept");
  const auto text = platform::readWholeFile(out).value_or("");
  EXPECT_EQ(text, "{\"name\":\"after\",\"parameters\":{\"a\":1},\"type\":\"event\"}\n{\"line\":\"kept\",\"type\":\"crashLog\"}\n");
  struct stat st {};
  ::stat(out.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AnalyticsFixture, ConfigurationMessages) {
  CapturedLog log;
  AppEnvironment::configure(AppEnvironment::staging, false);  // no Staging file
  backend->configureAll();
  EXPECT_TRUE(log.contains("[Analytics] Could not find AnalyticsService-Info-Staging.json in app bundle"));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().rfind("\u274C [General] ", 0), 0u) << log.lines.back();
  EXPECT_TRUE(log.lines.back().ends_with("config for: Staging")) << log.lines.back();

  AppEnvironment::configure(AppEnvironment::production, false);
  backend->configureAll();
  EXPECT_TRUE(log.contains("[Analytics] Analytics enabled for Production"));
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.ends_with(" enabled for Production"); }),
            2);  // analytics, then crash reports
  EXPECT_TRUE(log.contains("Using config: " + (tmp.path() / "AnalyticsService-Info-Production.json").string()));
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.ends_with("configured for: Production"); }));
  const auto before = log.lines.size();
  backend->configureAll();
  ASSERT_EQ(log.lines.size(), before + 1);  // one line, nothing else happens
  EXPECT_EQ(log.lines.back().rfind("\u2139\uFE0F [General] ", 0), 0u) << log.lines.back();

  AppEnvironment::configure(AppEnvironment::sandbox, true);
  backend->configure();
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.ends_with(" disabled for Sandbox"); }));
}
