#include "OBCore/Concurrency/Timer.h"

#include <algorithm>

namespace ob {

struct Timer::State {
  std::mutex lock;
  bool active = true;
  bool cancelled = false;
  bool repeats = false;
  Clock::TimerId pending = 0;
  std::function<void()> fire;
  Executor* executor = nullptr;
};

Timer::Timer(Clock& clock, Clock::Duration interval, bool repeats, std::function<void()> fire, Executor* executor)
    : clock_(clock), interval_(std::max(interval, kMinimumInterval)), state_(std::make_shared<State>()) {
  state_->repeats = repeats;
  state_->fire = std::move(fire);
  state_->executor = executor;
  arm();
}

Timer::~Timer() { cancel(); }

void Timer::arm() {
  // The scheduled callback holds the state weakly: a destroyed timer never fires.
  std::weak_ptr<State> weak = state_;
  Clock* clock = &clock_;
  const Clock::Duration interval = interval_;
  struct Rearm {
    static void fireOnce(std::weak_ptr<State> weak, Clock* clock, Clock::Duration interval) {
      auto s = weak.lock();
      if (!s) return;
      std::function<void()> fire;
      Executor* executor = nullptr;
      {
        std::lock_guard g(s->lock);
        if (!s->active || s->cancelled) return;
        fire = s->fire;
        executor = s->executor;
        if (s->repeats) {
          s->pending = clock->scheduleAfter(interval, [weak, clock, interval] { fireOnce(weak, clock, interval); });
        } else {
          s->active = false;
        }
      }
      if (executor) {
        executor->post([weak, fire] {
          auto alive = weak.lock();
          if (!alive) return;
          {
            std::lock_guard g(alive->lock);
            if (alive->cancelled) return;
          }
          fire();
        });
      } else {
        fire();
      }
    }
  };
  std::lock_guard g(state_->lock);
  state_->pending = clock_.scheduleAfter(interval, [weak, clock, interval] { Rearm::fireOnce(weak, clock, interval); });
}

void Timer::cancel() {
  Clock::TimerId pending = 0;
  {
    std::lock_guard g(state_->lock);
    state_->active = false;
    state_->cancelled = true;
    pending = state_->pending;
  }
  if (pending) clock_.cancel(pending);
}

bool Timer::isActive() const {
  std::lock_guard g(state_->lock);
  return state_->active;
}

Clock::Duration pollingInterval(double seconds, double minimumSeconds) {
  return secondsToDuration(std::max(seconds, minimumSeconds));
}

}  // namespace ob
