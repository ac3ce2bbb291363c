#pragma once
// Shared doubles for the sync engine's tests: an executor whose jobs the test runs one by one
// on its own thread, and an authentication service without a token.

#include <cstddef>
#include <deque>
#include <utility>

#include "OBCore/Concurrency/Executor.h"
#include "OBNetwork/testing/FixedTokenAuth.h"

namespace ob::testing {

using NoAuth = ob::test::FixedTokenAuth;

class ManualExecutor final : public Executor {
 public:
  void post(Task task) override { queue_.push_back(std::move(task)); }
  std::size_t pending() const { return queue_.size(); }
  /// Runs the oldest job (a cycle body) on the test thread.
  bool runOne() {
    if (queue_.empty()) return false;
    auto t = std::move(queue_.front());
    queue_.pop_front();
    t();
    return true;
  }
  /// Runs jobs until none is left, including those the jobs post.
  std::size_t runAll() {
    std::size_t n = 0;
    while (runOne()) ++n;
    return n;
  }

 private:
  std::deque<Task> queue_;
};

}  // namespace ob::testing
