#pragma once
// A one-shot or repeating timer driven by a `Clock`.
//
// The callback runs on `executor` when one is given, otherwise on the clock's callback
// executor: the shared TaskPool for SystemClock (so a slow callback never holds up other
// timers), the advancing thread for ManualClock. A repeating timer is re-armed one interval
// after the deadline it fired for, once that fire's callback has run: fires never pile up, and
// ticks missed while a callback ran late are skipped rather than replayed back to back.
// Intervals below `kMinimumInterval` are raised to it, so a zero or negative interval read
// from configuration can never make a timer spin. `cancel()` (and the destructor) stop
// future fires and wait for a callback running on another thread, so an owner captured by
// the callback may go right after; called from inside the callback they do not wait.
// An exception escaping a callback run through an executor is that executor's to report
// (the TaskPool logs it). Thread-safe.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"

namespace ob {

class Timer {
 public:
  static constexpr Clock::Duration kMinimumInterval = std::chrono::milliseconds(1);

  Timer(Clock& clock, Clock::Duration interval, bool repeats, std::function<void()> fire,
        Executor* executor = nullptr);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel();
  bool isActive() const;
  Clock::Duration interval() const { return interval_; }

 struct State;  // internal, shared with the worker threads and clock callbacks

 private:
  void arm();
  Clock& clock_;
  Clock::Duration interval_;
  std::shared_ptr<State> state_;
};

/// A polling interval taken from a configured number of seconds, never below `minimumSeconds`.
Clock::Duration pollingInterval(double seconds, double minimumSeconds = 1.0);

}  // namespace ob
