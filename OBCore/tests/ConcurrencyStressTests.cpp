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
#include "OBCore/Logging/FileLogManager.h"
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

TEST(TaskPool, WorkQueuedBehindBlockedWorkersRuns) {
  runWithin("blocked workers, work queued behind them", [] {
    TaskPool pool(2);
    std::latch laterTasksRan(2);
    std::vector<std::future<void>> all;
    // Posted together: the first two block until the last two have run.
    for (int i = 0; i < 2; ++i) all.push_back(pool.submit([&] { laterTasksRan.wait(); }));
    for (int i = 0; i < 2; ++i) all.push_back(pool.submit([&] { laterTasksRan.count_down(); }));
    for (auto& f : all) f.get();
  });
}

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

// ---- Nothing is called after its removal returns

namespace {
// A callback that, once started, waits for the test; records whether it went on after its
// removal had returned.
struct InFlightCall {
  std::promise<void> started;
  std::promise<void> proceed;
  std::shared_future<void> go = proceed.get_future().share();
  std::atomic<bool> removed{false};
  std::atomic<bool> ranAfterRemoval{false};
  std::atomic<int> calls{0};

  void body() {
    if (calls.fetch_add(1) == 0) {
      started.set_value();
      go.wait();
    }
    if (removed) ranAfterRemoval = true;
  }
  // Removes on another thread while the call is in progress. A removal that does not wait
  // returns at once; one that waits is still blocked when the call is let go.
  void removeWhileRunning(std::function<void()> remove) {
    started.get_future().wait();
    auto done = std::async(std::launch::async, [&] {
      remove();
      removed = true;
    });
    done.wait_for(200ms);  // time for a faulty removal to return, not a synchronisation
    proceed.set_value();
    done.get();
  }
};
}  // namespace

TEST(Removal, TimerCancelAndDestructionWaitForARunningCallback) {
  runWithin("timer destroyed while its callback runs", [] {
    ManualClock clock;
    TaskPool pool(2);
    InFlightCall call;
    struct Owner {
      InFlightCall& call;
      Timer timer;
    };
    auto* owner = new Owner{call, Timer(clock, 1s, false, [&call] { call.body(); }, &pool)};
    clock.advance(1s);
    call.removeWhileRunning([&] { delete owner; });
    EXPECT_FALSE(call.ranAfterRemoval);
  });
}

TEST(Removal, ATimerMayCancelOrDestroyItselfFromItsCallback) {
  runWithin("timer destroyed from its own callback", [] {
    ManualClock clock;
    TaskPool pool(2);
    std::promise<void> done;
    Timer* timer = nullptr;
    timer = new Timer(clock, 1s, true, [&] {
      delete timer;
      done.set_value();
    }, &pool);
    clock.advance(1s);
    done.get_future().get();

    int fires = 0;
    Timer inlineTimer(clock, 1s, true, [&] {
      ++fires;
      inlineTimer.cancel();
    });
    clock.advance(5s);
    EXPECT_EQ(fires, 1);
  });
}

TEST(Removal, RemovedObserversAreNeverCalled) {
  runWithin("notification observers", [] {
    NotificationCenter center;
    // Removed by an earlier observer of the same post.
    Observation second;
    int secondCalls = 0;
    auto first = center.addObserver("n", [&](const Notification&) { second.reset(); });
    second = center.addObserver("n", [&](const Notification&) { ++secondCalls; });
    center.post("n");
    EXPECT_EQ(secondCalls, 0);
    first.reset();

    // Removed while its delivery waits in an executor.
    ManualMainQueue main;
    int queuedCalls = 0;
    auto queued = center.addObserver("q", [&](const Notification&) { ++queuedCalls; }, &main);
    center.post("q");
    queued.reset();
    main.drain();
    EXPECT_EQ(queuedCalls, 0);

    // Removed on another thread while it runs.
    InFlightCall call;
    auto running = center.addObserver("r", [&](const Notification&) { call.body(); });
    auto poster = std::async(std::launch::async, [&] { center.post("r"); });
    call.removeWhileRunning([&] { running.reset(); });
    poster.get();
    EXPECT_FALSE(call.ranAfterRemoval);
  });
}

