#include "OBCore/Concurrency/NotificationCenter.h"

#include <algorithm>
#include <exception>

#include "OBCore/Foundation/NeverDestroyed.h"

namespace ob {

Observation& Observation::operator=(Observation&& o) noexcept {
  if (this != &o) {
    reset();
    center_ = std::move(o.center_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Observation::reset() {
  if (id_ == 0) return;
  if (auto c = center_.lock()) (*c)->remove(id_);
  id_ = 0;
}

NotificationCenter::NotificationCenter() : self_(std::make_shared<NotificationCenter*>(this)) {}
NotificationCenter::~NotificationCenter() = default;

// Never destroyed: observers and threads may still post or remove themselves while the
// process exits.
NotificationCenter& NotificationCenter::defaultCenter() {
  static NeverDestroyed<NotificationCenter> center;
  return center.get();
}

Observation NotificationCenter::addObserver(const std::string& name, Handler handler, Executor* executor) {
  std::lock_guard g(lock_);
  const auto id = nextId_++;
  entries_.push_back({id, name, std::make_shared<Handler>(std::move(handler)), executor, std::make_shared<CallGate>()});
  return Observation(self_, id);
}

void NotificationCenter::remove(std::uint64_t id) {
  std::vector<Entry> removed;
  {
    std::lock_guard g(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    removed.push_back(std::move(*it));
    entries_.erase(it);
  }
  // Outside the lock: a call in progress may post or observe before it ends.
  removed.front().gate->close();
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard g(lock_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

void NotificationCenter::post(const std::string& name, std::any payload) {
  std::vector<Entry> targets;
  {
    std::lock_guard g(lock_);
    for (const auto& e : entries_)
      if (e.name == name) targets.push_back(e);
  }
  auto note = std::make_shared<const Notification>(Notification{name, std::move(payload)});
  std::exception_ptr firstError;
  for (auto& e : targets) {
    if (e.executor) {
      e.executor->post([h = e.handler, gate = e.gate, note] {
        CallGate::Pass pass(*gate);
        if (pass.entered()) (*h)(*note);
      });
      continue;
    }
    try {
      CallGate::Pass pass(*e.gate);
      if (pass.entered()) (*e.handler)(*note);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();  // the other observers still hear it
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace ob
