#include "OBCore/Concurrency/MainQueue.h"

#include <exception>
#include <vector>

#include "OBCore/Foundation/NeverDestroyed.h"

namespace ob {

namespace {
// Never destroyed: threads may still post to the main queue while the process exits.
std::mutex& installLock() {
  static NeverDestroyed<std::mutex> lock;
  return lock.get();
}
std::shared_ptr<MainQueue>& installed() {
  static NeverDestroyed<std::shared_ptr<MainQueue>> q(std::make_shared<ManualMainQueue>());
  return q.get();
}
}  // namespace

MainQueue& MainQueue::shared() {
  std::lock_guard g(installLock());
  return *installed();
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
  static NeverDestroyed<std::vector<std::shared_ptr<MainQueue>>> retired;  // references handed out stay valid
  std::lock_guard g(installLock());
  if (!queue) return;
  retired.get().push_back(std::move(installed()));
  installed() = std::move(queue);
}

void ManualMainQueue::post(Task task) {
  std::lock_guard g(lock_);
  queue_.push_back(std::move(task));
}

bool ManualMainQueue::runOne() {
  Task task;
  {
    std::lock_guard g(lock_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
    drainer_ = std::this_thread::get_id();
  }
  task();
  return true;
}

std::size_t ManualMainQueue::drain() {
  std::size_t n = 0;
  std::exception_ptr firstError;
  for (;;) {
    try {
      if (!runOne()) break;
    } catch (...) {
      if (!firstError) firstError = std::current_exception();  // the remaining tasks still run
    }
    ++n;
  }
  if (firstError) std::rethrow_exception(firstError);
  return n;
}

std::size_t ManualMainQueue::pending() const {
  std::lock_guard g(lock_);
  return queue_.size();
}

bool ManualMainQueue::isMainThread() const {
  std::lock_guard g(lock_);
  return drainer_ == std::this_thread::get_id();
}

}  // namespace ob
