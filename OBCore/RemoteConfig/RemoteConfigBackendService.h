#pragma once
// The remote-configuration back end: the one place that drives the service client's
// remote-configuration side. `configure` sets the minimum fetch interval by build type
// (0 s in debug builds, 300 s otherwise) and registers the built-in defaults; fetches
// record their time and outcome under one lock; typed reads ask the client afresh and log one
// debug line; `logAllValues` dumps every key to the log. Nothing is persisted.
// Thread-safe. `OBConnectionConfig` holds one process-wide switch read elsewhere.

#include <atomic>
#include <memory>
#include <mutex>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/RemoteConfig/RemoteConfigClient.h"
#include "OBCore/RemoteConfig/RemoteConfigServiceProtocol.h"

namespace ob {

class RemoteConfigBackendService final : public RemoteConfigServiceProtocol,
                                         public std::enable_shared_from_this<RemoteConfigBackendService> {
 public:
  static std::shared_ptr<RemoteConfigBackendService> shared();
  explicit RemoteConfigBackendService(std::shared_ptr<RemoteConfigClient> client, Clock& clock = SystemClock::shared());

  void configure() override;
  void fetch(Completion completion) override;
  void fetch() override;
  void activate(Completion completion) override;
  void activate() override;
  void fetchAndActivate(FetchAndActivateCompletion completion) override;
  bool fetchAndActivate() override;
  bool getBool(RemoteConfigKey key) override;
  std::string getString(RemoteConfigKey key) override;
  std::int64_t getInt(RemoteConfigKey key) override;
  double getDouble(RemoteConfigKey key) override;
  std::optional<Bytes> getData(RemoteConfigKey key) override;
  std::optional<std::chrono::system_clock::time_point> lastFetchTime() const override;
  RemoteConfigFetchStatus lastFetchStatus() const override;
  void logAllValues() override;

 private:
  void record(RemoteConfigFetchStatus status);
  std::shared_ptr<RemoteConfigClient> remoteConfig_;
  Clock& clock_;
  mutable std::mutex lock_;
  std::optional<std::chrono::system_clock::time_point> lastFetchTime_;
  RemoteConfigFetchStatus lastFetchStatus_ = RemoteConfigFetchStatus::noFetchYet;
};

struct OBConnectionConfig {
  static std::atomic<bool> enableCachedConnection;
};

/// Swift's default text of a floating-point number: "300.0", "0.5".
std::string defaultDoubleText(double value);
/// The default text of a date: "2025-10-25 12:00:00 +0000".
std::string defaultDateText(std::chrono::system_clock::time_point time);

}  // namespace ob
