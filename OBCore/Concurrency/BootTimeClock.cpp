#include "OBCore/Concurrency/BootTimeClock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "OBCore/Concurrency/TaskErrors.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/NeverDestroyed.h"

namespace ob {
namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

itimerspec absoluteAt(Clock::TimePoint deadline) {
  itimerspec when{};
  auto ns = deadline.time_since_epoch().count();
  if (ns <= 0) ns = 1;  // zero would disarm: an instant already passed fires at once
  constexpr auto maxSeconds = static_cast<Clock::Duration::rep>(std::numeric_limits<time_t>::max() / 2);
  const auto seconds = std::min(ns / 1'000'000'000, maxSeconds);
  when.it_value.tv_sec = static_cast<time_t>(seconds);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return when;
}

void drain(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void signal(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

BootTimeClock::BootTimeClock() = default;

BootTimeClock::~BootTimeClock() {
  if (thread_.joinable()) {
    thread_.request_stop();
    wake();
    thread_.join();
  }
  if (timerFd_ >= 0) ::close(timerFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Never destroyed, like the system clock: a time-out may still be read while the process exits.
BootTimeClock& BootTimeClock::shared() {
  static NeverDestroyed<BootTimeClock> clock;
  return clock.get();
}

Clock::TimePoint BootTimeClock::now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return TimePoint(Duration(static_cast<Duration::rep>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

Clock::WallTime BootTimeClock::wallNow() const { return std::chrono::system_clock::now(); }

Executor* BootTimeClock::callbackExecutor() { return &TaskPool::shared(); }

bool BootTimeClock::sleepFor(Duration d, std::stop_token stop) {
  if (d <= Duration::zero() || stop.stop_requested()) return !stop.stop_requested();
  const TimePoint deadline = now() + d;
  Fd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
  if (timer.get() < 0) throwErrno("timerfd_create");
  Fd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stopped.get() < 0) throwErrno("eventfd");
  const itimerspec at = absoluteAt(deadline);
  if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) throwErrno("timerfd_settime");
  std::stop_callback onStop(stop, [&] { signal(stopped.get()); });
  pollfd fds[2] = {{timer.get(), POLLIN, 0}, {stopped.get(), POLLIN, 0}};
  for (;;) {
    if (stop.stop_requested()) return false;
    if (now() >= deadline) return true;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) throwErrno("poll");
  }
}

void BootTimeClock::wake() {
  if (wakeFd_ >= 0) signal(wakeFd_);
}

Clock::TimerId BootTimeClock::schedule(TimePoint deadline, std::function<void()> fn) {
  std::lock_guard g(lock_);
  if (!thread_.joinable()) {
    const int timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) throwErrno("timerfd_create");
    const int wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUp < 0) {
      ::close(timer);
      throwErrno("eventfd");
    }
    timerFd_ = timer;
    wakeFd_ = wakeUp;
    thread_ = std::jthread([this](std::stop_token s) { run(s); });
  }
  const TimerId id = nextId_++;
  pending_.emplace(deadline, std::make_pair(id, std::move(fn)));
  wake();
  return id;
}

bool BootTimeClock::cancel(TimerId id) {
  std::lock_guard g(lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second.first == id) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void BootTimeClock::run(std::stop_token stop) {
  pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!stop.stop_requested()) {
    std::unique_lock l(lock_);
    if (!pending_.empty() && pending_.begin()->first <= now()) {
      auto fn = std::move(pending_.begin()->second.second);
      pending_.erase(pending_.begin());
      l.unlock();
      runReportingErrors(fn, "a clock callback");
      fn = nullptr;  // its captures are destroyed before the clock's lock is taken again
      continue;
    }
    const itimerspec at = pending_.empty() ? itimerspec{} : absoluteAt(pending_.begin()->first);
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &at, nullptr);
    l.unlock();
    // A change between the unlock and the poll has signalled the eventfd, so it is not missed.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) drain(timerFd_);
    if (fds[1].revents & POLLIN) drain(wakeFd_);
  }
}

}  // namespace ob
