#pragma once
// A broadcast channel without memory, and a buffered stream a consumer reads from.
//
// `Broadcast<T>::send` delivers a value synchronously, on the sender's thread, to the
// subscribers attached at that moment; unlike `Observable` it keeps no value and replays
// nothing to later subscribers. No lock is held while a subscriber runs, so a subscriber may
// send or subscribe in turn. A `Subscription` ends its subscriber when destroyed.
//
// `BufferedStream<T>` is a queue between producers (`yield`, `finish`) and a consumer that
// blocks in `next(stop)`. With a capacity, a full buffer drops its oldest value, so a
// producer never blocks on a stalled consumer. `cancel()` (the consumer) or `finish()` (the
// producer) ends the stream once; the termination handler then runs, outside the lock.
// Handles are shared: copies read the same stream. Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "OBCore/Concurrency/Observable.h"

namespace ob {

template <class T>
class Broadcast {
 public:
  using Subscriber = std::function<void(const T&)>;

  Broadcast() : shared_(std::make_shared<Shared>()) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  void send(const T& value) const {
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> targets;
    {
      std::lock_guard g(shared_->lock);
      targets = shared_->subscribers;
    }
    for (auto& [id, fn] : targets) (*fn)(value);
  }

  [[nodiscard]] Subscription subscribe(Subscriber fn) const {
    std::uint64_t id;
    {
      std::lock_guard g(shared_->lock);
      id = shared_->nextId++;
      shared_->subscribers.emplace(id, std::make_shared<Subscriber>(std::move(fn)));
    }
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
  struct Shared {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
    std::uint64_t nextId = 1;
  };
  std::shared_ptr<Shared> shared_;
};

template <class T>
class BufferedStream {
 public:
  /// `capacity` 0 buffers without bound.
  explicit BufferedStream(std::size_t capacity = 0) : state_(std::make_shared<State>()) { state_->capacity = capacity; }

  /// Runs once when the stream ends (by `cancel` or `finish`); replaces an earlier handler.
  void onTermination(std::function<void()> handler) const {
    std::lock_guard g(state_->lock);
    state_->onTermination = std::move(handler);
  }

  /// Queues a value; returns false when the stream has ended.
  bool yield(T value) const {
    {
      std::lock_guard g(state_->lock);
      if (state_->ended) return false;
      if (state_->capacity != 0 && state_->buffer.size() >= state_->capacity) {
        state_->buffer.pop_front();
        ++state_->dropped;
      }
      state_->buffer.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  /// The next value; nothing when the stream has ended and its buffer is empty, or when
  /// `stop` was requested first (the stream stays open then).
  std::optional<T> next(std::stop_token stop = {}) const {
    std::unique_lock l(state_->lock);
    state_->ready.wait(l, stop, [&] { return !state_->buffer.empty() || state_->ended; });
    if (state_->buffer.empty()) return std::nullopt;
    T v = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    return v;
  }

  /// The next value if one is buffered, without waiting.
  std::optional<T> tryNext() const {
    std::lock_guard g(state_->lock);
    if (state_->buffer.empty()) return std::nullopt;
    T v = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    return v;
  }

  /// The consumer ends the stream: buffered values are dropped.
  void cancel() const { end(true); }
  /// The producer ends the stream: the consumer still reads what is buffered.
  void finish() const { end(false); }

  bool isTerminated() const {
    std::lock_guard g(state_->lock);
    return state_->ended;
  }
  std::size_t buffered() const {
    std::lock_guard g(state_->lock);
    return state_->buffer.size();
  }
  /// Values dropped because the buffer was full.
  std::uint64_t dropped() const {
    std::lock_guard g(state_->lock);
    return state_->dropped;
  }
  bool sameStream(const BufferedStream& other) const { return state_ == other.state_; }

 private:
  struct State;  // declared here so the nested producer can name it (clang needs it)

 public:
  /// A producer end that does not keep the stream alive: once every consumer handle is gone,
  /// `yield` returns false and the producer can let go.
  class WeakProducer {
   public:
    WeakProducer() = default;
    bool yield(T value) const {
      auto s = state_.lock();
      return s && BufferedStream(s).yield(std::move(value));
    }
    bool expired() const { return state_.expired(); }

   private:
    friend class BufferedStream;
    explicit WeakProducer(std::weak_ptr<typename BufferedStream::State> s) : state_(std::move(s)) {}
    std::weak_ptr<typename BufferedStream::State> state_;
  };
  WeakProducer weakProducer() const { return WeakProducer(state_); }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable_any ready;
    std::deque<T> buffer;
    std::size_t capacity = 0;
    std::uint64_t dropped = 0;
    bool ended = false;
    std::function<void()> onTermination;
  };
  explicit BufferedStream(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void end(bool dropBuffered) const {
    std::function<void()> handler;
    {
      std::lock_guard g(state_->lock);
      if (state_->ended) return;
      state_->ended = true;
      if (dropBuffered) state_->buffer.clear();
      handler = std::exchange(state_->onTermination, nullptr);
    }
    state_->ready.notify_all();
    if (handler) handler();
  }
  std::shared_ptr<State> state_;
};

}  // namespace ob
