// Adversarial scenarios for the concurrency kit: blocking tasks, removal while delivering,
// exceptions at the kit's boundary, shutdown and test time. Each would hang, abort or use
// freed memory on a faulty kit; runWithin turns a hang into a failure.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBCore/Concurrency/SerialQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Concurrency/Timer.h"
#include "OBCore/Retry/RetryUtility.h"
#include "OBCore/tests/ScenarioSupport.h"
#include "OBCore/tests/TestSupport.h"

using namespace ob;
using namespace std::chrono_literals;

// ---- A blocked worker never starves the pool

class PoolOfN : public ::testing::TestWithParam<unsigned> {};

TEST_P(PoolOfN, EveryWorkerWaitingOnANestedTaskStillCompletes) {
  runWithin("nested waits", [&] {
    const unsigned n = GetParam();
    TaskPool pool(n);
    std::latch allBlocked(n);
    std::vector<std::future<int>> outer;
    for (unsigned i = 0; i < n; ++i)
      outer.push_back(pool.submit([&pool, &allBlocked, i] {
        allBlocked.count_down();
        allBlocked.wait();  // every base worker is inside a task before any nests
        return pool.submit([i] { return static_cast<int>(i); }).get();
      }));
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(outer[i].get(), static_cast<int>(i));
    EXPECT_GT(pool.liveThreadCount(), n);
    EXPECT_EQ(pool.threadCount(), n);
  });
}

INSTANTIATE_TEST_SUITE_P(TaskPool, PoolOfN, ::testing::Values(2u, 8u));

TEST(TaskPool, SerialQueueSyncFromEveryWorkerCompletes) {
  runWithin("sync from pool tasks", [] {
    TaskPool pool(2);
    SerialQueue queue(&pool);
    std::latch allBlocked(2);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 2; ++i)
      results.push_back(pool.submit([&, i] {
        allBlocked.count_down();
        allBlocked.wait();
        return queue.sync([i] { return i * 10; });
      }));
    EXPECT_EQ(results[0].get(), 0);
    EXPECT_EQ(results[1].get(), 10);
  });
}

TEST(TaskPool, RetryBackOffsOnEveryWorkerLeaveRoomForOtherWork) {
  runWithin("eight back-offs", [] {
    ManualClock clock;
    TaskPool pool(8);
    std::vector<std::future<RetryResultModel<int>>> retries;
    for (int i = 0; i < 8; ++i)
      retries.push_back(pool.submit([&clock] {
        int attempt = 0;
        return RetryUtility::withRetry(
            RetryConfiguration{2, 1.0, 2.0, 10.0, true, 0.0}, nullptr, nullptr,
            [&]() -> int {
              if (++attempt == 1) throw std::runtime_error("transient");
              return attempt;
            },
            clock);
      }));
    clock.waitForSleepers(8);
    // Every base worker sleeps in a back-off; other work must still run.
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
    clock.advance(1s);
    for (auto& r : retries) EXPECT_EQ(r.get().value, 2);
  });
}

// ---- A finished task's captures are destroyed before the kit re-takes its lock

namespace {
// Runs `fn` when the last copy of the capture goes: a capture whose destructor calls back
// into the kit that held the task.
struct OnDestroy {
  explicit OnDestroy(std::function<void()> f) : fn(std::move(f)) {}
  OnDestroy(const OnDestroy&) = delete;
  ~OnDestroy() { fn(); }
  std::function<void()> fn;
};
std::shared_ptr<OnDestroy> onDestroy(std::function<void()> fn) { return std::make_shared<OnDestroy>(std::move(fn)); }
}  // namespace

TEST(KitLocks, CaptureDestructorsMayCallBackIntoTheKit) {
  runWithin("pool task capture posts", [] {
    TaskPool pool(2);
    std::promise<void> reposted;
    pool.post([c = onDestroy([&] { pool.post([&] { reposted.set_value(); }); })] {});
    reposted.get_future().get();
  });
  runWithin("serial queue task capture posts", [] {
    SerialQueue queue;
    std::promise<void> reposted;
    queue.post([c = onDestroy([&] { queue.post([&] { reposted.set_value(); }); })] {});
    reposted.get_future().get();
    queue.waitIdle();
  });
  runWithin("system clock callback capture reschedules", [] {
    SystemClock clock;
    std::promise<void> rescheduled;
    clock.schedule(clock.now(), [c = onDestroy([&] {
                                   clock.cancel(clock.schedule(clock.now() + 1h, [] {}));
                                   rescheduled.set_value();
                                 })] {});
    rescheduled.get_future().get();
  });
  runWithin("manual clock callback capture reschedules", [] {
    ManualClock clock;
    int fired = 0;
    clock.scheduleAfter(1s, [&fired, c = onDestroy([&] { clock.scheduleAfter(1s, [&] { ++fired; }); })] { ++fired; });
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
    clock.advance(1s);
    EXPECT_EQ(fired, 2);
  });
}
