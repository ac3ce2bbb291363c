#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"

#include <cmath>
#include <future>

#include <date/date.h>
#include <fmt/format.h>

#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "Platform/Bundle/BundleInfo.h"

namespace ob {

std::atomic<bool> OBConnectionConfig::enableCachedConnection{false};

namespace {
const CustomLogCategory& category() {
  static const NeverDestroyed<CustomLogCategory> c([] {
    auto id = platform::BundleInfo::main()->bundleIdentifier();
    return CustomLogCategory(id.empty() ? "com.ombrix" : id, "RemoteConfig");
  }());
  return c.get();
}
#define RC_LOG(level, message) ::ob::Log().level((message), category(), __FILE__, __func__, __LINE__)

std::string sourceName(int source) {
  switch (source) {
    case 0: return "remote";
    case 1: return "default";
    case 2: return "static";
    default: return "unknown";
  }
}

template <class R>
R await(const std::function<void(std::function<void(R, std::exception_ptr)>)>& start) {
  std::promise<R> p;
  auto f = p.get_future();
  start([&p](R value, std::exception_ptr e) {
    if (e) {
      p.set_exception(e);
    } else {
      p.set_value(value);
    }
  });
  return f.get();
}
}  // namespace

std::string defaultDoubleText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) return fmt::format("{:.1f}", v);
  return fmt::format("{}", v);
}

std::string defaultDateText(std::chrono::system_clock::time_point t) {
  return date::format("%Y-%m-%d %H:%M:%S +0000", std::chrono::floor<std::chrono::seconds>(t));
}

std::shared_ptr<RemoteConfigBackendService> RemoteConfigBackendService::shared() {
  static auto service = std::make_shared<RemoteConfigBackendService>(LocalRemoteConfigClient::shared());
  return service;
}

RemoteConfigBackendService::RemoteConfigBackendService(std::shared_ptr<RemoteConfigClient> client, Clock& clock)
    : remoteConfig_(std::move(client)), clock_(clock) {}

void RemoteConfigBackendService::configure() {
  remoteConfig_->setMinimumFetchInterval(AppEnvironment::isDebug() ? 0.0 : 300.0);
  nlohmann::json defaults = nlohmann::json::object();
  for (auto key : allRemoteConfigKeys()) {
    const std::string raw(rawValue(key));
    switch (valueType(key)) {
      case RemoteConfigValueType::boolean: defaults[raw] = defaultBoolValue(key); break;
      case RemoteConfigValueType::integer: defaults[raw] = defaultIntValue(key); break;
      case RemoteConfigValueType::text: defaults[raw] = defaultStringValue(key); break;
    }
  }
  remoteConfig_->setDefaults(defaults);
  RC_LOG(info, "Default values set for " + std::to_string(defaults.size()) + " keys");
  RC_LOG(info, "Configured for " + AppEnvironment::current().displayName() +
                   " with fetch interval: " + defaultDoubleText(remoteConfig_->minimumFetchInterval()) + "s");
}

void RemoteConfigBackendService::record(RemoteConfigFetchStatus status) {
  std::lock_guard g(lock_);
  lastFetchStatus_ = status;
  lastFetchTime_ = clock_.wallNow();
}

void RemoteConfigBackendService::fetch(Completion completion) {
  std::weak_ptr<RemoteConfigBackendService> weak = weak_from_this();
  remoteConfig_->fetch([weak, completion](int status, std::exception_ptr error) {
    if (auto self = weak.lock())
      self->record(status >= 0 && status <= 3 ? static_cast<RemoteConfigFetchStatus>(status) : RemoteConfigFetchStatus::failure);
    if (error) {
      RC_LOG(error, "Fetch failed: " + localizedDescriptionOf(error));
    } else {
      RC_LOG(info, "Fetch succeeded with status: " + std::to_string(status));
    }
    if (completion) completion(error);
  });
}

void RemoteConfigBackendService::fetch() {
  await<bool>([this](auto done) { fetch([done](std::exception_ptr e) { done(true, e); }); });
}

void RemoteConfigBackendService::activate(Completion completion) {
  remoteConfig_->activate([completion](bool changed, std::exception_ptr error) {
    if (error) {
      RC_LOG(error, "Activate failed: " + localizedDescriptionOf(error));
    } else {
      RC_LOG(info, std::string("Activate succeeded, values changed: ") + (changed ? "true" : "false"));
    }
    if (completion) completion(error);
  });
}

void RemoteConfigBackendService::activate() {
  await<bool>([this](auto done) { activate([done](std::exception_ptr e) { done(true, e); }); });
}

