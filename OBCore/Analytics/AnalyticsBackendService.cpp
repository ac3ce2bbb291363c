#include "OBCore/Analytics/AnalyticsBackendService.h"

#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "Platform/Bundle/BundleInfo.h"

namespace ob {

namespace {
const CustomLogCategory& category() {
  static const NeverDestroyed<CustomLogCategory> c([] {
    auto id = platform::BundleInfo::main()->bundleIdentifier();
    return CustomLogCategory(id.empty() ? "com.ombrix" : id, "Analytics");
  }());
  return c.get();
}
#define AN_LOG(level, cat, message) ::ob::Log().level((message), (cat), __FILE__, __func__, __LINE__)
const AppLogCategory kGeneral(AppLogCategory::general);
}  // namespace

std::shared_ptr<AnalyticsBackendService> AnalyticsBackendService::sharedPointer() {
  static auto service = std::make_shared<AnalyticsBackendService>(std::make_shared<LocalAnalyticsClient>(),
                                                                  platform::BundleInfo::main()->resourceDirectory());
  return service;
}

AnalyticsBackendService& AnalyticsBackendService::shared() { return *sharedPointer(); }

AnalyticsBackendService::AnalyticsBackendService(std::shared_ptr<AnalyticsClient> client, std::filesystem::path configDirectory)
    : client_(std::move(client)), configDirectory_(std::move(configDirectory)) {}

bool AnalyticsBackendService::isBackendConfigured() const {
  std::lock_guard g(lock_);
  return isConfigured_;
}

void AnalyticsBackendService::setDeviceMetadata(const DeviceMetadata& metadata) {
  std::lock_guard g(lock_);
  deviceMetadata_ = metadata;
}

DeviceMetadata AnalyticsBackendService::deviceMetadata() const {
  std::lock_guard g(lock_);
  return deviceMetadata_;
}

void AnalyticsBackendService::configureAll() {
  if (isBackendConfigured()) {
    AN_LOG(info, kGeneral, "Analytics service client already configured");
    return;
  }
  const auto env = AppEnvironment::current();
  const std::string resource = std::string(kConfigBaseName) + "-Info-" + env.shortName();
  const auto file = configDirectory_ / (resource + ".json");
  std::optional<nlohmann::json> options;
  if (!std::filesystem::exists(file)) {
    AN_LOG(error, category(), "Could not find " + resource + ".json in app bundle");
  } else {
    options = client_->loadOptions(file);
  }
  if (!options) {
    AN_LOG(error, kGeneral, "Missing or unloadable analytics service client config for: " + env.displayName());
    return;
  }
  client_->configure(*options);
  {
    std::lock_guard g(lock_);
    isConfigured_ = true;
  }
  configure();
  const auto metadata = deviceMetadata();
  const std::pair<const char*, const char*> properties[] = {
      {"platform", "p"}, {"app_version", "av"}, {"os_version", "ov"}, {"device_model", "m"}};
  for (const auto& [property, key] : properties) {
    auto it = metadata.find(key);
    client_->setUserProperty(it == metadata.end() ? std::nullopt : std::optional<std::string>(it->second), property);
  }
  AN_LOG(info, category(), "Analytics service client configured for: " + env.displayName());
  AN_LOG(info, category(), "Using config: " + file.string());
}

void AnalyticsBackendService::configure() {
  const auto env = AppEnvironment::current();
  client_->setAnalyticsCollectionEnabled(true);
  AN_LOG(info, category(), "Analytics enabled for " + env.displayName());
  if (!AppEnvironment::isDebug()) {
    client_->setCrashCollectionEnabled(true);
    AN_LOG(info, category(), "Crash reporting enabled for " + env.displayName());
    for (const auto& [key, value] : deviceMetadata()) client_->setCustomValue(value, "device_" + key);
    client_->setCustomValue(env.displayName(), "environment");
  } else {
    client_->setCrashCollectionEnabled(false);
    AN_LOG(info, category(), "Crash reporting disabled for " + env.displayName());
  }
}

nlohmann::json AnalyticsBackendService::eventParameters(const std::optional<nlohmann::json>& parameters) const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : deviceMetadata()) out["device_" + key] = value;
  out["environment"] = AppEnvironment::current().displayName();
  if (parameters && parameters->is_object())
    for (auto it = parameters->begin(); it != parameters->end(); ++it) out[it.key()] = it.value();
  return out;
}

void AnalyticsBackendService::setAnalyticsCollectionEnabled(bool e) { client_->setAnalyticsCollectionEnabled(e); }
void AnalyticsBackendService::logEvent(const AnalyticsEvent& event) { logEvent(event.name, event.parameters); }
void AnalyticsBackendService::logEvent(const std::string& name, const std::optional<nlohmann::json>& parameters) {
  client_->logEvent(name, eventParameters(parameters));
}
void AnalyticsBackendService::logScreenView(const std::string& screenName, const std::optional<std::string>& screenClass) {
  client_->logEvent("screen_view", eventParameters(nlohmann::json{{"screen_name", screenName},
                                                                  {"screen_class", screenClass.value_or(screenName)}}));
}
void AnalyticsBackendService::setUserProperty(const std::optional<std::string>& v, const std::string& n) {
  client_->setUserProperty(v, n);
}
void AnalyticsBackendService::setUserID(const std::optional<std::string>& id) {
  client_->setUserID(id);
  client_->crashSetUserID(id);
}
void AnalyticsBackendService::setCrashReportCollectionEnabled(bool e) { client_->setCrashCollectionEnabled(e); }
void AnalyticsBackendService::logError(const std::exception& error, const std::optional<nlohmann::json>& userInfo) {
  // Sent as a non-fatal record with the caller's user information.
  nlohmann::json info = userInfo && userInfo->is_object() ? *userInfo : nlohmann::json::object();
  if (auto* d = dynamic_cast<const DomainError*>(&error)) {
    info["domain"] = d->domain();
    info["code"] = d->code();
  }
  client_->recordError(localizedDescriptionOf(error), info);
}
void AnalyticsBackendService::log(const std::string& message) { client_->crashLog(message); }
void AnalyticsBackendService::setCustomValue(const nlohmann::json& v, const std::string& k) { client_->setCustomValue(v, k); }

}  // namespace ob
