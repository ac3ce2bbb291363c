#pragma once
// The machine's network path, watched the way the system's path monitor would: a path is
// satisfied when an interface that is up holds a default route (IPv4 or IPv6), and it uses
// the interfaces that hold one. `NetlinkPathMonitor` listens to rtnetlink (link and route
// changes) and reports the path once at start and again whenever it changes, on its own
// thread; its sockets belong to the network namespace of the thread that calls `start`.
// `ManualPathMonitor` is the stand-in for tests. Thread-safe.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ob::platform {

enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other };

struct NetworkPath {
  enum class Status { satisfied, unsatisfied, requiresConnection };
  Status status = Status::unsatisfied;
  /// The kinds of the interfaces the path uses, without repeats.
  std::vector<InterfaceType> interfaceTypes;

  bool usesInterfaceType(InterfaceType type) const;
  bool operator==(const NetworkPath&) const = default;
};

class PathMonitor {
 public:
  using Handler = std::function<void(const NetworkPath&)>;
  virtual ~PathMonitor() = default;
  /// Starts reporting paths to `handler` (first the current one). Throws when it cannot watch.
  virtual void start(Handler handler) = 0;
  /// Stops reporting; a report already under way may finish.
  virtual void cancel() = 0;
};

/// The kind of an interface: Wi-Fi when sysfs shows a "wireless" entry (or "phy80211"),
/// cellular for DEVTYPE=wwan, wired Ethernet for other ARPHRD_ETHER devices, loopback, else other.
InterfaceType classifyInterface(const std::string& name, unsigned short arphrdType,
                                const std::filesystem::path& sysfsNetRoot = "/sys/class/net");

class NetlinkPathMonitor final : public PathMonitor {
 public:
  explicit NetlinkPathMonitor(std::filesystem::path sysfsNetRoot = "/sys/class/net");
  ~NetlinkPathMonitor() override;
  void start(Handler handler) override;
  void cancel() override;

  /// Reads the current path through a fresh rtnetlink socket of the caller's namespace.
  NetworkPath currentPath() const;

 private:
  NetworkPath readPath(int socket) const;
  void run();
  std::filesystem::path sysfsRoot_;
  int eventSocket_ = -1;
  int requestSocket_ = -1;
  int wakeFd_ = -1;
  Handler handler_;
  std::optional<NetworkPath> last_;
  std::mutex lock_;
  std::thread thread_;
};

class ManualPathMonitor final : public PathMonitor {
 public:
  void start(Handler handler) override;
  void cancel() override;
  /// Reports `path` as the monitor would, on the calling thread.
  void send(const NetworkPath& path);
  bool isStarted() const;

 private:
  mutable std::mutex lock_;
  Handler handler_;
};

}  // namespace ob::platform