void RemoteConfigBackendService::fetchAndActivate(FetchAndActivateCompletion completion) {
  std::weak_ptr<RemoteConfigBackendService> weak = weak_from_this();
  remoteConfig_->fetchAndActivate([weak, completion](int status, std::exception_ptr error) {
    if (status == 0 || status == 1) {
      if (auto self = weak.lock()) self->record(RemoteConfigFetchStatus::success);
    }
    if (error) {
      RC_LOG(error, "FetchAndActivate failed: " + localizedDescriptionOf(error));
      if (completion) completion(false, error);
      return;
    }
    const bool fresh = status == 0;
    RC_LOG(info, std::string("FetchAndActivate succeeded, new values: ") + (fresh ? "true" : "false"));
    if (completion) completion(fresh, nullptr);
  });
}

bool RemoteConfigBackendService::fetchAndActivate() {
  return await<bool>([this](auto done) { fetchAndActivate(done); });
}

bool RemoteConfigBackendService::getBool(RemoteConfigKey key) {
  const auto v = remoteConfig_->configValue(std::string(rawValue(key)));
  const bool value = v.boolValue();
  RC_LOG(debug, "GET " + std::string(rawValue(key)) + " = " + (value ? "true" : "false") + " (source: " + sourceName(v.source) + ")");
  return value;
}

std::string RemoteConfigBackendService::getString(RemoteConfigKey key) {
  const auto v = remoteConfig_->configValue(std::string(rawValue(key)));
  const auto value = v.stringValue();
  RC_LOG(debug, "GET " + std::string(rawValue(key)) + " = \"" + value + "\" (source: " + sourceName(v.source) + ")");
  return value;
}

std::int64_t RemoteConfigBackendService::getInt(RemoteConfigKey key) {
  const auto v = remoteConfig_->configValue(std::string(rawValue(key)));
  const auto value = v.intValue();
  RC_LOG(debug, "GET " + std::string(rawValue(key)) + " = " + std::to_string(value) + " (source: " + sourceName(v.source) + ")");
  return value;
}

double RemoteConfigBackendService::getDouble(RemoteConfigKey key) {
  const auto v = remoteConfig_->configValue(std::string(rawValue(key)));
  const auto value = v.doubleValue();
  RC_LOG(debug, "GET " + std::string(rawValue(key)) + " = " + defaultDoubleText(value) + " (source: " + sourceName(v.source) + ")");
  return value;
}

std::optional<Bytes> RemoteConfigBackendService::getData(RemoteConfigKey key) {
  const auto v = remoteConfig_->configValue(std::string(rawValue(key)));
  RC_LOG(debug, "GET " + std::string(rawValue(key)) + " = <Data> (source: " + sourceName(v.source) + ")");
  return v.dataValue();
}

std::optional<std::chrono::system_clock::time_point> RemoteConfigBackendService::lastFetchTime() const {
  std::lock_guard g(lock_);
  return lastFetchTime_;
}

RemoteConfigFetchStatus RemoteConfigBackendService::lastFetchStatus() const {
  std::lock_guard g(lock_);
  return lastFetchStatus_;
}

void RemoteConfigBackendService::logAllValues() {
  std::optional<std::chrono::system_clock::time_point> time;
  RemoteConfigFetchStatus status;
  {
    std::lock_guard g(lock_);
    time = lastFetchTime_;
    status = lastFetchStatus_;
  }
  RC_LOG(info, "========== ALL REMOTE CONFIG VALUES ==========");
  RC_LOG(info, "Last Fetch Time: " + (time ? defaultDateText(*time) : std::string("Never")));
  RC_LOG(info, "Last Fetch Status: " + std::string(name(status)));
  RC_LOG(info, std::string(47, '-'));
  for (auto key : allRemoteConfigKeys()) {
    const std::string raw(rawValue(key));
    const auto v = remoteConfig_->configValue(raw);
    std::string value, fallback;
    switch (valueType(key)) {
      case RemoteConfigValueType::integer:
        value = std::to_string(v.intValue());
        fallback = std::to_string(defaultIntValue(key));
        break;
      case RemoteConfigValueType::text:
        value = v.stringValue();
        fallback = defaultStringValue(key);
        break;
      case RemoteConfigValueType::boolean:
        value = v.boolValue() ? "true" : "false";
        fallback = defaultBoolValue(key) ? "true" : "false";
        break;
    }
    RC_LOG(info, raw + " = " + value + " (source: " + sourceName(v.source) + ", default: " + fallback + ")");
  }
  RC_LOG(info, std::string(47, '='));
}

}  // namespace ob
