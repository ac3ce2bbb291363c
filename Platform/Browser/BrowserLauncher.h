#pragma once
// Opens a URL in the user's default browser by starting "xdg-open" with the URL as its one
// argument (posix_spawnp, never a shell, so no character of the URL is interpreted). The
// child inherits no descriptor beyond 0–2 and is reaped on a detached thread so it never
// lingers as a zombie. A spawn that fails is reported by `open` returning false. Thread-safe.

#include <string>
#include <vector>

namespace ob::platform {

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  /// True when the opener was started; its own outcome is not awaited.
  virtual bool open(const std::string& url) = 0;
  static BrowserLauncher& shared();
};

/// Starts `program` (looked up in PATH) with the URL as its only argument.
class XdgBrowserLauncher final : public BrowserLauncher {
 public:
  explicit XdgBrowserLauncher(std::string program = "xdg-open") : program_(std::move(program)) {}
  bool open(const std::string& url) override;
  /// As `open`, but waits for the opener and answers its exit status (-1 when not started).
  int openAndWait(const std::string& url);

 private:
  int spawn(const std::string& url, bool wait);
  std::string program_;
};

}  // namespace ob::platform
