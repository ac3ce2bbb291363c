// Small keep-alive GETs to the loopback fake service: through OBNetwork (blocking form, with
// the context headers, validation, decoding and response processing) next to a raw libcurl
// easy handle that reuses its connection. The per-request figures are what to compare.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>

#include "OBCore/Analytics/AnalyticsService.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Device/OBDevice.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "tests/support/FakeService.h"

namespace {

using namespace ob;
using namespace ob::network;

class SilentAnalytics final : public AnalyticsAndCrashReportingServiceProtocol {
 public:
  void configure() override {}
  void setAnalyticsCollectionEnabled(bool) override {}
  void logEvent(const AnalyticsEvent&) override {}
  void logEvent(const std::string&, const std::optional<nlohmann::json>&) override {}
  void logScreenView(const std::string&, const std::optional<std::string>&) override {}
  void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
  void setUserID(const std::optional<std::string>&) override {}
  void setCrashReportCollectionEnabled(bool) override {}
  void logError(const std::exception&, const std::optional<nlohmann::json>&) override {}
  void log(const std::string&) override {}
  void setCustomValue(const nlohmann::json&, const std::string&) override {}
  void configureAll() override {}
  bool isBackendConfigured() const override { return false; }
  void setDeviceMetadata(const DeviceMetadata&) override {}
};

struct World {
  World() {
    fake.start();
    fake.respond("/small", ob::test::FakeResponse::json(200, {{"ok", true}}));
  }
  ~World() { std::filesystem::remove_all(folder); }
  ob::test::FakeService fake;
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ob-net-bench-" + std::to_string(::getpid()));
  std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(folder / "defaults.json");
  OBDeviceMock device{std::string("DEVICE"), "Model", "12.0.0", "host"};
  OBDeviceInfo deviceInfo{defaults, device};
  OBNetworkContext context{defaults, deviceInfo, std::string("api/v1")};
  SilentAnalytics analytics;
  NetworkAnalyticsLogger analyticsLogger{analytics, [] { return std::optional<std::string>(); }};
  ManualMainQueue mainQueue;
};

World& world() {
  static World* w = new World();
  return *w;
}

void BM_OBNetworkGet(benchmark::State& state) {
  auto& w = world();
  NetworkDependencies deps;
  deps.mainQueue = &w.mainQueue;
  deps.context = &w.context;
  deps.analytics = &w.analyticsLogger;
  OBNetwork net(std::shared_ptr<RequestInterceptor>(), std::nullopt, deps);
  std::string url = w.fake.url("/small");
  for (auto _ : state) {
    auto r = net.get<nlohmann::json>(url);
    if (!r.isSuccess()) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OBNetworkGet)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_RawCurlGet(benchmark::State& state) {
  auto& w = world();
  std::string url = w.fake.url("/small");
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_RawCurlGet)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
