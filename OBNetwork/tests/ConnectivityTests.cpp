// The connectivity monitor over a manual path monitor, and the probe against the fake service.
#include <gtest/gtest.h>

#include "OBNetwork/Connectivity/OBNetworkConnectivity.h"
#include "OBNetwork/tests/NetworkTestSupport.h"
#include "Platform/Bundle/BundleInfo.h"

namespace ob::network::test {
namespace {

using platform::InterfaceType;
using platform::NetworkPath;
using S = OBNetworkConnectivityStatus;

TEST(Connectivity, StatusFromPath) {
  const NetworkPath::Status ok = NetworkPath::Status::satisfied;
  struct Row {
    NetworkPath path;
    S expected;
  };
  const std::vector<Row> rows = {
      {{NetworkPath::Status::unsatisfied, {InterfaceType::wifi}}, S::notReachable},
      {{NetworkPath::Status::requiresConnection, {}}, S::notReachable},
      {{ok, {InterfaceType::wiredEthernet, InterfaceType::wifi}}, S::reachableViaWiFi},
      {{ok, {InterfaceType::cellular, InterfaceType::wiredEthernet}}, S::reachableViaCellular},
      {{ok, {InterfaceType::wiredEthernet}}, S::reachableViaEthernet},
      {{ok, {InterfaceType::loopback}}, S::reachableViaWiFi},
      {{ok, {InterfaceType::other}}, S::reachableViaWiFi},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(OBNetworkConnectivity::statusFromPath(rows[i].path), rows[i].expected) << i;
}

TEST(Connectivity, StatusTexts) {
  std::vector<std::string> raw;
  for (S s : allConnectivityStatuses()) raw.push_back(rawValue(s));
  EXPECT_EQ(raw, (std::vector<std::string>{"wifi", "cellular", "ethernet", "none", "unknown"}));
  EXPECT_EQ(connectivityStatusFromRaw("ethernet"), S::reachableViaEthernet);
  EXPECT_FALSE(connectivityStatusFromRaw("lte"));
  EXPECT_EQ(description(S::notReachable), "No Internet Connection");
  EXPECT_EQ(icon(S::reachableViaEthernet), "🔌");
  EXPECT_EQ(std::get<2>(OBNetworkConnectivity::getNoInternetErrorMessage()), "Try Again");
  EXPECT_EQ(OBNetworkConnectivity::getTroubleshootingSuggestions().size(), 6u);
}

TEST(Connectivity, ChangesReachTheCallbackOnceOnTheMainQueue) {
  ManualMainQueue main;
  auto monitor = std::make_unique<platform::ManualPathMonitor>();
  auto* manual = monitor.get();
  OBNetworkConnectivity connectivity(std::move(monitor), main, "");
  EXPECT_EQ(connectivity.currentStatus(), S::unknown);
  EXPECT_FALSE(connectivity.isReachable());
  EXPECT_EQ(connectivity.createUIError().title, "No Internet Connection");
  EXPECT_EQ(connectivity.createConnectivityError().kind(), OBNetworkError::Kind::noInternetConnection);

  std::vector<S> heard;
  bool onMain = true;
  connectivity.setOnStatusChange([&](S s) {
    onMain = onMain && main.isMainThread();
    heard.push_back(s);
  });
  connectivity.startMonitoring();
  manual->send({NetworkPath::Status::satisfied, {InterfaceType::wiredEthernet}});
  manual->send({NetworkPath::Status::satisfied, {InterfaceType::wiredEthernet}});
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(connectivity.currentStatus(), S::reachableViaEthernet);
  main.drain();
  manual->send({NetworkPath::Status::unsatisfied, {}});
  main.drain();
  EXPECT_EQ(heard, (std::vector<S>{S::reachableViaEthernet, S::notReachable}));
  EXPECT_TRUE(onMain);
  manual->send({NetworkPath::Status::satisfied, {InterfaceType::wifi}});
  EXPECT_EQ(connectivity.createUIError().title, "Connection Timeout");
  EXPECT_EQ(connectivity.createConnectivityError().kind(), OBNetworkError::Kind::timeout);
  connectivity.stopMonitoring();
  EXPECT_FALSE(manual->isStarted());
}

TEST(Connectivity, TheProbeCountsOnlyA200FromTheConfiguredService) {
  ob::test::FakeService fake;
  fake.start();
  fake.respond("/ok", ob::test::FakeResponse::empty(200));
  fake.respond("/nocontent", ob::test::FakeResponse::empty(204));
  fake.respond("/moved", ob::test::FakeResponse{301, {{"Location", "/ok"}}, "", {}});
  EXPECT_TRUE(OBNetworkConnectivity::probe(fake.url("/ok")));
  EXPECT_FALSE(OBNetworkConnectivity::probe(fake.url("/nocontent")));
  EXPECT_FALSE(OBNetworkConnectivity::probe(fake.url("/moved")));
  EXPECT_FALSE(OBNetworkConnectivity::probe(""));
  EXPECT_FALSE(OBNetworkConnectivity::probe("http://example.com/"));
  auto sent = fake.requests("/ok").front();
  EXPECT_EQ(sent.method, "HEAD");
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_FALSE(sent.header("X-Device-Info"));

  ManualMainQueue main;
  OBNetworkConnectivity connectivity(std::make_unique<platform::ManualPathMonitor>(), main, fake.url("/ok"));
  std::optional<bool> answer;
  connectivity.testConnectivity([&](bool ok) { answer = ok; });
  EXPECT_TRUE(eventually([&] {
    main.drain();
    return answer.has_value();
  }));
  EXPECT_EQ(answer, true);
  std::string refused = fake.url("/ok");
  fake.stopListening();
  EXPECT_FALSE(OBNetworkConnectivity::probe(refused));
}

TEST(Connectivity, TheProbeURLComesFromTheBundle) {
  platform::BundleInfo::setMain(std::make_shared<platform::BundleInfo>(
      nlohmann::json{{"BFF_BASE_URL", "https://api.example"}}, "", std::make_shared<platform::MapEnvironment>()));
  EXPECT_EQ(OBNetworkConnectivity::configuredProbeURL(), "https://api.example");
  platform::BundleInfo::setMain(std::make_shared<platform::BundleInfo>(
      nlohmann::json{{"BFF_BASE_URL", "https://api.example"}, {"CONNECTIVITY_PROBE_URL", "https://probe.example/health"}},
      "", std::make_shared<platform::MapEnvironment>()));
  EXPECT_EQ(OBNetworkConnectivity::configuredProbeURL(), "https://probe.example/health");
  platform::BundleInfo::setMain(nullptr);
}

}  // namespace
}  // namespace ob::network::test
