#pragma once
// The machine's connectivity as one of five statuses, from the platform's path monitor: a
// registered callback hears every change once, on the main queue; `isReachable` lets callers
// skip work while offline; `testConnectivity` probes the configured service itself (a HEAD of
// "CONNECTIVITY_PROBE_URL", by default "BFF_BASE_URL", 5 s, only 200 counts) outside the
// request pipeline, so no token or context header goes with it. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "OBCore/Concurrency/Executor.h"
#include "OBNetwork/Errors/OBNetworkError.h"
#include "Platform/Network/PathMonitor.h"

namespace ob::network {

enum class OBNetworkConnectivityStatus { reachableViaWiFi, reachableViaCellular, reachableViaEthernet, notReachable, unknown };

std::string rawValue(OBNetworkConnectivityStatus s);
std::optional<OBNetworkConnectivityStatus> connectivityStatusFromRaw(const std::string& raw);
std::string description(OBNetworkConnectivityStatus s);
std::string icon(OBNetworkConnectivityStatus s);
bool isReachable(OBNetworkConnectivityStatus s);
const std::vector<OBNetworkConnectivityStatus>& allConnectivityStatuses();

struct ConnectivityUIError {
  std::string title;
  std::string message;
  bool isRetryable;
  bool operator==(const ConnectivityUIError&) const = default;
};

class OBNetworkConnectivity {
 public:
  using Status = OBNetworkConnectivityStatus;
  static constexpr double kProbeTimeoutSeconds = 5;

  /// The netlink monitor, the main queue and the configured probe URL; monitoring from creation.
  static OBNetworkConnectivity& shared();
  /// Workers run the probe (default: the shared TaskPool).
  OBNetworkConnectivity(std::unique_ptr<platform::PathMonitor> monitor, Executor& mainQueue, std::string probeURL,
                        Executor* worker = nullptr);
  ~OBNetworkConnectivity();

  Status currentStatus() const;
  bool isReachable() const;
  void setOnStatusChange(std::function<void(Status)> callback);

  void startMonitoring();
  void stopMonitoring();

  /// Calls `completion` on the main queue with whether the probe answered 200.
  void testConnectivity(std::function<void(bool)> completion);

  static std::tuple<std::string, std::string, std::string> getNoInternetErrorMessage();
  static std::vector<std::string> getTroubleshootingSuggestions();
  OBNetworkError createConnectivityError() const;
  ConnectivityUIError createUIError() const;

  static Status statusFromPath(const platform::NetworkPath& path);
  /// "CONNECTIVITY_PROBE_URL" of the bundle, else "BFF_BASE_URL".
  static std::string configuredProbeURL();
  /// One HEAD request; true only for an answer of 200. Blocks up to the time-out.
  static bool probe(const std::string& url, double timeoutSeconds = kProbeTimeoutSeconds);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::PathMonitor> monitor_;
  std::string probeURL_;
  Executor* worker_;
};

}  // namespace ob::network
