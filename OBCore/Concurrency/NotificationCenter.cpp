#include "OBCore/Concurrency/NotificationCenter.h"

#include <algorithm>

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

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

Observation NotificationCenter::addObserver(const std::string& name, Handler handler, Executor* executor) {
  std::lock_guard g(lock_);
  const auto id = nextId_++;
  entries_.push_back({id, name, std::make_shared<Handler>(std::move(handler)), executor});
  return Observation(self_, id);
}

void NotificationCenter::remove(std::uint64_t id) {
  std::lock_guard g(lock_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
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
  for (auto& e : targets) {
    if (e.executor) {
      e.executor->post([h = e.handler, note] { (*h)(*note); });
    } else {
      (*e.handler)(*note);
    }
  }
}

}  // namespace ob
