#pragma once
// Background workers for blocking work ("async" functions run here).
//
// Tasks are taken in submission order. A task may block (on I/O, a lock, a sleep or another
// task's future) without starving the pool: when queued work has waited `kStarvationDelay`
// while every worker is busy and none took a task, the pool adds a worker, up to a hard cap;
// workers above the base count retire after `kRetireAfter` without work. So the pool is not
// a serial executor, even with one thread: use a SerialQueue for that.
//
// `submit` returns a future that carries the result or the exception; an exception escaping a
// task given to `post` is logged at error level. The destructor stops taking new work (later
// posts are dropped, and their futures report a broken promise), finishes what was queued and
// joins the workers; run from one of the pool's own tasks it detaches that worker instead.
// `shared()` is the process-wide pool and is never destroyed, so threads that still post at
// exit find it. Components may own private pools. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "OBCore/Concurrency/Executor.h"

namespace ob {

class TaskPool final : public Executor {
 public:
  static constexpr std::chrono::milliseconds kStarvationDelay{10};
  static constexpr std::chrono::seconds kRetireAfter{5};
  static constexpr unsigned kMaximumThreads = 256;

  explicit TaskPool(unsigned threads = 0);  // 0: one per core, at least 2, at most 8
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  static TaskPool& shared();

  /// Queues `task`; once the pool is stopping the task is dropped.
  void post(Task task) override;

  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto result = job->get_future();
    post([job] { (*job)(); });
    return result;
  }

  /// Blocks until the queue is empty and no worker is busy. Throws std::logic_error when
  /// called from one of the pool's own tasks, which could only wait forever.
  void waitIdle();
  /// The base number of workers (the pool grows above it only while tasks block).
  unsigned threadCount() const { return threads_; }
  /// Workers alive now, growth included.
  unsigned liveThreadCount() const;
  /// True on a worker of this pool.
  bool isCurrent() const;

 struct State;  // internal, shared with the worker threads and clock callbacks

 private:
  unsigned threads_;
  std::shared_ptr<State> state_;
};

}  // namespace ob
