#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OBCore/Concurrency/Cancellation.h"
#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBCore/Concurrency/SerialQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Concurrency/Timer.h"

using namespace ob;
using namespace std::chrono_literals;

TEST(TaskPool, SubmitCarriesResultsAndExceptions) {
  TaskPool pool(2);
  auto ok = pool.submit([] { return 42; });
  auto bad = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(ok.get(), 42);
  EXPECT_THROW(bad.get(), std::runtime_error);
}

TEST(SerialQueue, RunsInOrderOneAtATimeAndSyncIsReentrant) {
  TaskPool pool(4);
  SerialQueue q(&pool);
  std::vector<int> seen;  // touched only on the queue
  std::atomic<int> running{0}, overlap{0};
  for (int i = 0; i < 200; ++i)
    q.post([&, i] {
      if (running.fetch_add(1) != 0) overlap++;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  const auto size = q.sync([&] { return q.sync([&] { return seen.size(); }); });
  EXPECT_EQ(size, 200u);
  EXPECT_EQ(overlap.load(), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_THROW(q.sync([]() -> int { throw std::logic_error("x"); }), std::logic_error);
}

TEST(ManualMainQueue, DrainRunsNestedPostsOnTheDrainingThread) {
  ManualMainQueue main;
  std::vector<int> order;
  main.post([&] {
    order.push_back(1);
    EXPECT_TRUE(main.isMainThread());
    main.post([&] { order.push_back(3); });
  });
  main.post([&] { order.push_back(2); });
  EXPECT_EQ(main.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(main.pending(), 0u);
}

TEST(ManualClock, AdvanceFiresTimersInOrderAndWakesSleepers) {
  ManualClock clock;
  std::vector<std::string> fired;
  clock.scheduleAfter(2s, [&] { fired.push_back("b"); });
  clock.scheduleAfter(1s, [&] { fired.push_back("a"); });
  const auto id = clock.scheduleAfter(3s, [&] { fired.push_back("never"); });
  EXPECT_TRUE(clock.cancel(id));
  clock.advance(1500ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
  clock.advance(10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));

  bool slept = false;
  std::thread sleeper([&] { slept = clock.sleepFor(5s); });
  clock.waitForSleepers(1);
  clock.advance(4s);
  EXPECT_EQ(clock.sleepers(), 1);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(slept);
}

TEST(ManualClock, StopTokenEndsSleepEarly) {
  ManualClock clock;
  std::stop_source stop;
  bool slept = true;
  std::thread sleeper([&] { slept = clock.sleepFor(1h, stop.get_token()); });
  clock.waitForSleepers(1);
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(slept);
  EXPECT_THROW(checkCancellation(stop.get_token()), CancellationError);
}

TEST(Timer, RepeatsUntilCancelledAndClampsIntervals) {
  ManualClock clock;
  int fires = 0;
  {
    Timer t(clock, 10s, true, [&] { ++fires; });
    clock.advance(35s);
    EXPECT_EQ(fires, 3);
    t.cancel();
    clock.advance(60s);
    EXPECT_EQ(fires, 3);
  }
  Timer zero(clock, 0s, false, [&] { ++fires; });
  EXPECT_EQ(zero.interval(), Timer::kMinimumInterval);
  clock.advance(1ms);
  EXPECT_EQ(fires, 4);
  EXPECT_FALSE(zero.isActive());

  EXPECT_EQ(pollingInterval(0), 1s);
  EXPECT_EQ(pollingInterval(-3), 1s);
  EXPECT_EQ(pollingInterval(42), 42s);
}

TEST(Timer, DestroyedTimerNeverFiresAndExecutorReceivesFires) {
  ManualClock clock;
  ManualMainQueue main;
  int fires = 0;
  { Timer t(clock, 1s, false, [&] { ++fires; }); }
  clock.advance(2s);
  EXPECT_EQ(fires, 0);
  Timer t(clock, 1s, false, [&] { ++fires; }, &main);
  clock.advance(1s);
  EXPECT_EQ(fires, 0);
  main.drain();
  EXPECT_EQ(fires, 1);
}

TEST(NotificationCenter, DeliversByNameWithPayloadUntilTokenIsGone) {
  NotificationCenter center;
  std::vector<std::string> got;
  auto obs = center.addObserver("VaultAutoLocked", [&](const Notification& n) {
    const auto* vault = n.payloadAs<std::string>();
    got.push_back(vault ? *vault : "?");
  });
  auto other = center.addObserver("sessionExpired", [&](const Notification&) { got.push_back("expired"); });
  center.post("VaultAutoLocked", std::string("v1"));
  center.post("unrelated");
  obs.reset();
  center.post("VaultAutoLocked", std::string("v2"));
  center.post("sessionExpired");
  EXPECT_EQ(got, (std::vector<std::string>{"v1", "expired"}));
  EXPECT_EQ(center.observerCount("VaultAutoLocked"), 0u);
}

TEST(Observable, SubscribersGetCurrentThenEveryNewValue) {
  Observable<int> value(1);
  std::vector<int> seen;
  {
    auto sub = value.subscribe([&](const int& v) { seen.push_back(v); });
    value.set(2);
    value.set(3);
    EXPECT_EQ(value.subscriberCount(), 1u);
  }
  value.set(4);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(value.value(), 4);
}
