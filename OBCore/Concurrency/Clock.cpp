#include "OBCore/Concurrency/Clock.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "OBCore/Concurrency/TaskErrors.h"
#include "OBCore/Concurrency/TaskPool.h"

#include "OBCore/Foundation/NeverDestroyed.h"

namespace ob {

Clock::Duration secondsToDuration(double seconds) {
  using Duration = Clock::Duration;
  if (!(seconds > 0)) return Duration::zero();
  const double ns = seconds * 1e9;
  if (ns >= static_cast<double>(std::numeric_limits<Duration::rep>::max())) return Duration::max();
  return Duration(static_cast<Duration::rep>(std::llround(ns)));
}

// ---- SystemClock

SystemClock::SystemClock() = default;
SystemClock::~SystemClock() {
  if (thread_.joinable()) {
    thread_.request_stop();
    changed_.notify_all();
  }
}

// Never destroyed: the shared file logger reads it, and may log while the process exits.
SystemClock& SystemClock::shared() {
  static NeverDestroyed<SystemClock> clock;
  return clock.get();
}

Clock::TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}
Clock::WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

Executor* SystemClock::callbackExecutor() { return &TaskPool::shared(); }

bool SystemClock::sleepFor(Duration d, std::stop_token stop) {
  if (d <= Duration::zero()) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  const bool stopped = cv.wait_for(l, stop, d, [] { return false; }) || stop.stop_requested();
  return !stopped;
}

Clock::TimerId SystemClock::schedule(TimePoint deadline, std::function<void()> fn) {
  std::lock_guard g(lock_);
  const TimerId id = nextId_++;
  pending_.emplace(deadline, std::make_pair(id, std::move(fn)));
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token s) { run(s); });
  changed_.notify_all();
  return id;
}

bool SystemClock::cancel(TimerId id) {
  std::lock_guard g(lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second.first == id) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void SystemClock::run(std::stop_token stop) {
  std::unique_lock l(lock_);
  while (!stop.stop_requested()) {
    if (pending_.empty()) {
      changed_.wait(l, stop, [&] { return !pending_.empty(); });
      continue;
    }
    const TimePoint first = pending_.begin()->first;
    if (now() < first) {
      changed_.wait_until(l, stop, std::chrono::steady_clock::time_point(first.time_since_epoch()),
                          [&] { return pending_.empty() || pending_.begin()->first < first; });
      continue;
    }
    auto fn = std::move(pending_.begin()->second.second);
    pending_.erase(pending_.begin());
    l.unlock();
    runReportingErrors(fn, "a clock callback");
    fn = nullptr;  // its captures are destroyed before the clock's lock is taken again
    l.lock();
  }
}

// ---- ManualClock

ManualClock::ManualClock(WallTime wallStart) : wallStart_(wallStart) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard g(lock_);
  return TimePoint(elapsed_);
}
Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard g(lock_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

bool ManualClock::sleepFor(Duration d, std::stop_token stop) {
  std::unique_lock l(lock_);
  if (d <= Duration::zero()) return !stop.stop_requested();
  if (advancing_.count(std::this_thread::get_id()) != 0) {
    // Only this thread could move time forward: the sleep would never end.
    throw std::logic_error("ManualClock::sleepFor called on the thread that is advancing the clock");
  }
  const Duration until = elapsed_ + d;
  auto mark = sleepDeadlines_.insert(until);
  changed_.notify_all();
  const bool done = changed_.wait(l, stop, [&] { return elapsed_ >= until; });
  sleepDeadlines_.erase(mark);
  changed_.notify_all();
  return done;
}

Clock::TimerId ManualClock::schedule(TimePoint deadline, std::function<void()> fn) {
  std::lock_guard g(lock_);
  const TimerId id = nextId_++;
  pending_.emplace(deadline, std::make_pair(id, std::move(fn)));
  return id;
}

bool ManualClock::cancel(TimerId id) {
  std::lock_guard g(lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second.first == id) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void ManualClock::advance(Duration d) {
  const auto self = std::this_thread::get_id();
  std::exception_ptr firstError;
  std::unique_lock l(lock_);
  const auto mark = advancing_.insert(self);
  const Duration target = elapsed_ + std::max(d, Duration::zero());
  while (!pending_.empty() && pending_.begin()->first.time_since_epoch() <= target) {
    elapsed_ = std::max(elapsed_, pending_.begin()->first.time_since_epoch());
    auto fn = std::move(pending_.begin()->second.second);
    pending_.erase(pending_.begin());
    changed_.notify_all();
    l.unlock();
    try {
      fn();
    } catch (...) {
      if (!firstError) firstError = std::current_exception();  // later timers still fire
    }
    fn = nullptr;  // its captures are destroyed before the clock's lock is taken again
    l.lock();
  }
  // A nested or concurrent advance may have gone further: time never moves back.
  elapsed_ = std::max(elapsed_, target);
  advancing_.erase(mark);
  changed_.notify_all();
  l.unlock();
  if (firstError) std::rethrow_exception(firstError);
}

void ManualClock::setWallTime(WallTime t) {
  std::lock_guard g(lock_);
  wallStart_ = t - std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

int ManualClock::countSleepers() const {
  return static_cast<int>(std::distance(sleepDeadlines_.upper_bound(elapsed_), sleepDeadlines_.end()));
}

int ManualClock::sleepers() const {
  std::lock_guard g(lock_);
  return countSleepers();
}

void ManualClock::waitForSleepers(int n) const {
  std::unique_lock l(lock_);
  changed_.wait(l, [&] { return countSleepers() >= n; });
}

std::size_t ManualClock::pendingTimers() const {
  std::lock_guard g(lock_);
  return pending_.size();
}

}  // namespace ob
