#include "OBCore/Concurrency/Timer.h"

#include <algorithm>

#include "OBCore/Concurrency/CallGate.h"

namespace ob {

struct Timer::State {
  std::mutex lock;
  bool active = true;
  bool cancelled = false;
  bool repeats = false;
  Clock* clock = nullptr;
  Clock::Duration interval{};
  Clock::TimerId pending = 0;
  std::function<void()> fire;
  Executor* executor = nullptr;
  CallGate gate;
};

namespace {
void schedule(const std::shared_ptr<Timer::State>& s, Clock::TimePoint deadline);

// Runs one fire, then re-arms a repeating timer: the next deadline is one interval after this
// one, or one interval from now when the callback ran past it.
void runFire(const std::shared_ptr<Timer::State>& s, Clock::TimePoint deadline) {
  struct Rearm {
    const std::shared_ptr<Timer::State>& s;
    Clock::TimePoint deadline;
    ~Rearm() {
      std::lock_guard g(s->lock);
      if (!s->repeats || s->cancelled) return;
      auto next = deadline + s->interval;
      const auto now = s->clock->now();
      if (next <= now) next = now + s->interval;
      schedule(s, next);
    }
  } rearm{s, deadline};
  CallGate::Pass pass(s->gate);
  if (!pass.entered()) return;
  s->fire();
}

void schedule(const std::shared_ptr<Timer::State>& s, Clock::TimePoint deadline) {
  // Caller holds s->lock. The scheduled callback holds the state weakly: a destroyed timer
  // never fires.
  std::weak_ptr<Timer::State> weak = s;
  s->pending = s->clock->schedule(deadline, [weak, deadline] {
    auto state = weak.lock();
    if (!state) return;
    Executor* executor;
    {
      std::lock_guard g(state->lock);
      if (state->cancelled) return;
      if (!state->repeats) state->active = false;
      executor = state->executor;
    }
    if (executor) {
      executor->post([weak, deadline] {
        if (auto alive = weak.lock()) runFire(alive, deadline);
      });
    } else {
      runFire(state, deadline);
    }
  });
}
}  // namespace

Timer::Timer(Clock& clock, Clock::Duration interval, bool repeats, std::function<void()> fire, Executor* executor)
    : clock_(clock), interval_(std::max(interval, kMinimumInterval)), state_(std::make_shared<State>()) {
  state_->repeats = repeats;
  state_->clock = &clock_;
  state_->interval = interval_;
  state_->fire = std::move(fire);
  state_->executor = executor ? executor : clock.callbackExecutor();
  arm();
}

Timer::~Timer() { cancel(); }

void Timer::arm() {
  std::lock_guard g(state_->lock);
  schedule(state_, clock_.now() + interval_);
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
  state_->gate.close();  // a callback running on another thread ends before this returns
}

bool Timer::isActive() const {
  std::lock_guard g(state_->lock);
  return state_->active;
}

Clock::Duration pollingInterval(double seconds, double minimumSeconds) {
  return secondsToDuration(std::max(seconds, minimumSeconds));
}

}  // namespace ob
