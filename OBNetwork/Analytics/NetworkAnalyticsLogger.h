#pragma once
// Turns the outcome of each completed request into log records, analytics events and crash
// report values: failures with a sanitised URL (no query, no fragment) and a short preview of
// the answer, slow requests, and optionally every duration. Answers of the sign-in token,
// refresh and revoke endpoints are never previewed ("omitted") and never carry the device id:
// they hold tokens. Reports go only through the analytics facade. Thread-safe.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "OBCore/Analytics/AnalyticsService.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Errors/OBNetworkError.h"

namespace ob::network {

class NetworkAnalyticsLogger {
 public:
  static NetworkAnalyticsLogger& shared();
  /// `deviceId` answers the device-information provider's identifier (may be absent).
  NetworkAnalyticsLogger(AnalyticsAndCrashReportingServiceProtocol& analytics,
                         std::function<std::optional<std::string>()> deviceId);

  double slowRequestThreshold() const;
  void setSlowRequestThreshold(double seconds);
  bool logAllRequestDurations() const;
  void setLogAllRequestDurations(bool on);
  bool isEnabled() const;
  void setEnabled(bool on);
  std::optional<std::string> hashedUserId() const;
  void setHashedUserId(std::optional<std::string> id);
  int maxResponseDataLength() const;

  void logRequestCompletion(const std::optional<std::string>& url, const std::optional<std::string>& method,
                            std::int64_t statusCode, double duration, const std::optional<OBErrorDetail>& error);
  void logNetworkError(const std::optional<std::string>& url, const std::optional<std::string>& method,
                       std::int64_t statusCode, double duration, const OBErrorDetail& error);
  void logSlowRequest(const std::optional<std::string>& url, const std::optional<std::string>& method, double duration);

  static std::string sanitizedURL(const std::optional<std::string>& url);
  static std::string urlPath(const std::optional<std::string>& url);
  static std::string urlHost(const std::optional<std::string>& url);
  static std::string responsePreview(const std::optional<Bytes>& data, int maxLength = 500);
  /// The reported kinds' names ("server_error"…); nothing for kinds that are not reported.
  static std::optional<std::string> errorTypeName(OBNetworkError::Kind kind);
  /// Whether the URL is one whose answers carry tokens (sign-in token, refresh, revoke).
  static bool isCredentialEndpoint(const std::optional<std::string>& url);

 private:
  const LogCategory& category() const;
  AnalyticsAndCrashReportingServiceProtocol& analytics_;
  std::function<std::optional<std::string>()> deviceId_;
  mutable std::mutex lock_;
  double slowRequestThreshold_ = 5.0;
  bool logAllRequestDurations_ = false;
  bool isEnabled_ = true;
  std::optional<std::string> hashedUserId_;
  int maxResponseDataLength_ = 500;
};

}  // namespace ob::network
