#include "OBCore/Concurrency/TaskPool.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "OBCore/Concurrency/TaskErrors.h"
#include "OBCore/Foundation/NeverDestroyed.h"

namespace ob {

struct TaskPool::State {
  std::mutex lock;
  std::condition_variable hasWork;   // workers wait for tasks
  std::condition_variable idle;      // waitIdle
  std::condition_variable starving;  // the monitor waits for queued work nobody takes
  std::deque<Task> queue;
  unsigned base = 0;
  unsigned cap = 0;
  unsigned live = 0;         // workers alive
  unsigned busy = 0;         // workers inside a task
  unsigned waiting = 0;      // workers waiting for a task
  std::uint64_t taken = 0;   // tasks taken so far: progress seen by the monitor
  bool stopping = false;
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread> retired;  // exited surplus workers, joined by the monitor
  std::thread monitor;
};

namespace {
thread_local const void* tCurrentPool = nullptr;

void work(const std::shared_ptr<TaskPool::State>& s);

void spawn(const std::shared_ptr<TaskPool::State>& s) {
  // Caller holds s->lock; the new worker looks itself up only under it.
  std::thread t([s] { work(s); });
  const auto id = t.get_id();
  s->workers.emplace(id, std::move(t));
  ++s->live;
}

void work(const std::shared_ptr<TaskPool::State>& s) {
  tCurrentPool = s.get();
  std::unique_lock l(s->lock);
  for (;;) {
    ++s->waiting;
    const auto ready = [&] { return s->stopping || !s->queue.empty(); };
    bool timedOut = false;
    if (s->live > s->base) {
      timedOut = !s->hasWork.wait_for(l, TaskPool::kRetireAfter, ready);
    } else {
      s->hasWork.wait(l, ready);
    }
    --s->waiting;
    if (s->queue.empty()) {
      if (s->stopping || (timedOut && s->live > s->base)) break;
      continue;
    }
    Task task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->busy;
    ++s->taken;
    // Work left behind with no worker free: the monitor watches whether this task blocks.
    if (!s->queue.empty() && s->waiting == 0) s->starving.notify_one();
    l.unlock();
    runReportingErrors(task, "a posted task");
    task = nullptr;  // its captures are destroyed before the pool's lock is taken again
    l.lock();
    --s->busy;
    if (s->queue.empty() && s->busy == 0) s->idle.notify_all();
  }
  --s->live;
  if (!s->stopping) {
    auto it = s->workers.find(std::this_thread::get_id());
    if (it != s->workers.end()) {
      s->retired.push_back(std::move(it->second));
      s->workers.erase(it);
      s->starving.notify_all();
    }
  }
}

// Adds a worker when queued work has waited the starvation delay with no worker free and no
// task taken: the busy workers are blocked, most likely on work that is still queued.
void monitor(const std::shared_ptr<TaskPool::State>& s) {
  std::unique_lock l(s->lock);
  for (;;) {
    if (!s->retired.empty()) {
      auto done = std::move(s->retired);
      s->retired.clear();
      l.unlock();
      for (auto& t : done) t.join();
      l.lock();
      continue;
    }
    if (s->stopping && s->queue.empty()) return;
    if (s->queue.empty() || s->waiting > 0 || s->live >= s->cap) {
      s->starving.wait(l);
      continue;
    }
    const auto before = s->taken;
    s->starving.wait_for(l, TaskPool::kStarvationDelay, [&] { return s->taken != before || s->queue.empty(); });
    if (!s->queue.empty() && s->taken == before && s->waiting == 0 && s->live < s->cap) spawn(s);
  }
}
}  // namespace

TaskPool::TaskPool(unsigned threads) : state_(std::make_shared<State>()) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  threads_ = threads;
  state_->base = threads;
  state_->cap = std::max(kMaximumThreads, threads);
  std::lock_guard g(state_->lock);
  for (unsigned i = 0; i < threads; ++i) spawn(state_);
  state_->monitor = std::thread([s = state_] { monitor(s); });
}

TaskPool::~TaskPool() {
  std::thread monitorThread;
  {
    std::lock_guard g(state_->lock);
    state_->stopping = true;
    monitorThread = std::move(state_->monitor);
  }
  state_->hasWork.notify_all();
  state_->starving.notify_all();
  // The monitor ends once the queue is drained; after that no worker is added.
  monitorThread.join();
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread> retired;
  {
    std::lock_guard g(state_->lock);
    workers = std::move(state_->workers);
    retired = std::move(state_->retired);
  }
  for (auto& t : retired) t.join();
  for (auto& [id, t] : workers) {
    if (id == std::this_thread::get_id()) {
      t.detach();  // destroyed from its own task: this worker ends when the task returns
    } else {
      t.join();
    }
  }
}

// Never destroyed: threads and the clock thread may still post while the process exits, and a
// task may call std::exit.
TaskPool& TaskPool::shared() {
  static NeverDestroyed<TaskPool> pool;
  return pool.get();
}

void TaskPool::post(Task task) {
  {
    std::lock_guard g(state_->lock);
    if (state_->stopping) return;  // `task` is dropped outside the lock
    state_->queue.push_back(std::move(task));
    if (state_->waiting == 0) state_->starving.notify_one();
  }
  state_->hasWork.notify_one();
}

void TaskPool::waitIdle() {
  if (isCurrent()) throw std::logic_error("TaskPool::waitIdle called from a task of the same pool would never return");
  std::unique_lock l(state_->lock);
  state_->idle.wait(l, [&] { return state_->queue.empty() && state_->busy == 0; });
}

unsigned TaskPool::liveThreadCount() const {
  std::lock_guard g(state_->lock);
  return state_->live;
}

bool TaskPool::isCurrent() const { return tCurrentPool == state_.get(); }

}  // namespace ob
