#include "OBNetwork/Errors/OBNetworkError.h"

#include <ctime>

namespace ob::network {

using K = OBNetworkError::Kind;

OBNetworkError::OBNetworkError(Kind kind, std::int64_t code, std::string text)
    : LocalizedError(describe(kind, code, text)), kind_(kind), code_(code), text_(std::move(text)) {}

std::string OBNetworkError::description() const { return describe(kind_, code_, text_); }

std::string OBNetworkError::describe(Kind kind, std::int64_t code_, const std::string& text_) {
  switch (kind) {
    case K::serverError: return "Server error with code: " + std::to_string(code_);
    case K::clientError: return "Client error with code: " + std::to_string(code_);
    case K::decodingError: return "Failed to decode response: " + text_;
    case K::encodingError: return "Failed to encode request: " + text_;
    case K::unknown: return "Unknown error: " + text_;
    case K::noInternetConnection: return "No internet connection available";
    case K::timeout: return "Request timed out";
    case K::unauthorized: return "Unauthorized access";
    case K::authenticationTokenUnavailable: return "Authentication token is temporarily unavailable";
    case K::forbidden: return "Access forbidden";
    case K::notFound: return "Resource not found";
    case K::invalidURL: return "Invalid URL";
    case K::noData: return "No data received";
  }
  return {};
}

std::string OBNetworkError::errorTitle() const {
  switch (kind_) {
    case K::serverError: return "Server Error";
    case K::clientError: return "Request Error";
    case K::decodingError: return "Data Error";
    case K::encodingError: return "Request Error";
    case K::unknown: return "Unknown Error";
    case K::noInternetConnection: return "No Internet";
    case K::timeout: return "Timeout";
    case K::unauthorized: return "Authentication Required";
    case K::authenticationTokenUnavailable: return "Authentication Temporarily Unavailable";
    case K::forbidden: return "Access Denied";
    case K::notFound: return "Not Found";
    case K::invalidURL: return "Invalid URL";
    case K::noData: return "No Data";
  }
  return {};
}

std::string OBNetworkError::userFriendlyMessage() const {
  switch (kind_) {
    case K::serverError: return "Our servers are experiencing issues. Please try again later.";
    case K::clientError:
      switch (code_) {
        case 400: return "Invalid request. Please check your input and try again.";
        case 408: return "Request timeout. Please try again.";
        case 409: return "There was a conflict with your request. Please try again.";
        case 422: return "The data you provided is invalid. Please check and try again.";
        case 429: return "Too many requests. Please wait a moment and try again.";
        default: return "There was an issue with your request. Please try again.";
      }
    case K::decodingError: return "There was an issue processing the response. Please try again.";
    case K::encodingError: return "There was an issue preparing your request. Please try again.";
    case K::unknown: return "An unexpected error occurred. Please try again.";
    case K::noInternetConnection: return "Please check your internet connection and try again.";
    case K::timeout: return "The request is taking too long. Please try again.";
    case K::unauthorized: return "Please log in again to continue.";
    case K::authenticationTokenUnavailable: return "Authentication is temporarily unavailable. Please try again later.";
    case K::forbidden: return "You don't have permission to access this resource.";
    case K::notFound: return "The requested resource was not found.";
    case K::invalidURL: return "Invalid request URL. Please contact support.";
    case K::noData: return "No data was received. Please try again.";
  }
  return {};
}

std::string OBNetworkError::iconRepresentation() const {
  switch (kind_) {
    case K::serverError: return "🔧";
    case K::clientError: return "⚠️";
    case K::decodingError:
    case K::encodingError: return "📄";
    case K::unknown: return "❓";
    case K::noInternetConnection: return "📶";
    case K::timeout: return "⏱️";
    case K::unauthorized:
    case K::authenticationTokenUnavailable: return "🔐";
    case K::forbidden: return "🚫";
    case K::notFound: return "🔍";
    case K::invalidURL: return "🔗";
    case K::noData: return "📭";
  }
  return {};
}

std::int64_t OBNetworkError::errorCode() const {
  switch (kind_) {
    case K::serverError:
    case K::clientError: return code_;
    case K::decodingError: return -1;
    case K::encodingError: return -2;
    case K::unknown: return -999;
    case K::noInternetConnection: return -1009;
    case K::timeout: return -1001;
    case K::unauthorized: return 401;
    case K::authenticationTokenUnavailable: return -1010;
    case K::forbidden: return 403;
    case K::notFound: return 404;
    case K::invalidURL: return -3;
    case K::noData: return -4;
  }
  return 0;
}

bool OBNetworkError::isRetryable() const {
  switch (kind_) {
    case K::serverError:
    case K::unknown:
    case K::noInternetConnection:
    case K::timeout:
    case K::authenticationTokenUnavailable: return true;
    case K::clientError: return code_ == 408 || code_ == 429;
    default: return false;
  }
}

OBErrorDetail::OBErrorDetail(OBNetworkError error, std::optional<std::int64_t> statusCode,
                             std::optional<Bytes> responseData,
                             std::optional<std::map<std::string, std::string>> headers, std::optional<std::string> url,
                             std::optional<std::string> httpMethod)
    : error(std::move(error)),
      statusCode(statusCode),
      responseData(std::move(responseData)),
      headers(std::move(headers)),
      url(std::move(url)),
      httpMethod(std::move(httpMethod)),
      timestamp(std::chrono::system_clock::now()) {}

std::string OBErrorDetail::uiSummary() const {
  std::string s = iconRepresentation() + " " + errorTitle();
  if (statusCode) s += " (" + std::to_string(*statusCode) + ")";
  return s;
}

std::string OBErrorDetail::debugDescription() const {
  std::string s = "OBErrorDetail:\n";
  s += "  Error: " + *error.errorDescription() + "\n";
  s += "  Title: " + errorTitle() + "\n";
  s += "  User Message: " + userFriendlyMessage() + "\n";
  s += std::string("  Retryable: ") + (isRetryable() ? "true" : "false") + "\n";
  s += "  Error Code: " + std::to_string(error.errorCode()) + "\n";
  if (statusCode) s += "  HTTP Status: " + std::to_string(*statusCode) + "\n";
  if (url) s += "  URL: " + *url + "\n";
  if (httpMethod) s += "  Method: " + *httpMethod + "\n";
  std::time_t t = std::chrono::system_clock::to_time_t(timestamp);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  s += std::string("  Timestamp: ") + buf + "\n";
  return s;
}

}  // namespace ob::network