TEST(Removal, RemovedSubscribersAreNeverCalled) {
  runWithin("observable subscribers", [] {
    Observable<int> value(0);
    Subscription second;
    std::vector<int> secondSaw;
    auto first = value.subscribe([&](const int& v) {
      if (v == 1) second.reset();
    });
    second = value.subscribe([&](const int& v) { secondSaw.push_back(v); });
    value.set(1);
    EXPECT_EQ(secondSaw, (std::vector<int>{0}));
    first.reset();

    ManualMainQueue main;
    int queuedCalls = 0;
    auto queued = value.subscribe([&](const int&) { ++queuedCalls; }, &main);
    value.set(2);
    queued.reset();
    main.drain();
    EXPECT_EQ(queuedCalls, 0);

    InFlightCall call;
    auto running = value.subscribe([&](const int& v) {
      if (v == 3) call.body();
    });
    auto writer = std::async(std::launch::async, [&] { value.set(3); });
    call.removeWhileRunning([&] { running.reset(); });
    writer.get();
    EXPECT_FALSE(call.ranAfterRemoval);
  });
}

// ---- Observable: every subscriber ends on the current value

TEST(Observable, ConcurrentWritersNeverLeaveASubscriberOnAnOlderValue) {
  runWithin("concurrent set", [] {
    Observable<int> value(0);
    std::promise<void> firstInside, secondDone;
    auto secondDoneF = secondDone.get_future().share();
    std::mutex lock;
    std::vector<int> seen;
    auto sub = value.subscribe([&](const int& v) {
      if (v == 1) {
        firstInside.set_value();
        secondDoneF.wait();  // the newer value is set while this delivery is under way
      }
      std::lock_guard g(lock);
      seen.push_back(v);
    });
    auto writer = std::async(std::launch::async, [&] { value.set(1); });
    firstInside.get_future().wait();
    value.set(2);
    secondDone.set_value();
    writer.get();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(value.value(), 2);
  });
}

TEST(Observable, AThrowingFirstDeliveryLeavesNothingSubscribed) {
  Observable<int> value(5);
  EXPECT_THROW((void)value.subscribe([](const int&) { throw std::runtime_error("refused"); }), std::runtime_error);
  EXPECT_EQ(value.subscriberCount(), 0u);
}

// ---- Exceptions are reported, never lost, never fatal

TEST(KitErrors, EscapedExceptionsAreLoggedAtErrorLevel) {
  CapturedLog log;
  runWithin("throwing callbacks", [&] {
    SystemClock clock;
    std::promise<void> after;
    clock.schedule(clock.now(), [] { throw std::runtime_error("clock callback failed"); });
    clock.schedule(clock.now(), [&] { after.set_value(); });
    after.get_future().get();  // the clock thread survived the first callback

    TaskPool pool(2);
    pool.post([] { throw std::runtime_error("posted task failed"); });
    ManualClock manual;
    Timer timer(manual, 1s, false, [] { throw std::runtime_error("timer callback failed"); }, &pool);
    manual.advance(1s);
    SerialQueue queue(&pool);
    queue.post([] { throw std::runtime_error("queued task failed"); });
    queue.waitIdle();
    pool.waitIdle();
    // A task submitted for a future still delivers its exception to the caller.
    EXPECT_THROW(pool.submit([]() -> int { throw std::logic_error("to the caller"); }).get(), std::logic_error);
  });
  for (const char* what : {"clock callback failed", "posted task failed", "timer callback failed", "queued task failed"})
    EXPECT_TRUE(log.contains(what)) << what;
  EXPECT_FALSE(log.contains("to the caller"));
}

