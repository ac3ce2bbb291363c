#include "OBStorage/Database/Repository/DatabaseExecutor.h"

#include <algorithm>

namespace ob {

DatabaseExecutor& DatabaseExecutor::shared() {
  static WorkerPoolExecutor pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4));
  return pool;
}

WorkerPoolExecutor::WorkerPoolExecutor(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) workers_.emplace_back([this] { workerLoop(); });
}

WorkerPoolExecutor::~WorkerPoolExecutor() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPoolExecutor::submit(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void WorkerPoolExecutor::workerLoop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace ob
