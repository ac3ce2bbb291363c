#pragma once
// Where repository work runs when a caller asks for it off its own thread.
//
// A small interface so the process-wide task pool can take over once it exists; until then
// `DatabaseExecutor::shared()` is a fixed pool of worker threads owned by this module.
// Submitted work must not block on other work of the same executor.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ob {

class DatabaseExecutor {
 public:
  virtual ~DatabaseExecutor() = default;
  virtual void submit(std::function<void()> work) = 0;

  /// The executor repositories use unless given another.
  static DatabaseExecutor& shared();
};

/// A fixed set of worker threads draining one queue; joins them on destruction after the
/// queued work has run.
class WorkerPoolExecutor final : public DatabaseExecutor {
 public:
  explicit WorkerPoolExecutor(std::size_t threads);
  ~WorkerPoolExecutor() override;
  void submit(std::function<void()> work) override;

 private:
  void workerLoop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ob
