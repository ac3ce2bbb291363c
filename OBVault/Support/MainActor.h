#pragma once
// Runs main-actor work (user database, workspace settings, "vaultCreated") on
// the MainQueue and waits for it: inline when the caller already is the main thread, else
// posted and awaited. The caller must not hold a lock the main thread may need.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "OBCore/Concurrency/MainQueue.h"

namespace ob::vault {

template <class F>
auto onMainActor(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto& queue = MainQueue::shared();
  if (queue.isMainThread()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = task->get_future();
  queue.post([task] { (*task)(); });
  return result.get();
}

}  // namespace ob::vault

namespace ob::vault {

/// Runs `work` on a new thread while the calling thread serves as the main thread, draining
/// the shared ManualMainQueue until the work has ended; rethrows the work's exception. For
/// programs and tests without an event loop.
void runDrainingMainQueue(const std::function<void()>& work);

}  // namespace ob::vault
