#pragma once
// Background workers for blocking work ("async" functions run here).
//
// A fixed set of threads takes tasks in submission order. `submit` returns a future that
// carries the result or the exception. The destructor stops taking new work, finishes what
// was queued and joins the workers. `shared()` is the process-wide pool; components may own
// private pools. Thread-safe.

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
  explicit TaskPool(unsigned threads = 0);  // 0: one per core, at least 2, at most 8
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  static TaskPool& shared();

  void post(Task task) override;

  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto result = job->get_future();
    post([job] { (*job)(); });
    return result;
  }

  /// Blocks until the queue is empty and no worker is busy.
  void waitIdle();
  unsigned threadCount() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void work();
  std::mutex lock_;
  std::condition_variable hasWork_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ob
