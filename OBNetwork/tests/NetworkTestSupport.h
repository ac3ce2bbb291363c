#pragma once
// Shared pieces of the network tests: a recording analytics provider, a private context and
// device description, a manual main queue, and helpers that wait on conditions (never on time).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "OBCore/Analytics/AnalyticsService.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Device/OBDevice.h"
#include "OBNetwork/Analytics/NetworkAnalyticsLogger.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "tests/support/FakeService.h"

namespace ob::network::test {

class RecordingAnalytics final : public AnalyticsAndCrashReportingServiceProtocol {
 public:
  struct Event {
    std::string name;
    nlohmann::json parameters;
  };
  struct ErrorRecord {
    std::string domain;
    std::int64_t code;
    nlohmann::json userInfo;
  };
  void configure() override {}
  void setAnalyticsCollectionEnabled(bool) override {}
  void logEvent(const AnalyticsEvent& e) override { logEvent(e.name, e.parameters); }
  void logEvent(const std::string& name, const std::optional<nlohmann::json>& p) override {
    std::lock_guard g(lock);
    events.push_back({name, p.value_or(nlohmann::json::object())});
  }
  void logScreenView(const std::string&, const std::optional<std::string>&) override {}
  void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
  void setUserID(const std::optional<std::string>&) override {}
  void setCrashReportCollectionEnabled(bool) override {}
  void logError(const std::exception& e, const std::optional<nlohmann::json>& info) override {
    std::lock_guard g(lock);
    auto* d = dynamic_cast<const DomainError*>(&e);
    errors.push_back({d ? d->domain() : "", d ? d->code() : 0, info.value_or(nlohmann::json::object())});
  }
  void log(const std::string&) override {}
  void setCustomValue(const nlohmann::json& value, const std::string& key) override {
    std::lock_guard g(lock);
    customValues[key] = value;
  }
  void configureAll() override {}
  bool isBackendConfigured() const override { return true; }
  void setDeviceMetadata(const DeviceMetadata&) override {}

  std::vector<Event> eventsNamed(const std::string& name) {
    std::lock_guard g(lock);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::mutex lock;
  std::vector<Event> events;
  std::vector<ErrorRecord> errors;
  std::map<std::string, nlohmann::json> customValues;
};

/// Waits for a condition that other threads make true; fails the test after a safety limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

/// A private world for one network test: defaults, device description, context, analytics,
/// main queue and notification centre of its own.
struct NetworkWorld {
  ::TempFolder folder;
  std::shared_ptr<platform::UserDefaults> defaults =
      std::make_shared<platform::UserDefaults>(folder.path() / "standard.json");
  OBDeviceMock device{std::string("DEVICE-1"), "Model 7", "12.4.0", "host"};
  OBDeviceInfo deviceInfo{defaults, device};
  OBNetworkContext context{defaults, deviceInfo, std::string("api/v1")};
  RecordingAnalytics analytics;
  NetworkAnalyticsLogger analyticsLogger{analytics, [] { return std::optional<std::string>("DEVICE-1"); }};
  ManualMainQueue mainQueue;
  NotificationCenter center;

  NetworkDependencies deps(Clock* clock = nullptr) {
    NetworkDependencies d;
    d.clock = clock ? clock : &SystemClock::shared();
    d.mainQueue = &mainQueue;
    d.context = &context;
    d.analytics = &analyticsLogger;
    d.worker = &TaskPool::shared();
    d.center = &center;
    return d;
  }

  /// Drains the main queue until `done` holds.
  bool drainUntil(const std::function<bool()>& done) {
    return eventually([&] {
      mainQueue.drain();
      return done();
    });
  }
};

}  // namespace ob::network::test
