#pragma once
// The source of time for everything that waits or schedules.
//
// Code that sleeps, times out or fires timers takes a `Clock&` instead of reading the system
// clocks, so tests drive time with `ManualClock` and never sleep. A clock offers:
//   - `now()`: monotonic time, for deadlines, ages and intervals;
//   - `wallNow()`: calendar time, for time stamps shown or stored;
//   - `sleepFor()`: blocks the calling thread; returns false when the stop token ended it early;
//   - `schedule()`/`cancel()`: run a callback once at a deadline. `SystemClock` runs callbacks
//     on its own timer thread; `ManualClock` runs them inside `advance()` on the advancing
//     thread, in deadline order. Callbacks must be short: hand real work to an Executor.
// Both implementations are thread-safe; no lock is held while a callback runs, and a
// callback's captures are destroyed before the clock's lock is taken again. An exception
// escaping a `SystemClock` callback is logged at error level; `ManualClock::advance` fires
// every due callback, then rethrows the first exception. A `ManualClock` never moves back,
// even under nested or concurrent `advance` calls, and refuses (std::logic_error) a
// `sleepFor` on a thread inside `advance`, which only that thread could end.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace ob {

class Executor;

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
  using WallTime = std::chrono::system_clock::time_point;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  /// Blocks for `d` (nothing for d <= 0). Returns false when `stop` was requested first.
  virtual bool sleepFor(Duration d, std::stop_token stop = {}) = 0;
  /// Runs `fn` once when `now()` reaches `deadline`. Returns an id for `cancel`.
  virtual TimerId schedule(TimePoint deadline, std::function<void()> fn) = 0;
  /// Forgets a callback that has not started; returns whether it was still pending.
  virtual bool cancel(TimerId id) = 0;

  TimerId scheduleAfter(Duration d, std::function<void()> fn) { return schedule(now() + d, std::move(fn)); }
  /// Where a `Timer` without an executor of its own runs its callback: null means on the
  /// clock's firing thread.
  virtual Executor* callbackExecutor() { return nullptr; }
};

/// Converts floating-point seconds to the clock's duration (negative values become zero).
Clock::Duration secondsToDuration(double seconds);

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  static SystemClock& shared();

  TimePoint now() const override;
  WallTime wallNow() const override;
  bool sleepFor(Duration d, std::stop_token stop = {}) override;
  TimerId schedule(TimePoint deadline, std::function<void()> fn) override;
  bool cancel(TimerId id) override;
  /// The shared TaskPool: one slow timer callback never delays the other timers.
  Executor* callbackExecutor() override;

 private:
  void run(std::stop_token stop);
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> pending_;
  TimerId nextId_ = 1;
  std::jthread thread_;  // started on first schedule
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'750'000'000)));

  TimePoint now() const override;
  WallTime wallNow() const override;
  bool sleepFor(Duration d, std::stop_token stop = {}) override;
  TimerId schedule(TimePoint deadline, std::function<void()> fn) override;
  bool cancel(TimerId id) override;

  /// Moves time forward, firing due callbacks in deadline order (time stands at each
  /// callback's deadline while it runs) and waking sleepers whose time has come. Ends with
  /// time at least `d` past where it started; rethrows the first callback exception.
  void advance(Duration d);
  void setWallTime(WallTime t);
  /// Threads blocked in `sleepFor` whose wake-up time has not come yet.
  int sleepers() const;
  /// Blocks until at least `n` such threads sleep (test synchronisation, not time).
  void waitForSleepers(int n) const;
  std::size_t pendingTimers() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable_any changed_;
  Duration elapsed_{0};
  WallTime wallStart_;
  std::multiset<Duration> sleepDeadlines_;
  std::multiset<std::thread::id> advancing_;
  int countSleepers() const;
  std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> pending_;
  TimerId nextId_ = 1;
};

}  // namespace ob
