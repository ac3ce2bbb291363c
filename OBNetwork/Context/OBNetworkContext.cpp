#include "OBNetwork/Context/OBNetworkContext.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <cstdio>
#include <iostream>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Analytics/NetworkAnalyticsLogger.h"

namespace ob::network {

RequestOptions::RequestOptions(std::string id) : workspaceId(std::move(id)) {
  if (workspaceId.empty())
    for (int i = 0; i < 3; ++i) std::cerr << "======================== workspaceId is empty ========================\n";
}

// ---- Device information ----

namespace {

std::string randomUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace

OBDeviceInfo& OBDeviceInfo::shared() {
  static OBDeviceInfo* info = new OBDeviceInfo(platform::UserDefaults::standard(), OBDevice::shared());
  return *info;
}

OBDeviceInfo::OBDeviceInfo(std::shared_ptr<platform::UserDefaults> defaults, const OBDeviceProtocol& device)
    : defaults_(std::move(defaults)),
      deviceModel_(device.deviceModel()),
      osVersion_(device.osVersion()),
      deviceId_(device.getDeviceId().value_or("")) {
  cachedInstallationIdentifier_ = defaults_->stringForKey(kInstallationIdentifierKey);
  if (!cachedInstallationIdentifier_) {
    cachedInstallationIdentifier_ = randomUUID();
    defaults_->set(kInstallationIdentifierKey, *cachedInstallationIdentifier_);
  }
  cachedOnboardingIdentifier_ = defaults_->stringForKey(kOnboardingIdentifierKey);
}

std::string OBDeviceInfo::deviceIdentifier() const { return deviceId_; }
std::string OBDeviceInfo::appVersion() const { return AppConfiguration::appVersion(); }
std::string OBDeviceInfo::buildVersion() const { return AppConfiguration::buildNumber(); }
std::string OBDeviceInfo::deviceModel() const { return deviceModel_; }
std::string OBDeviceInfo::osVersion() const { return osVersion_; }
std::string OBDeviceInfo::bundleIdentifier() const { return AppConfiguration::bundleIdentifier(); }

std::string OBDeviceInfo::installationIdentifier() const {
  std::lock_guard g(lock_);
  return cachedInstallationIdentifier_.value_or("");
}

std::optional<std::string> OBDeviceInfo::onboardingIdentifier() const {
  std::lock_guard g(lock_);
  return cachedOnboardingIdentifier_;
}

void OBDeviceInfo::setOnboardingIdentifier(const std::string& identifier) {
  {
    std::lock_guard g(lock_);
    cachedOnboardingIdentifier_ = identifier;
    defaults_->set(kOnboardingIdentifierKey, identifier);
  }
  OB_LOG_INFO(AppLogCategory::general, "📱 OBDeviceInfo: Onboarding identifier set: " + identifier);
}

std::map<std::string, std::string> OBDeviceInfo::getDeviceInfo() const {
  std::map<std::string, std::string> info{{"av", appVersion()},       {"bv", buildVersion()},
                                          {"p", platform()},          {"m", deviceModel()},
                                          {"ov", osVersion()},        {"di", deviceIdentifier()},
                                          {"bi", bundleIdentifier()}, {"ii", installationIdentifier()}};
  if (auto oi = onboardingIdentifier()) info["oi"] = *oi;
  return info;
}

std::string OBDeviceInfo::getDeviceInfoJSON() const {
  try {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : getDeviceInfo()) j[k] = v;  // std::map and json objects keep keys sorted
    return j.dump();
  } catch (...) {
    return "{}";
  }
}

// ---- Context ----

OBNetworkContext& OBNetworkContext::shared() {
  static OBNetworkContext* context = new OBNetworkContext(platform::UserDefaults::standard(), OBDeviceInfo::shared());
  return *context;
}

OBNetworkContext::OBNetworkContext(std::shared_ptr<platform::UserDefaults> defaults, OBDeviceInfo& deviceInfo,
                                   std::optional<std::string> basePath)
    : defaults_(std::move(defaults)), deviceInfo_(deviceInfo) {
  if (basePath) {
    basePath_ = *basePath;
    std::call_once(basePathOnce_, [] {});
  }
}

const std::string& OBNetworkContext::basePath() const {
  std::call_once(basePathOnce_, [this] { basePath_ = AppConfiguration::bffBasePath(); });
  return basePath_;
}

std::optional<std::string> OBNetworkContext::workspaceId() const {
  std::lock_guard g(lock_);
  return workspaceId_;
}

std::optional<std::string> OBNetworkContext::organizationId() const {
  std::lock_guard g(lock_);
  return organizationId_;
}

void OBNetworkContext::mirror() {
  if (workspaceId_) defaults_->set(kWorkspaceIdKey, *workspaceId_);
  else defaults_->removeObject(kWorkspaceIdKey);
  if (organizationId_) defaults_->set(kOrganizationIdKey, *organizationId_);
  else defaults_->removeObject(kOrganizationIdKey);
}

void OBNetworkContext::setContext(const std::optional<std::string>& workspaceId,
                                  const std::optional<std::string>& organizationId) {
  {
    std::lock_guard g(lock_);
    workspaceId_ = workspaceId;
    organizationId_ = organizationId;
    mirror();
  }
  OB_LOG_INFO(AppLogCategory::network, "📋 OBNetworkContext updated: Workspace ID: " + workspaceId.value_or("(empty)") +
                                           ", Organization ID: " + organizationId.value_or("(empty)"));
}

void OBNetworkContext::setWorkspaceId(const std::optional<std::string>& workspaceId) {
  {
    std::lock_guard g(lock_);
    workspaceId_ = workspaceId;
    mirror();
  }
  OB_LOG_INFO(AppLogCategory::network, "📋 OBNetworkContext: Workspace ID set to " + workspaceId.value_or("(empty)"));
}

void OBNetworkContext::setOrganizationId(const std::optional<std::string>& organizationId) {
  {
    std::lock_guard g(lock_);
    organizationId_ = organizationId;
    mirror();
  }
  OB_LOG_INFO(AppLogCategory::network,
              "📋 OBNetworkContext: Organization ID set to " + organizationId.value_or("(empty)"));
}

void OBNetworkContext::clearContext() {
  {
    std::lock_guard g(lock_);
    workspaceId_.reset();
    organizationId_.reset();
    mirror();
  }
  OB_LOG_INFO(AppLogCategory::network, "📋 OBNetworkContext cleared");
}

bool OBNetworkContext::isProfileEndpoint(const std::string& url, const std::string& basePath) {
  std::string path;
  CURLU* u = curl_url();
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK && p) path = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  std::string base = basePath;
  while (!base.empty() && base.front() == '/') base.erase(base.begin());
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string me = base.empty() ? "/me" : "/" + base + "/me";
  return path == me || path.rfind(me + "/", 0) == 0;
}

std::map<std::string, std::string> OBNetworkContext::getContextHeaders(const std::optional<std::string>& endpoint,
                                                                       const std::optional<RequestOptions>& options) const {
  std::map<std::string, std::string> headers;
  const std::string& base = basePath();
  std::lock_guard g(lock_);
  if (endpoint && isProfileEndpoint(*endpoint, base)) {
    OB_LOG_INFO(AppLogCategory::network, "📋 OBNetworkContext: Skipping context headers for excluded endpoint: " +
                                             NetworkAnalyticsLogger::sanitizedURL(endpoint));
  } else {
    headers["X-Workspace-ID"] = workspaceId_.value_or("");
    if (options) headers["X-Workspace-ID"] = options->workspaceId;
    headers["X-Organization-ID"] = organizationId_.value_or("");
    if (options && options->organizationId) headers["X-Organization-ID"] = *options->organizationId;
  }
  headers["X-Device-Info"] = deviceInfo_.getDeviceInfoJSON();
  return headers;
}

}  // namespace ob::network
