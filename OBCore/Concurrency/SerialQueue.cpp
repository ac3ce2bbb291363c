#include "OBCore/Concurrency/SerialQueue.h"

#include "OBCore/Concurrency/TaskPool.h"

namespace ob {

namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;
}

SerialQueue::SerialQueue(Executor* target) : target_(target ? target : &TaskPool::shared()) {}

SerialQueue::~SerialQueue() { waitIdle(); }

void SerialQueue::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(task));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) target_->post([this] { drain(); });
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

void SerialQueue::waitIdle() {
  std::unique_lock l(lock_);
  idle_.wait(l, [&] { return !scheduled_; });
}

void SerialQueue::drain() {
  const SerialQueue* previous = tCurrentQueue;
  tCurrentQueue = this;
  std::unique_lock l(lock_);
  while (!queue_.empty()) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    try {
      task();
    } catch (...) {
    }
    l.lock();
  }
  scheduled_ = false;
  tCurrentQueue = previous;
  idle_.notify_all();
}

}  // namespace ob
