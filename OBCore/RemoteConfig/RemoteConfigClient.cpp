#include "OBCore/RemoteConfig/RemoteConfigClient.h"

#include <cctype>

#include "OBCore/Foundation/Errors.h"
#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Files/FileUtilities.h"

namespace ob {

namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

bool RemoteConfigValue::boolValue() const {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto s = lower(value.get<std::string>());
    return s == "true" || s == "yes" || s == "y" || s == "on" || s == "1" || s == "t";
  }
  return false;
}

std::string RemoteConfigValue::stringValue() const {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "";
  return value.dump();
}

std::int64_t RemoteConfigValue::intValue() const {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    try {
      return static_cast<std::int64_t>(std::stod(value.get<std::string>()));
    } catch (...) {
    }
  }
  return 0;
}

double RemoteConfigValue::doubleValue() const {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    try {
      return std::stod(value.get<std::string>());
    } catch (...) {
    }
  }
  return 0;
}

Bytes RemoteConfigValue::dataValue() const {
  const auto s = stringValue();
  return Bytes(s.begin(), s.end());
}

LocalRemoteConfigClient::LocalRemoteConfigClient(Source source, Clock& clock) : source_(std::move(source)), clock_(clock) {}

std::shared_ptr<LocalRemoteConfigClient> LocalRemoteConfigClient::shared() {
  static auto client = [] {
    auto bundle = platform::BundleInfo::main();
    auto configured = bundle->string("REMOTE_CONFIG_FILE");
    std::filesystem::path file = configured && !configured->empty() ? std::filesystem::path(*configured)
                                                                     : bundle->resourceDirectory() / "remote-config.json";
    return std::make_shared<LocalRemoteConfigClient>(fileSource(file));
  }();
  return client;
}

LocalRemoteConfigClient::Source LocalRemoteConfigClient::fileSource(std::filesystem::path file) {
  return [file]() -> nlohmann::json {
    auto text = platform::readWholeFile(file);
    if (!text) throw DomainError("com.ombrix.remoteconfig", 1, {}, "Remote configuration is unavailable: " + file.string());
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) throw DomainError("com.ombrix.remoteconfig", 2, {}, "Remote configuration is not a JSON object");
    return j;
  };
}

void LocalRemoteConfigClient::setMinimumFetchInterval(double seconds) {
  std::lock_guard g(lock_);
  minimumFetchInterval_ = seconds;
}
double LocalRemoteConfigClient::minimumFetchInterval() const {
  std::lock_guard g(lock_);
  return minimumFetchInterval_;
}
void LocalRemoteConfigClient::setDefaults(const nlohmann::json& defaults) {
  std::lock_guard g(lock_);
  defaults_ = defaults.is_object() ? defaults : nlohmann::json::object();
}

void LocalRemoteConfigClient::fetch(FetchCompletion completion) {
  {
    std::lock_guard g(lock_);
    const auto now = clock_.now();
    if (lastFetch_ && now - *lastFetch_ < secondsToDuration(minimumFetchInterval_)) {
      // Too soon: keep what was fetched before.
      if (completion) completion(3, nullptr);
      return;
    }
    lastFetch_ = now;
  }
  try {
    auto values = source_();
    {
      std::lock_guard g(lock_);
      fetched_ = std::move(values);
    }
    if (completion) completion(1, nullptr);
  } catch (...) {
    if (completion) completion(2, std::current_exception());
  }
}

void LocalRemoteConfigClient::activate(ActivateCompletion completion) {
  bool changed = false;
  {
    std::lock_guard g(lock_);
    if (fetched_) {
      changed = *fetched_ != active_;
      active_ = *fetched_;
    }
  }
  if (completion) completion(changed, nullptr);
}

void LocalRemoteConfigClient::fetchAndActivate(FetchCompletion completion) {
  fetch([this, completion](int status, std::exception_ptr error) {
    if (error) {
      if (completion) completion(2, error);
      return;
    }
    activate(nullptr);
    if (completion) completion(status == 1 ? 0 : 1, nullptr);
  });
}

RemoteConfigValue LocalRemoteConfigClient::configValue(const std::string& key) const {
  std::lock_guard g(lock_);
  if (auto it = active_.find(key); it != active_.end() && !it->is_null()) return {*it, 0};
  if (auto it = defaults_.find(key); it != defaults_.end() && !it->is_null()) return {*it, 1};
  return {nullptr, 2};
}

}  // namespace ob
