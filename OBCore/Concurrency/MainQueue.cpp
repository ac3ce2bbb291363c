#include "OBCore/Concurrency/MainQueue.h"

#include <vector>

namespace ob {

namespace {
std::mutex gInstallLock;
std::shared_ptr<MainQueue>& installed() {
  static std::shared_ptr<MainQueue> q = std::make_shared<ManualMainQueue>();
  return q;
}
}  // namespace

MainQueue& MainQueue::shared() {
  std::lock_guard g(gInstallLock);
  return *installed();
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
  static std::vector<std::shared_ptr<MainQueue>> retired;  // references handed out stay valid
  std::lock_guard g(gInstallLock);
  if (!queue) return;
  retired.push_back(std::move(installed()));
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
  while (runOne()) ++n;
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
