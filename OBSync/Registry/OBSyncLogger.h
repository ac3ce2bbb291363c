#pragma once
// The log vocabulary of the sync module's API clients: one static operation per event, each
// turning its arguments into fixed lines for `Log()`. Several operations deliberately write
// less than they are given (no endpoint, method, token, duration, header or body reaches a
// line) and three write nothing. Stateless; any thread.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Response/OBNetworkResponse.h"

namespace ob::sync {

namespace detail {

template <class T, class = void>
struct IsJSONEncodable : std::false_type {};
template <class T>
struct IsJSONEncodable<T, std::void_t<decltype(std::declval<nlohmann::json&>() = std::declval<const T&>())>>
    : std::true_type {};

template <class T, class = void>
struct IsStreamable : std::false_type {};
template <class T>
struct IsStreamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class T>
std::string textForm(const T& value) {
  if constexpr (IsStreamable<T>::value) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return typeid(T).name();
  }
}

}  // namespace detail

class OBSyncLogger {
 public:
  OBSyncLogger() = delete;

  static const CustomLogCategory& apiCategory();
  static const CustomLogCategory& networkCategory();
  static const CustomLogCategory& syncCategory();
  static const CustomLogCategory& vaultCategory();
  static const CustomLogCategory& errorCategory();

  /// Writes only when the request cannot be encoded; endpoint, method and token never.
  template <class Request>
  static void logAPIRequest(const std::string& endpoint, const std::string& method, const Request& request,
                            const std::string& authToken, const std::string& clientName) {
    (void)endpoint, (void)method, (void)authToken;
    try {
      nlohmann::json j = request;
      (void)j;
    } catch (const std::exception& e) {
      general("\u274C [" + clientName + "] Failed to encode request as JSON: " + e.what());
    }
  }

  /// Nothing for an encodable answer; the error lines of a failure (never the body's bytes).
  template <class T>
  static void logAPIResponse(const std::string& endpoint, const network::OBNetworkResponse<T>& response,
                             std::chrono::system_clock::time_point startTime, const std::string& clientName) {
    (void)startTime;
    if (response.data) {
      if constexpr (!detail::IsJSONEncodable<T>::value) {
        general("\U0001F4C4 [" + clientName + "] " + endpoint + " Response: " + detail::textForm(*response.data));
      }
      return;
    }
    if (response.error) logErrorDetail(endpoint, *response.error, clientName);
  }

  static void logRawResponseData(ByteView data, const std::string& context, const std::string& clientName);
  static void logS3Upload(const std::string& url, const std::string& method, std::int64_t dataSize,
                          const std::optional<std::map<std::string, std::string>>& headers, const std::string& clientName);
  static void logS3UploadResponse(bool success, double duration, const std::exception* error,
                                  std::optional<long> statusCode, const std::string& clientName);
  static void logS3Download(const std::string& url, const std::string& clientName);
  static void logS3DownloadResponse(bool success, double duration, std::optional<std::int64_t> dataSize,
                                    const std::exception* error, std::optional<long> statusCode,
                                    const std::string& clientName);
  static void logVault(const std::string& operation, const std::string& vaultName, bool success);
  /// The preview is written only as its redaction mark.
  static void logAuth(const std::string& operation, bool success, const std::string& tokenPreview);
  static void logSync(const std::string& operation, bool success, const std::optional<std::string>& details = std::nullopt);
  static void logError(const std::string& operation, const std::exception& error,
                       const std::optional<std::string>& context, const std::string& clientName);

 private:
  static void general(const std::string& line);
  static void logErrorDetail(const std::string& endpoint, const network::OBErrorDetail& detail,
                             const std::string& clientName);
};

/// `response.log(endpoint, startTime, clientName)` of the response wrapper.
template <class T>
void log(const network::OBNetworkResponse<T>& response, const std::string& endpoint,
         std::chrono::system_clock::time_point startTime, const std::string& clientName) {
  OBSyncLogger::logAPIResponse(endpoint, response, startTime, clientName);
}

}  // namespace ob::sync
