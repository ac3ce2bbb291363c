#pragma once
// In-process notifications posted under plain names ("sessionExpired", "VaultAutoLocked").
//
// `post` delivers to every observer of the name: synchronously on the posting thread, or
// through the observer's executor when it gave one. The payload is any value; an observer
// reads it with `payloadAs<T>()`. Observers are removed when their `Observation` token is
// destroyed or reset: once that returns, the observer is never called again, and a call in
// progress on another thread has finished (an observer may remove itself from inside its own
// call). No lock is held while an observer runs, so observers may post or observe in turn.
// A throwing observer does not stop the round: `post` calls the remaining observers, then
// rethrows the first exception; one delivered through an executor is the executor's to report.
// Thread-safe.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Concurrency/CallGate.h"
#include "OBCore/Concurrency/Executor.h"

namespace ob {

struct Notification {
  std::string name;
  std::any payload;

  template <class T>
  const T* payloadAs() const { return std::any_cast<T>(&payload); }
};

class NotificationCenter;

/// Keeps an observer registered while it lives.
class Observation {
 public:
  Observation() = default;
  Observation(std::weak_ptr<NotificationCenter*> center, std::uint64_t id) : center_(std::move(center)), id_(id) {}
  ~Observation() { reset(); }
  Observation(Observation&& o) noexcept : center_(std::move(o.center_)), id_(o.id_) { o.id_ = 0; }
  Observation& operator=(Observation&& o) noexcept;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  void reset();
  bool isActive() const { return id_ != 0; }

 private:
  std::weak_ptr<NotificationCenter*> center_;
  std::uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  static NotificationCenter& defaultCenter();

  [[nodiscard]] Observation addObserver(const std::string& name, Handler handler, Executor* executor = nullptr);
  void post(const std::string& name, std::any payload = {});
  std::size_t observerCount(const std::string& name) const;

 private:
  friend class Observation;
  struct Entry {
    std::uint64_t id;
    std::string name;
    std::shared_ptr<Handler> handler;
    Executor* executor;
    std::shared_ptr<CallGate> gate;
  };
  void remove(std::uint64_t id);
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
  std::shared_ptr<NotificationCenter*> self_;
};

}  // namespace ob
