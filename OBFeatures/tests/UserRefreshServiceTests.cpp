#include <gtest/gtest.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBFeatures/Session/UserRefreshService.h"

namespace ob::features {
namespace {

struct RefreshWorld {
  RefreshWorld() {
    service = std::make_shared<UserRefreshService>(
        [this] {
          ++fetches;
          if (inFetch) inFetch();
          return result;
        },
        [this] { return online; }, clock, queue);
  }
  int ticksOver(std::chrono::seconds span, std::chrono::seconds step = std::chrono::seconds(1)) {
    const int before = fetches;
    for (auto t = std::chrono::seconds(0); t < span; t += step) {
      clock.advance(step);
      queue.drain();
    }
    return fetches - before;
  }
  ManualClock clock;
  ManualMainQueue queue;
  std::shared_ptr<UserRefreshService> service;
  FetchCurrentUserResult result{true, std::nullopt};
  bool online = true;
  int fetches = 0;
  std::function<void()> inFetch;
};

TEST(UserRefreshServiceTest, IntervalsFromArgumentProviderAndDefault) {
  struct Provider final : UserRefreshRemoteConfigProvider {
    bool isPeriodicRefreshEnabled() const override { return true; }
    bool isRefreshOnForegroundEnabled() const override { return false; }
    long long refreshIntervalSeconds() const override { return 120; }
  };
  RefreshWorld w;
  w.service->startPeriodicRefresh(60.0);
  EXPECT_EQ(w.ticksOver(std::chrono::seconds(59)), 0);  // no refresh at start
  EXPECT_EQ(w.ticksOver(std::chrono::seconds(120)), 2);  // at 60 and 120
  UserRefreshServiceConfig::setRemoteConfigProvider(std::make_shared<Provider>());
  w.service->startPeriodicRefresh();
  EXPECT_EQ(w.service->activeInterval(), 120);
  EXPECT_FALSE(UserRefreshServiceConfig::isRefreshOnForegroundEnabled());
  UserRefreshServiceConfig::setRemoteConfigProvider(nullptr);
  EXPECT_TRUE(UserRefreshServiceConfig::isPeriodicRefreshEnabled());
  EXPECT_TRUE(UserRefreshServiceConfig::isRefreshOnForegroundEnabled());
  w.service->startPeriodicRefresh();
  EXPECT_EQ(w.service->activeInterval(), 300);
  w.service->stopPeriodicRefresh();
  EXPECT_EQ(w.ticksOver(std::chrono::seconds(700), std::chrono::seconds(10)), 0);
}

// Mended: an interval outside 30–3600 s falls back to 300 s.
TEST(UserRefreshServiceTest, OutOfRangeIntervalsFallBackToTheDefault) {
  EXPECT_TRUE(UserRefreshServiceConfig::isValidRefreshInterval(30));
  EXPECT_TRUE(UserRefreshServiceConfig::isValidRefreshInterval(3600));
  EXPECT_FALSE(UserRefreshServiceConfig::isValidRefreshInterval(29.9));
  EXPECT_FALSE(UserRefreshServiceConfig::isValidRefreshInterval(3600.5));
  RefreshWorld w;
  for (double bad : {0.0, -5.0, 29.9, 3600.5}) {
    w.service->startPeriodicRefresh(bad);
    EXPECT_EQ(w.service->activeInterval(), 300) << bad;
  }
  EXPECT_EQ(w.ticksOver(std::chrono::seconds(300), std::chrono::seconds(10)), 1);
}

TEST(UserRefreshServiceTest, GuardsAndPublishedOutcome) {
  RefreshWorld w;
  w.online = false;
  w.service->refreshNow();
  EXPECT_EQ(w.fetches, 0);
  EXPECT_FALSE(w.service->lastRefreshTime.value().has_value());
  w.online = true;
  w.result = {false, std::nullopt};
  w.service->refreshNow();
  EXPECT_EQ(w.service->refreshError.value(), "Failed to refresh user profile: Unknown error");
  w.result = {true, std::nullopt};
  w.inFetch = [&] {
    w.inFetch = nullptr;
    w.service->refreshNow();  // overlapping: skipped
    EXPECT_TRUE(w.service->isRefreshing.value());
  };
  w.service->refreshNow();
  EXPECT_EQ(w.fetches, 2);
  EXPECT_FALSE(w.service->refreshError.value().has_value());
  EXPECT_EQ(w.service->lastRefreshTime.value(), w.clock.wallNow());
  EXPECT_FALSE(w.service->isRefreshing.value());
}

}  // namespace
}  // namespace ob::features
