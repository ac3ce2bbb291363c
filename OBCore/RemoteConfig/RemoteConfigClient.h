#pragma once
// The remote-configuration side of the analytics and configuration service client.
//
// `LocalRemoteConfigClient` stands in for the service: its "server" is a source function
// (in the programs, a JSON file of key/value pairs; in tests, whatever the test returns).
// It keeps registered defaults, fetched and active values, and throttles fetches that come
// sooner than the minimum fetch interval (measured on its Clock). Completions run on the
// calling thread. Thread-safe.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Foundation/Bytes.h"

namespace ob {

/// A value as the client delivers it, with typed views and its source
/// (0 remote, 1 default, 2 static: neither).
struct RemoteConfigValue {
  nlohmann::json value;  // null when static
  int source = 2;

  bool boolValue() const;
  std::string stringValue() const;
  std::int64_t intValue() const;
  double doubleValue() const;
  Bytes dataValue() const;
};

class RemoteConfigClient {
 public:
  using FetchCompletion = std::function<void(int status, std::exception_ptr error)>;
  using ActivateCompletion = std::function<void(bool changed, std::exception_ptr error)>;

  virtual ~RemoteConfigClient() = default;
  virtual void setMinimumFetchInterval(double seconds) = 0;
  virtual double minimumFetchInterval() const = 0;
  virtual void setDefaults(const nlohmann::json& defaults) = 0;
  /// Status 0 no fetch yet, 1 success, 2 failure, 3 throttled.
  virtual void fetch(FetchCompletion completion) = 0;
  virtual void activate(ActivateCompletion completion) = 0;
  /// Status 0 fetched from the server, 1 using values fetched earlier, 2 error.
  virtual void fetchAndActivate(FetchCompletion completion) = 0;
  virtual RemoteConfigValue configValue(const std::string& key) const = 0;
};

class LocalRemoteConfigClient final : public RemoteConfigClient {
 public:
  /// Returns the server's values as a JSON object, or throws when they cannot be had.
  using Source = std::function<nlohmann::json()>;

  LocalRemoteConfigClient(Source source, Clock& clock = SystemClock::shared());
  /// The programs' client: values from the file named by "REMOTE_CONFIG_FILE" in the bundle
  /// configuration, else "remote-config.json" among the bundle's resources.
  static std::shared_ptr<LocalRemoteConfigClient> shared();
  static Source fileSource(std::filesystem::path file);

  void setMinimumFetchInterval(double seconds) override;
  double minimumFetchInterval() const override;
  void setDefaults(const nlohmann::json& defaults) override;
  void fetch(FetchCompletion completion) override;
  void activate(ActivateCompletion completion) override;
  void fetchAndActivate(FetchCompletion completion) override;
  RemoteConfigValue configValue(const std::string& key) const override;

 private:
  Source source_;
  Clock& clock_;
  mutable std::mutex lock_;
  double minimumFetchInterval_ = 43'200;
  nlohmann::json defaults_ = nlohmann::json::object();
  std::optional<nlohmann::json> fetched_;
  nlohmann::json active_ = nlohmann::json::object();
  std::optional<Clock::TimePoint> lastFetch_;
};

}  // namespace ob
