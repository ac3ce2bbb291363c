#include "OBNetwork/Analytics/NetworkAnalyticsLogger.h"

#include <regex>
#include <curl/curl.h>

#include <cstdio>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Device/OBDevice.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"

namespace ob::network {

namespace {

struct ParsedURL {
  bool ok = false;
  std::string sanitized, path, host;
};

ParsedURL parse(const std::string& url) {
  ParsedURL out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    out.ok = true;
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK && p) out.path = p;
    curl_free(p);
    p = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &p, 0) == CURLUE_OK && p) out.host = p;
    curl_free(p);
    p = nullptr;
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    if (curl_url_get(u, CURLUPART_URL, &p, 0) == CURLUE_OK && p) out.sanitized = p;
    else out.sanitized = url;
    curl_free(p);
  }
  curl_url_cleanup(u);
  return out;
}

// Length in code points of valid UTF-8; nothing when the bytes are not UTF-8.
std::optional<std::size_t> utf8Boundary(const Bytes& b, std::size_t maxChars, std::size_t& chars) {
  std::size_t i = 0, cut = b.size();
  chars = 0;
  while (i < b.size()) {
    unsigned char c = b[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > b.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return std::nullopt;
    if (chars == maxChars && cut == b.size()) cut = i;
    ++chars;
    i += n;
  }
  return cut;
}

std::string formatDuration(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

}  // namespace

NetworkAnalyticsLogger& NetworkAnalyticsLogger::shared() {
  static NetworkAnalyticsLogger* logger =
      new NetworkAnalyticsLogger(AnalyticsService::shared(), [] { return OBDevice::shared().getDeviceId(); });
  return *logger;
}

NetworkAnalyticsLogger::NetworkAnalyticsLogger(AnalyticsAndCrashReportingServiceProtocol& analytics,
                                               std::function<std::optional<std::string>()> deviceId)
    : analytics_(analytics), deviceId_(std::move(deviceId)) {}

double NetworkAnalyticsLogger::slowRequestThreshold() const { std::lock_guard g(lock_); return slowRequestThreshold_; }
void NetworkAnalyticsLogger::setSlowRequestThreshold(double s) { std::lock_guard g(lock_); slowRequestThreshold_ = s; }
bool NetworkAnalyticsLogger::logAllRequestDurations() const { std::lock_guard g(lock_); return logAllRequestDurations_; }
void NetworkAnalyticsLogger::setLogAllRequestDurations(bool on) { std::lock_guard g(lock_); logAllRequestDurations_ = on; }
bool NetworkAnalyticsLogger::isEnabled() const { std::lock_guard g(lock_); return isEnabled_; }
void NetworkAnalyticsLogger::setEnabled(bool on) { std::lock_guard g(lock_); isEnabled_ = on; }
std::optional<std::string> NetworkAnalyticsLogger::hashedUserId() const { std::lock_guard g(lock_); return hashedUserId_; }
void NetworkAnalyticsLogger::setHashedUserId(std::optional<std::string> id) { std::lock_guard g(lock_); hashedUserId_ = std::move(id); }
int NetworkAnalyticsLogger::maxResponseDataLength() const { std::lock_guard g(lock_); return maxResponseDataLength_; }

const LogCategory& NetworkAnalyticsLogger::category() const {
  static const CustomLogCategory c = [] {
    std::string bundle = AppConfiguration::bundleIdentifier();
    return CustomLogCategory(bundle.empty() ? "com.ombrix" : bundle, "NetworkAnalytics");
  }();
  return c;
}

std::string NetworkAnalyticsLogger::sanitizedURL(const std::optional<std::string>& url) {
  if (!url) return "unknown";
  auto p = parse(*url);
  return p.ok ? p.sanitized : *url;
}

std::string NetworkAnalyticsLogger::urlPath(const std::optional<std::string>& url) {
  if (!url) return "unknown";
  auto p = parse(*url);
  if (!p.ok) return "unknown";
  return p.path.empty() ? "/" : p.path;
}

std::string NetworkAnalyticsLogger::urlHost(const std::optional<std::string>& url) {
  if (!url) return "unknown";
  auto p = parse(*url);
  return p.ok && !p.host.empty() ? p.host : "unknown";
}

namespace {
// An answer can quote presigned addresses, whose query string is a credential: keep scheme,
// host and path, drop the rest.
Bytes withoutAddressQueries(const Bytes& data) {
  static const std::regex address(R"((https?://[^\s"'<>?#]*)[?#][^\s"'<>]*)", std::regex::icase);
  const std::string text(data.begin(), data.end());
  if (text.find("://") == std::string::npos) return data;
  const std::string redacted = std::regex_replace(text, address, "$1?<redacted>");
  return Bytes(redacted.begin(), redacted.end());
}
}  // namespace

std::string NetworkAnalyticsLogger::responsePreview(const std::optional<Bytes>& raw, int maxLength) {
  if (!raw || raw->empty()) return "none";
  std::size_t chars = 0;
  auto cut = utf8Boundary(*raw, static_cast<std::size_t>(maxLength), chars);
  if (!cut) {
    std::size_t n = std::min<std::size_t>(100, raw->size());
    return "[binary:" + std::to_string(raw->size()) + "bytes] " + hexEncodedString(ByteView(raw->data(), n)) + "...";
  }
  const Bytes data = withoutAddressQueries(*raw);
  chars = 0;
  cut = utf8Boundary(data, static_cast<std::size_t>(maxLength), chars);
  if (!cut || chars <= static_cast<std::size_t>(maxLength)) return std::string(data.begin(), data.end());
  return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*cut)) + "...[truncated]";
}

