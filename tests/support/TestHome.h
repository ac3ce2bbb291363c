#pragma once
// Keeps a test program out of the real home folder, however it is started (ctest, by hand, a
// death test re-running it): HOME, the XDG folders and, when unset, OMBRIX_HOME all point into
// a private test folder before the first test runs, so whatever falls back to them (user
// defaults, group containers, caches, sockets) lands there.

#include <filesystem>
#include <optional>

namespace ob::testing {

class TestHome {
 public:
  /// Confines this process and the processes it starts; a process already confined by the
  /// test program that started it keeps its parent's folders.
  TestHome();
  /// Removes the folders this instance created (never a given OMBRIX_HOME).
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

 private:
  std::optional<std::filesystem::path> ownRoot_;
  std::optional<std::filesystem::path> runtime_;
};

}  // namespace ob::testing
