#pragma once
// Named steps inside the extension's multi-step writes ("content.stored", ...), where crash
// tests cut a running daemon. When the environment variable "OMBRIX_FP_KILL_AT" names the
// step, the process sends itself SIGKILL on reaching it; unset (as outside those tests),
// a checkpoint does nothing.

#include <string_view>

namespace ob::fileprovider {

inline constexpr const char* crashCheckpointVariable = "OMBRIX_FP_KILL_AT";

void crashCheckpoint(std::string_view step);

}  // namespace ob::fileprovider
