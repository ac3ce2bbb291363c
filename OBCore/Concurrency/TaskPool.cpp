#include "OBCore/Concurrency/TaskPool.h"

#include <algorithm>

namespace ob {

TaskPool::TaskPool(unsigned threads) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  hasWork_.notify_all();
  for (auto& t : workers_) t.join();
}

TaskPool& TaskPool::shared() {
  static TaskPool pool;
  return pool;
}

void TaskPool::post(Task task) {
  {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(task));
  }
  hasWork_.notify_one();
}

void TaskPool::waitIdle() {
  std::unique_lock l(lock_);
  idle_.wait(l, [&] { return queue_.empty() && busy_ == 0; });
}

void TaskPool::work() {
  std::unique_lock l(lock_);
  for (;;) {
    hasWork_.wait(l, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    l.unlock();
    try {
      task();
    } catch (...) {
      // A posted task has nobody to report to; submit() carries exceptions in its future.
    }
    l.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace ob
