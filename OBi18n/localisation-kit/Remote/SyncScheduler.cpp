#include "OBi18n/localisation-kit/Remote/SyncScheduler.h"

#include <cmath>

#include "OBi18n/localisation-kit/Facade/L10n.h"

namespace ob::i18n {

namespace {
// 2^63 ns: the longest pause a signed count of nanoseconds holds.
constexpr double kMaxPauseSeconds = 9223372036.854775807;
}  // namespace

SyncScheduler::SyncScheduler(Clock& clock) : clock_(clock) {}

SyncScheduler::~SyncScheduler() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard g(lock_);
    isRunning_ = false;
    interval_.reset();
    if (task_.joinable()) {
      task_.request_stop();
      retired_.push_back(std::move(task_));
    }
    threads = std::move(retired_);
  }
  for (auto& t : threads) {
    t.request_stop();
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // released by its own action
    else if (t.joinable()) t.join();
  }
}

bool SyncScheduler::isActive() const {
  std::lock_guard g(lock_);
  return isRunning_;
}

std::optional<double> SyncScheduler::interval() const {
  std::lock_guard g(lock_);
  return interval_;
}

void SyncScheduler::start(double interval, Action action) {
  if (!std::isfinite(interval) || interval <= 0 || interval > kMaxPauseSeconds) return;
  const auto pause = std::chrono::nanoseconds(static_cast<std::int64_t>(interval * 1e9));
  std::lock_guard g(lock_);
  if (task_.joinable()) {
    task_.request_stop();
    retired_.push_back(std::move(task_));
  }
  interval_ = interval;
  isRunning_ = true;
  Clock* clock = &clock_;
  task_ = std::jthread([clock, pause, action = std::move(action)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!clock->sleepFor(pause, stop)) return;
      if (stop.stop_requested()) return;
      action(stop);
    }
  });
}

void SyncScheduler::stop() {
  std::lock_guard g(lock_);
  isRunning_ = false;
  interval_.reset();
  if (task_.joinable()) {
    task_.request_stop();
    retired_.push_back(std::move(task_));
  }
}

void SyncScheduler::restart(Action action) {
  std::optional<double> pause;
  {
    std::lock_guard g(lock_);
    pause = interval_;
  }
  if (pause) start(*pause, std::move(action));
}

L10n& Velomar::l10n() { return L10n::shared(); }

}  // namespace ob::i18n
