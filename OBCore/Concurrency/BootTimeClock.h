#pragma once
// A `Clock` whose `now()` counts the time the machine spent suspended (CLOCK_BOOTTIME), for
// time-outs that must expire by the wall of real time: a flow that waited fifteen minutes
// while the laptop was closed has waited fifteen minutes. `SystemClock`'s steady time stops
// during a suspend, so its deadlines slide by the length of every sleep.
//
// Sleeps and timers wait on timerfds of CLOCK_BOOTTIME, which the kernel fires on resume when
// their deadline passed during the suspend. Timer callbacks run on the clock's own thread
// (started by the first `schedule`); `Timer`s without an executor of their own run on the
// shared TaskPool. Thread-safe; an exception escaping a callback is logged at error level.

#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "OBCore/Concurrency/Clock.h"

namespace ob {

class BootTimeClock final : public Clock {
 public:
  BootTimeClock();
  ~BootTimeClock() override;
  BootTimeClock(const BootTimeClock&) = delete;
  BootTimeClock& operator=(const BootTimeClock&) = delete;
  static BootTimeClock& shared();

  /// CLOCK_BOOTTIME as a time point (the epoch is the boot).
  TimePoint now() const override;
  WallTime wallNow() const override;
  bool sleepFor(Duration d, std::stop_token stop = {}) override;
  TimerId schedule(TimePoint deadline, std::function<void()> fn) override;
  bool cancel(TimerId id) override;
  Executor* callbackExecutor() override;

 private:
  void run(std::stop_token stop);
  void wake();
  std::mutex lock_;
  std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> pending_;
  TimerId nextId_ = 1;
  int timerFd_ = -1;  // armed at the earliest deadline
  int wakeFd_ = -1;   // eventfd: the set of timers changed, or the thread must stop
  std::jthread thread_;
};

}  // namespace ob