TEST(KitErrors, ARoundFinishesBeforeTheFirstExceptionIsReported) {
  std::vector<std::string> ran;
  auto boom = [](const char* what) { return [what](auto&&...) { throw std::runtime_error(what); }; };

  ManualClock clock;
  clock.scheduleAfter(1s, boom("first"));
  clock.scheduleAfter(2s, [&] { ran.push_back("later timer"); });
  try {
    clock.advance(3s);
    ADD_FAILURE() << "advance swallowed the exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(clock.now().time_since_epoch(), std::chrono::duration_cast<Clock::Duration>(3s));

  NotificationCenter center;
  auto a = center.addObserver("n", boom("observer"));
  auto b = center.addObserver("n", [&](const Notification&) { ran.push_back("later observer"); });
  EXPECT_THROW(center.post("n"), std::runtime_error);

  Observable<int> value(0);
  auto s1 = value.subscribe([&](const int& v) {
    if (v == 1) throw std::runtime_error("subscriber");
  });
  auto s2 = value.subscribe([&](const int& v) {
    if (v == 1) ran.push_back("later subscriber");
  });
  EXPECT_THROW(value.set(1), std::runtime_error);

  ManualMainQueue main;
  main.post(boom("task"));
  main.post([&] { ran.push_back("later task"); });
  EXPECT_THROW(main.drain(), std::runtime_error);
  EXPECT_EQ(main.pending(), 0u);

  EXPECT_EQ(ran, (std::vector<std::string>{"later timer", "later observer", "later subscriber", "later task"}));
}

// ---- Shutdown

TEST(Shutdown, APoolMayBeDestroyedFromItsOwnTask) {
  runWithin("pool destroyed from its worker", [] {
    auto* pool = new TaskPool(2);
    std::promise<void> destroyed;
    pool->post([&] {
      delete pool;
      destroyed.set_value();
    });
    destroyed.get_future().get();
  });
}

TEST(Shutdown, AStoppedPoolRefusesWork) {
  runWithin("posting to a stopping pool", [] {
    auto pool = std::make_unique<TaskPool>(1);
    TaskPool* raw = pool.get();
    std::promise<void> go;
    raw->post([f = go.get_future().share()] { f.wait(); });  // keeps the destructor waiting
    auto destroyer = std::async(std::launch::async, [&] { pool.reset(); });
    // Until the destructor starts, probes are taken (and run by a grown worker); from then on
    // they are refused and their futures broken.
    for (;;) {
      auto probe = raw->submit([] { return 1; });
      if (probe.wait_for(0s) == std::future_status::ready) {
        try {
          probe.get();
        } catch (const std::future_error&) {
          break;
        }
      }
      std::this_thread::yield();
    }
    go.set_value();
    destroyer.get();
  });
}

TEST(Shutdown, ExitIsCleanWhileThreadsKeepPostingLoggingAndFiringTimers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runWithin("exit under load", [] {
    EXPECT_EXIT(
        {
          TempFolder tmp;
          Log().setEnableLogger(true);
          FileLogManager::shared().setupLogsDirectory(tmp.path() / "Logs");
          Timer ticking(SystemClock::shared(), 1ms, true, [] { OB_LOG_INFO(AppLogCategory::general, "tick"); });
          for (int i = 0; i < 3; ++i)
            std::thread([] {
              for (;;) {
                TaskPool::shared().post([] { OB_LOG_DEBUG(AppLogCategory::general, "busy"); });
                OB_LOG_INFO(AppLogCategory::general, "still logging");
              }
            }).detach();
          // A shared-pool task ends the process while all of that goes on.
          TaskPool::shared().post([] { std::exit(0); });
          for (;;) std::this_thread::sleep_for(1h);
        },
        ::testing::ExitedWithCode(0), "");
  });
}

TEST(Shutdown, FlushWaitsOnlyForWhatWasQueuedWhenCalled) {
  runWithin("flush under continuous logging", [] {
    TempFolder tmp;
    ManualClock clock;
    FileLogManager manager(clock, "app");
    manager.setupLogsDirectory(tmp.path());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) manager.writeToFile("busy", LogLevel::info);
    });
    for (int i = 0; i < 20; ++i) manager.flush();
    stop = true;
    writer.join();
  });
}

