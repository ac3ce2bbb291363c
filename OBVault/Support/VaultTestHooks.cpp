#include "OBVault/Support/VaultTestHooks.h"

#include <memory>
#include <mutex>

namespace ob::vault::hooks {

namespace {
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CheckpointHandler>& handler() {
  static std::shared_ptr<CheckpointHandler> h;
  return h;
}
}  // namespace

void setCheckpointHandler(CheckpointHandler h) {
  std::lock_guard g(lock());
  handler() = h ? std::make_shared<CheckpointHandler>(std::move(h)) : nullptr;
}

void checkpoint(std::string_view step) {
  std::shared_ptr<CheckpointHandler> h;
  {
    std::lock_guard g(lock());
    h = handler();
  }
  if (h) (*h)(step);
}

}  // namespace ob::vault::hooks
