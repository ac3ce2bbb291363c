#pragma once
// A published value: readers take `value()`, writers `set()`, and subscribers are called with
// the new value after every `set` (and once with the current value when they subscribe), on
// the writer's thread or through their executor. The value's lock is never held while a
// subscriber runs. A `Subscription` ends its subscriber when destroyed. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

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
    std::map<std::uint64_t, Entry> targets;
    {
      std::lock_guard g(shared_->lock);
      shared_->value = v;
      targets = shared_->subscribers;
    }
    for (auto& [id, e] : targets) deliver(e, v);
  }

  [[nodiscard]] Subscription subscribe(Subscriber fn, Executor* executor = nullptr) {
    Entry e{std::make_shared<Subscriber>(std::move(fn)), executor};
    std::uint64_t id;
    T current;
    {
      std::lock_guard g(shared_->lock);
      id = shared_->nextId++;
      shared_->subscribers.emplace(id, e);
      current = shared_->value;
    }
    deliver(e, current);
    std::weak_ptr<Shared> weak = shared_;
    return Subscription([weak, id] {
      if (auto s = weak.lock()) {
        std::lock_guard g(s->lock);
        s->subscribers.erase(id);
      }
    });
  }

  std::size_t subscriberCount() const {
    std::lock_guard g(shared_->lock);
    return shared_->subscribers.size();
  }

 private:
  struct Entry {
    std::shared_ptr<Subscriber> fn;
    Executor* executor;
  };
  struct Shared {
    std::mutex lock;
    T value;
    std::map<std::uint64_t, Entry> subscribers;
    std::uint64_t nextId = 1;
  };
  static void deliver(const Entry& e, const T& v) {
    if (e.executor) {
      e.executor->post([fn = e.fn, v] { (*fn)(v); });
    } else {
      (*e.fn)(v);
    }
  }
  std::shared_ptr<Shared> shared_;
};

}  // namespace ob
