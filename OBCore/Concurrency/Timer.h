#pragma once
// A one-shot or repeating timer driven by a `Clock`.
//
// The callback runs on `executor` when one is given, otherwise on the clock's firing thread
// (the timer thread of SystemClock, the advancing thread of ManualClock). A repeating timer
// re-arms itself one interval after each fire. Intervals below `kMinimumInterval` are raised
// to it, so a zero or negative interval read from configuration can never make a timer spin.
// `cancel()` (and the destructor) stop future fires; a fire already under way may finish.
// Thread-safe.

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

 private:
  struct State;
  void arm();
  Clock& clock_;
  Clock::Duration interval_;
  std::shared_ptr<State> state_;
};

/// A polling interval taken from a configured number of seconds, never below `minimumSeconds`.
Clock::Duration pollingInterval(double seconds, double minimumSeconds = 1.0);

}  // namespace ob
