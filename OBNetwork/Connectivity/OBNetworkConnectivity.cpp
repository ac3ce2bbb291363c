#include "OBNetwork/Connectivity/OBNetworkConnectivity.h"

#include <curl/curl.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBNetwork/Client/HTTPSession.h"
#include "Platform/Bundle/BundleInfo.h"

namespace ob::network {

using S = OBNetworkConnectivityStatus;

std::string rawValue(S s) {
  switch (s) {
    case S::reachableViaWiFi: return "wifi";
    case S::reachableViaCellular: return "cellular";
    case S::reachableViaEthernet: return "ethernet";
    case S::notReachable: return "none";
    case S::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<S> connectivityStatusFromRaw(const std::string& raw) {
  for (S s : allConnectivityStatuses())
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::string description(S s) {
  switch (s) {
    case S::reachableViaWiFi: return "Connected via WiFi";
    case S::reachableViaCellular: return "Connected via Cellular";
    case S::reachableViaEthernet: return "Connected via Ethernet";
    case S::notReachable: return "No Internet Connection";
    case S::unknown: return "Connection Status Unknown";
  }
  return {};
}

std::string icon(S s) {
  switch (s) {
    case S::reachableViaWiFi: return "📶";
    case S::reachableViaCellular: return "📱";
    case S::reachableViaEthernet: return "🔌";
    case S::notReachable: return "❌";
    case S::unknown: return "❓";
  }
  return {};
}

bool isReachable(S s) { return s == S::reachableViaWiFi || s == S::reachableViaCellular || s == S::reachableViaEthernet; }

const std::vector<S>& allConnectivityStatuses() {
  static const std::vector<S> all = {S::reachableViaWiFi, S::reachableViaCellular, S::reachableViaEthernet,
                                     S::notReachable, S::unknown};
  return all;
}

// The callbacks hold this weakly, so a report that arrives after the monitor is gone is dropped.
struct OBNetworkConnectivity::State {
  explicit State(Executor& main) : mainQueue(main) {}
  Executor& mainQueue;
  mutable std::mutex statusLock;
  S currentStatus = S::unknown;
  std::function<void(S)> onStatusChange;

  void apply(S status, const std::shared_ptr<State>& self) {
    {
      std::lock_guard g(statusLock);
      if (currentStatus == status) return;
      currentStatus = status;
    }
    std::weak_ptr<State> weak = self;
    mainQueue.post([weak, status] {
      auto state = weak.lock();
      if (!state) return;
      std::function<void(S)> callback;
      {
        std::lock_guard g(state->statusLock);
        callback = state->onStatusChange;
      }
      if (callback) callback(status);
    });
  }
};

OBNetworkConnectivity& OBNetworkConnectivity::shared() {
  static OBNetworkConnectivity* instance = [] {
    auto* c = new OBNetworkConnectivity(std::make_unique<platform::NetlinkPathMonitor>(), MainQueue::shared(),
                                        configuredProbeURL());
    try {
      c->startMonitoring();
    } catch (...) {
      // Without rtnetlink the status stays unknown; the probe still works.
    }
    return c;
  }();
  return *instance;
}

OBNetworkConnectivity::OBNetworkConnectivity(std::unique_ptr<platform::PathMonitor> monitor, Executor& mainQueue,
                                             std::string probeURL, Executor* worker)
    : state_(std::make_shared<State>(mainQueue)),
      monitor_(std::move(monitor)),
      probeURL_(std::move(probeURL)),
      worker_(worker ? worker : &TaskPool::shared()) {}

OBNetworkConnectivity::~OBNetworkConnectivity() { stopMonitoring(); }

S OBNetworkConnectivity::currentStatus() const {
  std::lock_guard g(state_->statusLock);
  return state_->currentStatus;
}

bool OBNetworkConnectivity::isReachable() const { return network::isReachable(currentStatus()); }

void OBNetworkConnectivity::setOnStatusChange(std::function<void(S)> callback) {
  std::lock_guard g(state_->statusLock);
  state_->onStatusChange = std::move(callback);
}

void OBNetworkConnectivity::startMonitoring() {
  std::weak_ptr<State> weak = state_;
  monitor_->start([weak](const platform::NetworkPath& path) {
    if (auto state = weak.lock()) state->apply(statusFromPath(path), state);
  });
}

void OBNetworkConnectivity::stopMonitoring() {
  if (monitor_) monitor_->cancel();
}

S OBNetworkConnectivity::statusFromPath(const platform::NetworkPath& path) {
  using T = platform::InterfaceType;
  if (path.status != platform::NetworkPath::Status::satisfied) return S::notReachable;
  if (path.usesInterfaceType(T::wifi)) return S::reachableViaWiFi;
  if (path.usesInterfaceType(T::cellular)) return S::reachableViaCellular;
  if (path.usesInterfaceType(T::wiredEthernet)) return S::reachableViaEthernet;
  return S::reachableViaWiFi;
}

std::string OBNetworkConnectivity::configuredProbeURL() {
  if (auto bundle = platform::BundleInfo::main())
    if (auto url = bundle->string("CONNECTIVITY_PROBE_URL"); url && !url->empty() && url->find("$(") == std::string::npos)
      return *url;
  return AppConfiguration::bffBaseURL();
}

bool OBNetworkConnectivity::probe(const std::string& url, double timeoutSeconds) {
  if (url.empty() || !isSendableURL(url)) return false;
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds * 1000));
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return code == CURLE_OK && status == 200;
}

void OBNetworkConnectivity::testConnectivity(std::function<void(bool)> completion) {
  std::string url = probeURL_;
  Executor* main = &state_->mainQueue;
  worker_->post([url, main, completion = std::move(completion)] {
    bool ok = probe(url);
    main->post([completion, ok] { completion(ok); });
  });
}

std::tuple<std::string, std::string, std::string> OBNetworkConnectivity::getNoInternetErrorMessage() {
  return {"No Internet Connection",
          "Please check your internet connection and try again. Make sure you're connected to WiFi or have cellular "
          "data enabled.",
          "Try Again"};
}

std::vector<std::string> OBNetworkConnectivity::getTroubleshootingSuggestions() {
  return {"Check if WiFi is enabled and connected",     "Verify cellular data is enabled for this app",
          "Try switching between WiFi and cellular data", "Restart your device's network settings",
          "Move closer to your WiFi router",            "Contact your internet service provider if issues persist"};
}

OBNetworkError OBNetworkConnectivity::createConnectivityError() const {
  return OBNetworkError(isReachable() ? OBNetworkError::Kind::timeout : OBNetworkError::Kind::noInternetConnection);
}

ConnectivityUIError OBNetworkConnectivity::createUIError() const {
  if (isReachable()) return {"Connection Timeout", "The request is taking too long. Please try again.", true};
  return {"No Internet Connection",
          "Please check your internet connection and try again. Make sure you're connected to WiFi or have cellular "
          "data enabled.",
          true};
}

}  // namespace ob::network
