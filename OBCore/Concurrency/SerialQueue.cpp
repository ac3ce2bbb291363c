#include "OBCore/Concurrency/SerialQueue.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "OBCore/Concurrency/TaskErrors.h"
#include "OBCore/Concurrency/TaskPool.h"

namespace ob {

namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;

// Which queue's running task waits in `sync` on which queue.
std::mutex gWaitLock;
std::map<const SerialQueue*, const SerialQueue*>& waitsOn() {
  static auto* edges = new std::map<const SerialQueue*, const SerialQueue*>();  // reachable at exit
  return *edges;
}
}  // namespace

SerialQueue::WaitMark::WaitMark(const SerialQueue& target) : waiter_(tCurrentQueue) {
  if (!waiter_) return;  // a plain thread or a pool task: it can wait on any queue
  std::lock_guard g(gWaitLock);
  auto& edges = waitsOn();
  for (const SerialQueue* q = &target; q; ) {
    if (q == waiter_) {
      throw std::logic_error("SerialQueue::sync would deadlock: the target queue is (indirectly) waiting on the caller's queue");
    }
    auto it = edges.find(q);
    q = it == edges.end() ? nullptr : it->second;
  }
  edges[waiter_] = &target;
}

SerialQueue::WaitMark::~WaitMark() {
  if (!waiter_) return;
  std::lock_guard g(gWaitLock);
  waitsOn().erase(waiter_);
}

SerialQueue::SerialQueue(Executor* target) : target_(target ? target : &TaskPool::shared()) {}

SerialQueue::~SerialQueue() {
  if (isCurrent()) {
    std::fprintf(stderr, "SerialQueue destroyed from one of its own tasks: it would wait for itself forever\n");
    std::fflush(stderr);
    std::abort();
  }
  waitIdle();
}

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
  if (isCurrent()) throw std::logic_error("SerialQueue::waitIdle called from a task of the same queue would never return");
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
    runReportingErrors(task, "a serial queue task");
    task = nullptr;  // its captures are destroyed before the queue's lock is taken again
    l.lock();
  }
  scheduled_ = false;
  tCurrentQueue = previous;
  idle_.notify_all();
}

}  // namespace ob
