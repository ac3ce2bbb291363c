#pragma once
// Named checkpoints inside the container's multi-step writes ("create.rowCommitted", ...).
// Production installs nothing and every checkpoint is a no-op; crash-safety tests install a
// handler that kills the process (or throws) at a chosen step. Thread-safe.

#include <functional>
#include <string_view>

namespace ob::vault::hooks {

using CheckpointHandler = std::function<void(std::string_view step)>;

void setCheckpointHandler(CheckpointHandler handler);
void checkpoint(std::string_view step);

}  // namespace ob::vault::hooks