std::optional<std::string> NetworkAnalyticsLogger::errorTypeName(OBNetworkError::Kind kind) {
  switch (kind) {
    case OBNetworkError::Kind::serverError: return "server_error";
    case OBNetworkError::Kind::decodingError: return "decoding_error";
    case OBNetworkError::Kind::encodingError: return "encoding_error";
    case OBNetworkError::Kind::unauthorized: return "unauthorized";
    case OBNetworkError::Kind::forbidden: return "forbidden";
    default: return std::nullopt;
  }
}

bool NetworkAnalyticsLogger::isCredentialEndpoint(const std::optional<std::string>& url) {
  if (!url) return false;
  std::string path = urlPath(url);
  auto endsWith = [&](const std::string& s) {
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  return endsWith("/auth/token") || endsWith("/auth/refresh-token") || endsWith("/auth/revoke-token") ||
         path.find("/v1/oauth/token") != std::string::npos || path.find("/v1/oauth/revoke") != std::string::npos;
}

void NetworkAnalyticsLogger::logRequestCompletion(const std::optional<std::string>& url,
                                                  const std::optional<std::string>& method, std::int64_t statusCode,
                                                  double duration, const std::optional<OBErrorDetail>& error) {
  if (!isEnabled()) return;
  if (error) logNetworkError(url, method, statusCode, duration, *error);
  if (duration >= slowRequestThreshold()) logSlowRequest(url, method, duration);
  if (logAllRequestDurations() && !error) {
    nlohmann::json p = {{"http_method", method.value_or("unknown")},
                        {"url_path", urlPath(url)},
                        {"url_host", urlHost(url)},
                        {"status_code", statusCode},
                        {"duration_ms", static_cast<std::int64_t>(duration * 1000)}};
    analytics_.logEvent("network_request_duration", p);
  }
}

void NetworkAnalyticsLogger::logNetworkError(const std::optional<std::string>& url,
                                             const std::optional<std::string>& method, std::int64_t statusCode,
                                             double duration, const OBErrorDetail& detail) {
  const OBNetworkError& kind = detail.error;
  bool credentials = isCredentialEndpoint(url);
  std::string preview = credentials ? "omitted" : responsePreview(detail.responseData, maxResponseDataLength());
  std::string sanitized = sanitizedURL(url);
  if (statusCode != 404) {
    Log().error("Network error: " + kind.errorDescription().value_or("Unknown") + " | URL: " + sanitized +
                    " | Method: " + method.value_or("Unknown") + " | Status: " + std::to_string(statusCode) +
                    " | Duration: " + formatDuration(duration) + "s | Response: " + preview,
                category(), __FILE__, __func__, __LINE__);
  }
  auto typeName = errorTypeName(kind.kind());
  if (!typeName) return;
  auto hashedUser = hashedUserId();
  std::optional<std::string> device;
  if (!credentials) {
    auto d = deviceId_ ? deviceId_() : std::nullopt;
    if (d && !d->empty()) device = d;
  }
  std::int64_t durationMs = static_cast<std::int64_t>(duration * 1000);

  nlohmann::json event = {{"error_type", *typeName},
                          {"error_code", kind.errorCode()},
                          {"status_code", statusCode},
                          {"http_method", method.value_or("unknown")},
                          {"url_path", urlPath(url)},
                          {"url_host", urlHost(url)},
                          {"duration_ms", durationMs},
                          {"is_retryable", kind.isRetryable()}};
  if (!preview.empty() && preview != "none") event["response_data"] = preview;
  if (hashedUser) event["hashed_user_id"] = *hashedUser;
  if (device) event["device_id"] = *device;
  analytics_.logEvent("network_error", event);

  nlohmann::json info = {{"NSLocalizedDescription", kind.errorDescription().value_or("Network error")},
                         {"error_type", *typeName},
                         {"status_code", statusCode},
                         {"http_method", method.value_or("unknown")},
                         {"url", sanitized},
                         {"url_path", urlPath(url)},
                         {"url_host", urlHost(url)},
                         {"duration_ms", durationMs},
                         {"response_data", preview}};
  if (hashedUser) info["hashed_user_id"] = *hashedUser;
  if (device) info["device_id"] = *device;
  analytics_.logError(DomainError("com.ombrix.network", kind.errorCode(), info,
                                  kind.errorDescription().value_or("Network error")),
                      info);

  analytics_.setCustomValue(sanitized, "last_failed_url");
  analytics_.setCustomValue(method ? nlohmann::json(*method) : nlohmann::json(nullptr), "last_failed_method");
  analytics_.setCustomValue(statusCode, "last_failed_status");
  analytics_.setCustomValue(preview, "last_failed_response");
  if (hashedUser) analytics_.setCustomValue(*hashedUser, "hashed_user_id");
  if (device) analytics_.setCustomValue(*device, "device_id");
}

void NetworkAnalyticsLogger::logSlowRequest(const std::optional<std::string>& url,
                                            const std::optional<std::string>& method, double duration) {
  Log().warning("Slow request: " + sanitizedURL(url) + " | Method: " + method.value_or("Unknown") +
                    " | Duration: " + formatDuration(duration) + "s",
                category(), __FILE__, __func__, __LINE__);
  nlohmann::json p = {{"http_method", method.value_or("unknown")},
                      {"url_path", urlPath(url)},
                      {"url_host", urlHost(url)},
                      {"duration_ms", static_cast<std::int64_t>(duration * 1000)},
                      {"threshold_ms", static_cast<std::int64_t>(slowRequestThreshold() * 1000)}};
  analytics_.logEvent("network_slow_request", p);
}

}  // namespace ob::network
