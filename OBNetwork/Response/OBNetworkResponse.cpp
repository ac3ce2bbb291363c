#include "OBNetwork/Response/OBNetworkResponse.h"

namespace ob::network {

std::string description(HTTPStatusCategory c) {
  switch (c) {
    case HTTPStatusCategory::informational: return "Informational";
    case HTTPStatusCategory::success: return "Success";
    case HTTPStatusCategory::redirection: return "Redirection";
    case HTTPStatusCategory::clientError: return "Client Error";
    case HTTPStatusCategory::serverError: return "Server Error";
    case HTTPStatusCategory::unknown: return "Unknown";
  }
  return "Unknown";
}

namespace {

HTTPStatusCategory categoryOf(std::int64_t code) {
  if (code >= 100 && code <= 199) return HTTPStatusCategory::informational;
  if (code >= 200 && code <= 299) return HTTPStatusCategory::success;
  if (code >= 300 && code <= 399) return HTTPStatusCategory::redirection;
  if (code >= 400 && code <= 499) return HTTPStatusCategory::clientError;
  if (code >= 500 && code <= 599) return HTTPStatusCategory::serverError;
  return HTTPStatusCategory::unknown;
}

std::string messageOf(std::int64_t code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown Status";
  }
}

}  // namespace

OBResponseStatus::OBResponseStatus(std::int64_t c)
    : code(c), category(categoryOf(c)), message(messageOf(c)), isSuccess(c >= 200 && c <= 299) {}

OBResponseMetadata::OBResponseMetadata(std::int64_t statusCode, std::map<std::string, std::string> headers,
                                       double responseTime, std::optional<std::string> url,
                                       std::optional<std::string> method,
                                       std::optional<std::map<std::string, std::string>> requestHeaders)
    : status(statusCode),
      headers(std::move(headers)),
      responseTime(responseTime),
      url(std::move(url)),
      method(std::move(method)),
      requestHeaders(std::move(requestHeaders)),
      timestamp(std::chrono::system_clock::now()) {}

OBResponseMetadata OBResponseMetadata::unsent(std::optional<std::string> url, std::optional<std::string> method) {
  return OBResponseMetadata(0, {}, 0, std::move(url), std::move(method), std::nullopt);
}

}  // namespace ob::network
