#pragma once
// The one entry for usage analytics and crash reports. `AnalyticsService` adds no rule of
// its own: every call goes to its provider (in the programs, the shared back end), except the
// device description and the configured flag, which always belong to the shared back end.
// None of the operations reports a failure. Thread-safe.

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ob {

struct AnalyticsEvent {
  std::string name;
  std::optional<nlohmann::json> parameters;  // an object of texts and numbers
};

class AnalyticsServiceProtocol {
 public:
  virtual ~AnalyticsServiceProtocol() = default;
  virtual void configure() = 0;
  virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
  virtual void logEvent(const AnalyticsEvent& event) = 0;
  virtual void logEvent(const std::string& name, const std::optional<nlohmann::json>& parameters) = 0;
  virtual void logScreenView(const std::string& screenName, const std::optional<std::string>& screenClass) = 0;
  virtual void setUserProperty(const std::optional<std::string>& value, const std::string& name) = 0;
  virtual void setUserID(const std::optional<std::string>& userID) = 0;
};

class CrashReportingServiceProtocol {
 public:
  virtual ~CrashReportingServiceProtocol() = default;
  virtual void configure() = 0;
  virtual void setCrashReportCollectionEnabled(bool enabled) = 0;
  virtual void logError(const std::exception& error, const std::optional<nlohmann::json>& userInfo) = 0;
  virtual void log(const std::string& message) = 0;
  virtual void setUserID(const std::optional<std::string>& userID) = 0;
  /// A null value clears the key.
  virtual void setCustomValue(const nlohmann::json& value, const std::string& key) = 0;
};

using DeviceMetadata = std::map<std::string, std::string>;

class AnalyticsAndCrashReportingServiceProtocol : public AnalyticsServiceProtocol, public CrashReportingServiceProtocol {
 public:
  // One implementation serves both interfaces' configure() and setUserID().
  void configure() override = 0;
  void setUserID(const std::optional<std::string>& userID) override = 0;
  virtual void configureAll() = 0;
  virtual bool isBackendConfigured() const = 0;
  virtual void setDeviceMetadata(const DeviceMetadata& metadata) = 0;
};

class AnalyticsService final : public AnalyticsAndCrashReportingServiceProtocol {
 public:
  static AnalyticsService& shared();
  explicit AnalyticsService(std::shared_ptr<AnalyticsAndCrashReportingServiceProtocol> provider);

  void configureAll() override;
  void configure() override;
  void setAnalyticsCollectionEnabled(bool enabled) override;
  void logEvent(const AnalyticsEvent& event) override;
  void logEvent(const std::string& name, const std::optional<nlohmann::json>& parameters) override;
  void logEvent(const std::string& name);
  void logScreenView(const std::string& screenName, const std::optional<std::string>& screenClass) override;
  void logScreenView(const std::string& screenName);
  void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
  void setUserID(const std::optional<std::string>& userID) override;
  void setCrashReportCollectionEnabled(bool enabled) override;
  void logError(const std::exception& error, const std::optional<nlohmann::json>& userInfo) override;
  void logError(const std::exception& error);
  void log(const std::string& message) override;
  void setCustomValue(const nlohmann::json& value, const std::string& key) override;
  void setDeviceMetadata(const DeviceMetadata& metadata) override;
  bool isBackendConfigured() const override;
  bool isConfigured() const { return isBackendConfigured(); }

 private:
  std::shared_ptr<AnalyticsAndCrashReportingServiceProtocol> provider_;
};

}  // namespace ob
