#pragma once
// Guards the calls made to one registered callback (an observer, a subscriber, a timer's
// action) against its removal: once `close()` returns, no call is in progress on another
// thread and none starts again. A call in progress on the closing thread itself (the callback
// removing itself) is not waited for, which would deadlock. Thread-safe.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ob {

class CallGate {
 public:
  /// Holds the gate open for one call; `entered()` is false when the gate was closed.
  class Pass {
   public:
    explicit Pass(CallGate& gate) : gate_(gate), entered_(gate.enter()) {}
    ~Pass() {
      if (entered_) gate_.leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool entered() const { return entered_; }

   private:
    CallGate& gate_;
    bool entered_;
  };

  bool enter() {
    std::lock_guard g(lock_);
    if (closed_) return false;
    callers_.push_back(std::this_thread::get_id());
    return true;
  }

  void leave() {
    {
      std::lock_guard g(lock_);
      auto it = std::find(callers_.begin(), callers_.end(), std::this_thread::get_id());
      if (it != callers_.end()) callers_.erase(it);
    }
    left_.notify_all();
  }

  void close() {
    const auto self = std::this_thread::get_id();
    std::unique_lock l(lock_);
    closed_ = true;
    left_.wait(l, [&] { return std::all_of(callers_.begin(), callers_.end(), [&](auto id) { return id == self; }); });
  }

  bool isClosed() const {
    std::lock_guard g(lock_);
    return closed_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable left_;
  bool closed_ = false;
  std::vector<std::thread::id> callers_;
};

}  // namespace ob
