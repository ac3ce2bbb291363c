#include "OmbrixFileProvider/Core/CrashCheckpoint.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ob::fileprovider {

void crashCheckpoint(std::string_view step) {
  // Read once: the daemon's environment does not change while it runs.
  static const std::string target = [] {
    const char* value = std::getenv(crashCheckpointVariable);
    return std::string(value ? value : "");
  }();
  if (!target.empty() && target == step) ::kill(::getpid(), SIGKILL);
}

}  // namespace ob::fileprovider
