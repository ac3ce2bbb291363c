#pragma once
// Hands a URL to the running instance of the program: the stand-in for the system giving an
// application the URLs of its scheme. The running instance listens on a Unix socket,
// "<$XDG_RUNTIME_DIR>/<folder>/instance.sock"; a second start of the program (the browser's
// `ombrix open-url URL`) connects, writes one URL, and learns whether it was taken.
//
// Only the user's own processes get through: the folder is the user's with mode 0700 (a folder
// found with looser rights is tightened, one owned by another user is refused), and each
// peer's uid is checked with SO_PEERCRED before a byte is read. A connection carries one URL of
// at most `maxURLBytes` bytes, printable ASCII only, of the configured scheme with one of the
// configured hosts ("<scheme>://<host>" then "?", "/", "#" or the end); anything else is
// refused and never reaches the handler.
//
// Wire: the sender writes the URL and shuts its writing side; the listener answers one line,
// "OK" or "ERR <reason>", and closes. A refused peer uid gets no answer.
//
// The listener owns the socket (and a lock file held while it listens, so two instances never
// both listen); it accepts on a thread of its own and calls the handler there, one URL at a
// time, before answering "OK" (a sender told "OK" knows the instance holds the URL; the handler
// must be short and hand real work to a queue). Destroying it stops the thread and removes the
// socket. `send` may be called from any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ob::platform {

class InstanceChannelError : public std::runtime_error {
 public:
  enum class Code { noRuntimeDirectory, unsafeFolder, pathTooLong, alreadyRunning, system };
  InstanceChannelError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

/// What a sender learns of its hand-over.
struct HandOverResult {
  enum class Case { delivered, noListener, refused, failed };
  Case value;
  std::string detail;  // the listener's reason or the system error; never the URL
};

class InstanceChannel {
 public:
  static constexpr std::size_t maxURLBytes = 8192;
  static constexpr const char* socketName = "instance.sock";

  using Handler = std::function<void(const std::string& url)>;
  /// Told of each refused connection (for the caller's log; the reason names no URL content).
  using RefusalHandler = std::function<void(const std::string& reason)>;

  /// "<$XDG_RUNTIME_DIR>/<folderName>"; throws `noRuntimeDirectory` when the variable is unset
  /// or not an absolute path. `folderName` must be one plain path component.
  static std::string runtimeFolder(const std::string& folderName);

  /// Whether `url` is one URL this channel carries: at most `maxURLBytes`, printable ASCII,
  /// "<scheme>://<host>" with `host` one of `hosts`, then nothing or "?", "/", "#".
  static bool isAcceptedURL(std::string_view url, std::string_view scheme, const std::vector<std::string>& hosts);

  /// Makes the folder, takes the lock and listens. Throws `InstanceChannelError`.
  InstanceChannel(std::string folder, std::string scheme, std::vector<std::string> hosts, Handler handler,
                  RefusalHandler onRefused = {});
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  const std::string& socketPath() const { return socketPath_; }

  /// Connects to the listener in `folder` and hands over `url`. Refuses locally (without
  /// connecting) a URL longer than `maxURLBytes`. Waits at most a few seconds for the answer.
  static HandOverResult send(const std::string& folder, const std::string& url);

 private:
  void run(std::stop_token stop);
  void serve(int connection);
  void refuse(const std::string& reason);

  std::string folder_;
  std::string scheme_;
  std::vector<std::string> hosts_;
  Handler handler_;
  RefusalHandler onRefused_;
  std::string socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::jthread thread_;
};

}  // namespace ob::platform
