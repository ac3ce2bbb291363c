#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OBCore/Concurrency/BootTimeClock.h"

using namespace ob;
using namespace std::chrono_literals;

namespace {

Clock::Duration monotonicNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

// Boot time is monotonic time plus every suspend: never behind it, never moving back.
TEST(BootTimeClock, CountsFromBootAndNeverFallsBehindMonotonicTime) {
  BootTimeClock clock;
  const auto mono = monotonicNow();
  const auto first = clock.now();
  EXPECT_GE(first.time_since_epoch(), mono);
  EXPECT_LE(first, clock.now());
}

// Timers fire in deadline order on the clock's thread, a throwing callback does not stop the
// ones after it, and a cancelled timer never fires.
TEST(BootTimeClock, FiresDueTimersInOrderAndForgetsCancelledOnes) {
  BootTimeClock clock;
  std::mutex lock;
  std::vector<int> fired;
  std::promise<void> done;
  const auto now = clock.now();
  auto record = [&](int n) {
    std::lock_guard g(lock);
    fired.push_back(n);
  };
  const auto never = clock.schedule(now + 1h, [&] { record(99); });
  clock.schedule(now - 1ms, [&] { record(2); });
  clock.schedule(now - 2ms, [&] { record(1); });
  clock.schedule(now - 1us, [] { throw std::runtime_error("callback failure"); });
  clock.schedule(now + 2ms, [&] {
    record(3);
    done.set_value();
  });
  EXPECT_TRUE(clock.cancel(never));
  EXPECT_FALSE(clock.cancel(never));
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard g(lock);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

TEST(BootTimeClock, SleepEndsAtItsDeadlineOrWhenStopped) {
  BootTimeClock clock;
  EXPECT_TRUE(clock.sleepFor(0ns));
  const auto before = clock.now();
  EXPECT_TRUE(clock.sleepFor(1ms));
  EXPECT_GE(clock.now() - before, 1ms);

  std::stop_source stop;
  std::promise<bool> result;
  std::thread sleeper([&] { result.set_value(clock.sleepFor(1h, stop.get_token())); });
  stop.request_stop();
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  sleeper.join();
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
}
