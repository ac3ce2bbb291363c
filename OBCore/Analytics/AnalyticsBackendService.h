#pragma once
// The analytics and crash-report back end: the only code that drives the service client.
// It picks the client's configuration file by environment ("AnalyticsService-Info-<short
// name>.json" among the bundle's resources), turns the device description into user
// properties, event parameters ("device_<key>" and "environment") and crash-report keys,
// and collects crash reports in every build that is not a debug build. One lock guards the
// configured flag and the device description; `configureAll` must not race with itself.

#include <filesystem>
#include <memory>
#include <mutex>

#include "OBCore/Analytics/AnalyticsClient.h"
#include "OBCore/Analytics/AnalyticsService.h"

namespace ob {

class AnalyticsBackendService final : public AnalyticsAndCrashReportingServiceProtocol {
 public:
  static constexpr const char* kConfigBaseName = "AnalyticsService";

  static AnalyticsBackendService& shared();
  static std::shared_ptr<AnalyticsBackendService> sharedPointer();
  AnalyticsBackendService(std::shared_ptr<AnalyticsClient> client, std::filesystem::path configDirectory);

  void configureAll() override;
  bool isBackendConfigured() const override;
  void setDeviceMetadata(const DeviceMetadata& metadata) override;
  void configure() override;
  void setAnalyticsCollectionEnabled(bool enabled) override;
  void logEvent(const AnalyticsEvent& event) override;
  void logEvent(const std::string& name, const std::optional<nlohmann::json>& parameters) override;
  void logScreenView(const std::string& screenName, const std::optional<std::string>& screenClass) override;
  void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
  void setUserID(const std::optional<std::string>& userID) override;
  void setCrashReportCollectionEnabled(bool enabled) override;
  void logError(const std::exception& error, const std::optional<nlohmann::json>& userInfo) override;
  void log(const std::string& message) override;
  void setCustomValue(const nlohmann::json& value, const std::string& key) override;

  DeviceMetadata deviceMetadata() const;
  /// Event parameters: "device_<key>" per metadata entry, "environment", then the caller's.
  nlohmann::json eventParameters(const std::optional<nlohmann::json>& parameters) const;

 private:
  std::shared_ptr<AnalyticsClient> client_;
  std::filesystem::path configDirectory_;
  mutable std::mutex lock_;
  bool isConfigured_ = false;
  DeviceMetadata deviceMetadata_;
};

}  // namespace ob
