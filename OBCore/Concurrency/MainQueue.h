#pragma once
// The queue of the user-interface thread ("main actor" work).
//
// The application binds `MainQueue::shared()` to its event loop with `install`, once, before
// anything takes the shared queue (the reference it hands out is not re-pointed later);
// until then, and in tests, the shared queue is a `ManualMainQueue` that nothing runs by
// itself: a test drains it explicitly, on its own thread, which then counts as the main
// thread. Thread-safe.

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "OBCore/Concurrency/Executor.h"

namespace ob {

class MainQueue : public Executor {
 public:
  static MainQueue& shared();
  /// Replaces the shared queue (the application's event-loop binding).
  static void install(std::shared_ptr<MainQueue> queue);
  virtual bool isMainThread() const = 0;
};

class ManualMainQueue final : public MainQueue {
 public:
  void post(Task task) override;
  /// Runs queued tasks, including those they post, until none is left; returns how many ran.
  /// A throwing task does not stop the round: the first exception is rethrown at its end.
  std::size_t drain();
  /// Runs the oldest queued task, if any (its exception reaches the caller).
  bool runOne();
  std::size_t pending() const;
  bool isMainThread() const override;

 private:
  mutable std::mutex lock_;
  std::deque<Task> queue_;
  std::thread::id drainer_{};
};

}  // namespace ob
