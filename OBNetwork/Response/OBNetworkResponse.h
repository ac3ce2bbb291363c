#pragma once
// What every request of `OBNetwork` answers: the decoded value or an `OBErrorDetail`, always
// with the metadata of the exchange (status, headers, duration, URL, method, request headers).
// Values; any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "OBNetwork/Errors/OBNetworkError.h"

namespace ob::network {

enum class HTTPStatusCategory { informational, success, redirection, clientError, serverError, unknown };
std::string description(HTTPStatusCategory category);

struct OBResponseStatus {
  explicit OBResponseStatus(std::int64_t code);
  std::int64_t code;
  HTTPStatusCategory category;
  std::string message;
  bool isSuccess;
  bool operator==(const OBResponseStatus&) const = default;
};

struct OBResponseMetadata {
  OBResponseMetadata(std::int64_t statusCode, std::map<std::string, std::string> headers, double responseTime,
                     std::optional<std::string> url, std::optional<std::string> method,
                     std::optional<std::map<std::string, std::string>> requestHeaders);
  OBResponseStatus status;
  std::map<std::string, std::string> headers;
  double responseTime;
  std::optional<std::string> url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> requestHeaders;
  std::chrono::system_clock::time_point timestamp;

  /// Code 0, no headers, no time: what a request that was never sent reports.
  static OBResponseMetadata unsent(std::optional<std::string> url, std::optional<std::string> method);
};

template <class T>
struct OBNetworkResponse {
  OBNetworkResponse(std::optional<T> data, OBResponseMetadata metadata, std::optional<OBErrorDetail> error)
      : data(std::move(data)), metadata(std::move(metadata)), error(std::move(error)) {}
  std::optional<T> data;
  OBResponseMetadata metadata;
  std::optional<OBErrorDetail> error;
  bool isSuccess() const { return !error && metadata.status.isSuccess; }
};

}  // namespace ob::network
