#pragma once
// Runs tasks one at a time, in the order posted, on a target executor (by default the shared
// TaskPool). It is the home of actor-like state: everything that touches the state runs on
// the queue, so the state needs no lock of its own.
//
// `sync` runs a function on the queue and waits for its result; called from a task of the
// same queue it runs inline instead of deadlocking. A `sync` that would close a cycle of
// queues waiting on each other (a task of A syncs on B whose task syncs on A) throws
// std::logic_error instead of hanging. An exception thrown by a posted task is logged (nobody
// waits for it); `sync` rethrows it to its caller. The queue must outlive the tasks posted to
// it: the destructor waits for the queue to drain, and destroying a queue from one of its own
// tasks (which could only wait for itself) aborts with a clear message.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <type_traits>

#include "OBCore/Concurrency/Executor.h"

namespace ob {

class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(Executor* target = nullptr);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task) override;

  template <class F>
  auto sync(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) return fn();
    WaitMark mark(*this);
    std::packaged_task<R()> job(std::forward<F>(fn));
    auto result = job.get_future();
    post([&job] { job(); });
    return result.get();
  }

  /// True on the thread that is running a task of this queue.
  bool isCurrent() const;
  /// Blocks until the queue has drained. Throws std::logic_error from a task of this queue.
  void waitIdle();

 private:
  // Records, while a task of another queue waits in `sync` on this one, that the other queue
  // waits on this; refuses (std::logic_error) a wait that would close a cycle.
  class WaitMark {
   public:
    explicit WaitMark(const SerialQueue& target);
    ~WaitMark();
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

   private:
    const SerialQueue* waiter_;
  };
  void drain();
  Executor* target_;
  std::mutex lock_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  bool scheduled_ = false;
};

}  // namespace ob
