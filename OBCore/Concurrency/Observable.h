#pragma once
// A published value: readers take `value()`, writers `set()`, and subscribers are called with
// the new value after every `set` (and once with the current value when they subscribe), on
// the writer's thread or through their executor. The value's lock is never held while a
// subscriber runs. Each subscriber receives values in the order they were set, one call at a
// time, and ends on the current value even under concurrent writers (a value older than one
// it already received is skipped; a value set while a delivery to it is under way is handed
// over by that delivery). A `Subscription` ends its subscriber when destroyed or reset: once
// that returns, the subscriber is never called again and a call on another thread has ended.
// A throwing subscriber does not stop `set`: the others still receive the value, then the
// first exception is rethrown; a throwing first delivery leaves `subscribe` with nothing
// subscribed. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "OBCore/Concurrency/Executor.h"

namespace ob {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

template <class T>
class Observable {
 public:
  using Subscriber = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : shared_(std::make_shared<Shared>()) { shared_->value = std::move(initial); }

  T value() const {
    std::lock_guard g(shared_->lock);
    return shared_->value;
  }

  void set(T v) {
    std::vector<std::shared_ptr<Sub>> targets;
    std::uint64_t version;
    {
      std::lock_guard g(shared_->lock);
      shared_->value = v;
      version = ++shared_->version;
      targets.reserve(shared_->subscribers.size());
      for (auto& [id, sub] : shared_->subscribers) targets.push_back(sub);
    }
    std::exception_ptr firstError;
    for (auto& sub : targets) {
      auto error = deliver(sub, version, v);
      if (error && !firstError) firstError = error;  // the other subscribers still get the value
    }
    if (firstError) std::rethrow_exception(firstError);
  }

  [[nodiscard]] Subscription subscribe(Subscriber fn, Executor* executor = nullptr) {
    auto sub = std::make_shared<Sub>();
    sub->fn = std::move(fn);
    sub->executor = executor;
    std::uint64_t id, version;
    T current;
    {
      std::lock_guard g(shared_->lock);
      id = shared_->nextId++;
      shared_->subscribers.emplace(id, sub);
      current = shared_->value;
      version = shared_->version;
    }
    std::weak_ptr<Shared> weak = shared_;
    // Made before the first delivery, so a throwing subscriber is removed again as the
    // exception leaves.
    Subscription subscription([weak, id, sub] {
      if (auto s = weak.lock()) {
        std::lock_guard g(s->lock);
        s->subscribers.erase(id);
      }
      close(*sub);
    });
    if (auto error = deliver(sub, version, current)) std::rethrow_exception(error);
    return subscription;
  }

  std::size_t subscriberCount() const {
    std::lock_guard g(shared_->lock);
    return shared_->subscribers.size();
  }

 private:
  // One subscriber's deliveries. Values wait here by version and are handed over by one
  // thread at a time in version order; a value older than one already delivered is skipped,
  // so concurrent `set` calls can never leave a subscriber on an older value.
  struct Sub {
    Subscriber fn;
    Executor* executor = nullptr;
    std::mutex lock;
    std::condition_variable idle;
    std::map<std::uint64_t, T> pending;
    std::uint64_t delivered = 0;
    bool closed = false;
    bool pumping = false;
    std::thread::id pumper;
  };
  struct Shared {
    std::mutex lock;
    T value;
    std::uint64_t version = 1;
    std::map<std::uint64_t, std::shared_ptr<Sub>> subscribers;
    std::uint64_t nextId = 1;
  };

  // Queues `v` for the subscriber and hands it over inline or through its executor; returns
  // what an inline delivery threw.
  static std::exception_ptr deliver(const std::shared_ptr<Sub>& sub, std::uint64_t version, const T& v) {
    {
      std::lock_guard g(sub->lock);
      if (sub->closed || version <= sub->delivered) return nullptr;
      sub->pending.insert_or_assign(version, v);
    }
    if (sub->executor) {
      sub->executor->post([sub] {
        if (auto error = pump(*sub)) std::rethrow_exception(error);
      });
      return nullptr;
    }
    return pump(*sub);
  }

  // Hands over the waiting values unless another call is already doing so (that one, possibly
  // further up this thread's stack, takes the new values too).
  static std::exception_ptr pump(Sub& sub) {
    std::exception_ptr firstError;
    std::unique_lock l(sub.lock);
    if (sub.pumping) return nullptr;
    sub.pumping = true;
    sub.pumper = std::this_thread::get_id();
    while (!sub.closed && !sub.pending.empty()) {
      auto node = sub.pending.extract(sub.pending.begin());
      if (node.key() <= sub.delivered) continue;
      sub.delivered = node.key();
      l.unlock();
      try {
        sub.fn(node.mapped());
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
      l.lock();
    }
    sub.pumping = false;
    sub.idle.notify_all();
    return firstError;
  }

  // No call starts after this returns, and a call on another thread has ended.
  static void close(Sub& sub) {
    std::unique_lock l(sub.lock);
    sub.closed = true;
    sub.pending.clear();
    const auto self = std::this_thread::get_id();
    sub.idle.wait(l, [&] { return !sub.pumping || sub.pumper == self; });
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace ob