// ---- Misuse that could only hang fails loudly

TEST(Misuse, SyncCycleBetweenQueuesThrows) {
  runWithin("sync cycle", [] {
    SerialQueue a, b;
    EXPECT_THROW(a.sync([&] { return b.sync([&] { return a.sync([] { return 1; }); }); }), std::logic_error);
    EXPECT_EQ(a.sync([&] { return b.sync([] { return 2; }); }), 2);  // no cycle: fine
  });
}

TEST(Misuse, WaitingForIdleFromInsideATaskThrows) {
  runWithin("waitIdle from a task", [] {
    TaskPool pool(2);
    EXPECT_THROW(pool.submit([&] { pool.waitIdle(); }).get(), std::logic_error);
    SerialQueue queue(&pool);
    EXPECT_THROW(queue.sync([&] { queue.waitIdle(); }), std::logic_error);
  });
}

TEST(Misuse, AQueueDestroyedFromItsOwnTaskAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runWithin("queue destroyed from its task", [] {
    EXPECT_DEATH(
        {
          auto* queue = new SerialQueue();
          queue->post([queue] { delete queue; });
          for (;;) std::this_thread::sleep_for(1h);
        },
        "destroyed from one of its own tasks");
  });
}

// ---- ManualClock: test time only moves forward

TEST(ManualClockTime, NestedAdvanceNeverMovesTimeBack) {
  ManualClock clock;
  clock.scheduleAfter(1s, [&] { clock.advance(10s); });
  clock.advance(5s);
  EXPECT_EQ(clock.now().time_since_epoch(), std::chrono::duration_cast<Clock::Duration>(11s));
}

TEST(ManualClockTime, SleepingOnTheAdvancingThreadIsRefused) {
  runWithin("sleep inside advance", [] {
    ManualClock clock;
    bool later = false;
    clock.scheduleAfter(1s, [&] { clock.sleepFor(1s); });
    clock.scheduleAfter(2s, [&] { later = true; });
    EXPECT_THROW(clock.advance(2s), std::logic_error);
    EXPECT_TRUE(later);
    // withRetry keeps its promise not to throw: the refusal becomes its error.
    clock.scheduleAfter(1s, [&] {
      auto r = RetryUtility::withRetry(RetryConfiguration{2, 1.0, 2.0, 10.0, true, 0.0}, nullptr, nullptr,
                                       []() -> int { throw std::runtime_error("down"); }, clock);
      EXPECT_FALSE(r.isSuccess());
    });
    clock.advance(1s);
  });
}

// ---- Repeating timers

TEST(RepeatingTimer, MissedTicksAreSkippedNotReplayed) {
  ManualClock clock;
  ManualMainQueue main;
  int fires = 0;
  Timer timer(clock, 1ms, true, [&] { ++fires; }, &main);
  clock.advance(30ms);  // nothing drains the queue meanwhile
  EXPECT_EQ(main.drain(), 1u);
  EXPECT_EQ(fires, 1);
  clock.advance(1ms);
  main.drain();
  EXPECT_EQ(fires, 2);
}

TEST(RepeatingTimer, ASlowCallbackDoesNotHoldUpOtherTimers) {
  runWithin("slow timer callback", [] {
    std::promise<void> otherFired;
    auto otherF = otherFired.get_future().share();
    Timer slow(SystemClock::shared(), 1ms, false, [&] { otherF.wait(); });
    Timer other(SystemClock::shared(), 2ms, false, [&] { otherFired.set_value(); });
    otherF.wait();
  });
}
