#pragma once
// The key bridge of one domain's daemon: a Unix socket (folder 0700, socket 0600) through
// which a client hands the domain's keys to the extension, clears them, signals containers
// or asks for the unmount.
//
// A peer is admitted only when it runs as this user (SO_PEERCRED) and its executable
// (/proc/<pid>/exe) is on the allowed list; when the check cannot run, the peer is refused.
// A program on the action list instead (the daemon's own command line) may only ping and
// ask for context actions.
// Each connection has a thread of its own, so a peer that stalls mid-frame holds only its
// own connection, which is closed when a frame takes longer than the frame timeout. What a
// peer sends is parsed by the bounded `FrameReader`; a refused or malformed request changes
// nothing.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "Platform/FileProvider/FPBridgeProtocol.h"

namespace ob::fileprovider {

class FPBridgeServer {
 public:
  struct Options {
    std::filesystem::path socketPath;
    std::vector<std::filesystem::path> allowedPeers;
    std::chrono::milliseconds frameTimeout{5000};
    /// Programs admitted for ping and context actions only.
    std::vector<std::filesystem::path> actionPeers;
  };

  FPBridgeServer(Options options, std::weak_ptr<FileProviderExtension> extension, std::function<void()> onUnmount);
  ~FPBridgeServer();
  FPBridgeServer(const FPBridgeServer&) = delete;
  FPBridgeServer& operator=(const FPBridgeServer&) = delete;

  /// Binds and starts accepting; throws `std::system_error` when the socket cannot be made.
  void start();
  void stop();

  enum class PeerAccess { full, actionsOnly };
  /// The answer to one request (tests call it directly).
  platform::BridgeFrame handle(const platform::BridgeFrame& request, PeerAccess access = PeerAccess::full);

  /// Whether the peer on `fd` is this user running an allowed program; `why` says why not.
  static bool peerAllowed(int fd, const std::vector<std::filesystem::path>& allowed, std::string* why = nullptr);
  /// The allowed programs of a bundle value: paths separated by ":".
  static std::vector<std::filesystem::path> parseAllowedPeers(const std::string& value);

 private:
  void acceptLoop(std::stop_token stop);
  void serve(int fd, PeerAccess access, std::stop_token stop);
  struct Connection {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  Options options_;
  std::weak_ptr<FileProviderExtension> extension_;
  std::function<void()> onUnmount_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "FPBridge"};
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::jthread acceptThread_;
  std::mutex connectionsLock_;
  std::list<Connection> connections_;
  std::vector<int> openFds_;
};

}  // namespace ob::fileprovider
