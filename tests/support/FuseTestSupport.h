#pragma once
// What tests of real FUSE mounts share: whether this machine can mount at all, and a wait for
// another process's effect.
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace ob::test {

/// Why real mounts cannot run here (no usable /dev/fuse, no fusermount3), or nothing.
inline std::optional<std::string> fuseUnavailable() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (::access((std::string(dir) + "/fusermount3").c_str(), X_OK) == 0) return std::nullopt;
  return "fusermount3 is not installed";
}

/// Checks `done` every 20 ms until it holds or `limit` has passed; its last answer.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(20)) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace ob::test
