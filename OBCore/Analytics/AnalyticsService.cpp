#include "OBCore/Analytics/AnalyticsService.h"

#include "OBCore/Analytics/AnalyticsBackendService.h"

namespace ob {

AnalyticsService& AnalyticsService::shared() {
  static AnalyticsService service(AnalyticsBackendService::sharedPointer());
  return service;
}

AnalyticsService::AnalyticsService(std::shared_ptr<AnalyticsAndCrashReportingServiceProtocol> provider)
    : provider_(std::move(provider)) {}

void AnalyticsService::configureAll() { provider_->configureAll(); }
void AnalyticsService::configure() { provider_->configure(); }
void AnalyticsService::setAnalyticsCollectionEnabled(bool e) { provider_->setAnalyticsCollectionEnabled(e); }
void AnalyticsService::logEvent(const AnalyticsEvent& event) { provider_->logEvent(event); }
void AnalyticsService::logEvent(const std::string& name, const std::optional<nlohmann::json>& p) {
  provider_->logEvent(name, p);
}
void AnalyticsService::logEvent(const std::string& name) { provider_->logEvent(name, std::nullopt); }
void AnalyticsService::logScreenView(const std::string& n, const std::optional<std::string>& c) {
  provider_->logScreenView(n, c);
}
void AnalyticsService::logScreenView(const std::string& n) { provider_->logScreenView(n, std::nullopt); }
void AnalyticsService::setUserProperty(const std::optional<std::string>& v, const std::string& n) {
  provider_->setUserProperty(v, n);
}
void AnalyticsService::setUserID(const std::optional<std::string>& id) { provider_->setUserID(id); }
void AnalyticsService::setCrashReportCollectionEnabled(bool e) { provider_->setCrashReportCollectionEnabled(e); }
void AnalyticsService::logError(const std::exception& e, const std::optional<nlohmann::json>& u) { provider_->logError(e, u); }
void AnalyticsService::logError(const std::exception& e) { provider_->logError(e, std::nullopt); }
void AnalyticsService::log(const std::string& m) { provider_->log(m); }
void AnalyticsService::setCustomValue(const nlohmann::json& v, const std::string& k) { provider_->setCustomValue(v, k); }
void AnalyticsService::setDeviceMetadata(const DeviceMetadata& m) { AnalyticsBackendService::shared().setDeviceMetadata(m); }
bool AnalyticsService::isBackendConfigured() const { return AnalyticsBackendService::shared().isBackendConfigured(); }

}  // namespace ob
