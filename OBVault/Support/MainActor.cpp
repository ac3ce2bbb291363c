#include "OBVault/Support/MainActor.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ob::vault {

void runDrainingMainQueue(const std::function<void()>& work) {
  auto* queue = dynamic_cast<ManualMainQueue*>(&MainQueue::shared());
  if (!queue) throw std::logic_error("runDrainingMainQueue needs the manual main queue");
  std::packaged_task<void()> task(work);
  auto done = task.get_future();
  std::thread worker(std::move(task));
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) queue->drain();
  queue->drain();
  worker.join();
  done.get();
}

}  // namespace ob::vault
