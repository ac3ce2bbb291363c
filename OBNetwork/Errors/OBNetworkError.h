#pragma once
// The one vocabulary of a failed request to the service: `OBNetworkError` names what went
// wrong (thirteen kinds, each with the texts and numbers logs, screens and analytics show),
// `OBErrorDetail` is one failed request with its status, unparsed body, headers, URL, method
// and time. Both are plain values; any thread may create, copy and read them.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Foundation/Errors.h"

namespace ob::network {

class OBNetworkError : public LocalizedError {
 public:
  enum class Kind {
    serverError,
    clientError,
    decodingError,
    encodingError,
    unknown,
    noInternetConnection,
    timeout,
    unauthorized,
    authenticationTokenUnavailable,
    forbidden,
    notFound,
    invalidURL,
    noData,
  };

  static OBNetworkError serverError(std::int64_t code) { return {Kind::serverError, code, {}}; }
  static OBNetworkError clientError(std::int64_t code) { return {Kind::clientError, code, {}}; }
  static OBNetworkError decodingError(std::string text) { return {Kind::decodingError, 0, std::move(text)}; }
  static OBNetworkError encodingError(std::string text) { return {Kind::encodingError, 0, std::move(text)}; }
  static OBNetworkError unknown(std::string text) { return {Kind::unknown, 0, std::move(text)}; }
  /// A case without payload.
  explicit OBNetworkError(Kind kind) : OBNetworkError(kind, 0, {}) {}

  Kind kind() const { return kind_; }
  /// The status code of `serverError` and `clientError`; 0 otherwise.
  std::int64_t code() const { return code_; }
  /// The text of `decodingError`, `encodingError` and `unknown`; empty otherwise.
  const std::string& text() const { return text_; }

  /// Never absent; optional only to keep the shape callers expect.
  std::optional<std::string> errorDescription() const { return description(); }
  std::string localizedDescription() const override { return description(); }
  std::string errorTitle() const;
  std::string userFriendlyMessage() const;
  std::string iconRepresentation() const;
  std::int64_t errorCode() const;
  bool isRetryable() const;

  bool operator==(const OBNetworkError& o) const { return kind_ == o.kind_ && code_ == o.code_ && text_ == o.text_; }

 private:
  OBNetworkError(Kind kind, std::int64_t code, std::string text);
  std::string description() const;
  static std::string describe(Kind kind, std::int64_t code, const std::string& text);
  Kind kind_;
  std::int64_t code_;
  std::string text_;
};

struct OBErrorDetail {
  OBErrorDetail(OBNetworkError error, std::optional<std::int64_t> statusCode = std::nullopt,
                std::optional<Bytes> responseData = std::nullopt,
                std::optional<std::map<std::string, std::string>> headers = std::nullopt,
                std::optional<std::string> url = std::nullopt, std::optional<std::string> httpMethod = std::nullopt);

  OBNetworkError error;
  std::optional<std::int64_t> statusCode;
  std::optional<Bytes> responseData;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> url;
  std::optional<std::string> httpMethod;
  std::chrono::system_clock::time_point timestamp;

  std::string errorTitle() const { return error.errorTitle(); }
  std::string userFriendlyMessage() const { return error.userFriendlyMessage(); }
  std::string iconRepresentation() const { return error.iconRepresentation(); }
  bool isRetryable() const { return error.isRetryable(); }
  /// Icon, title and " (status)" when a status is known: "🔍 Not Found (404)".
  std::string uiSummary() const;
  /// Lines for logs; never the body or the headers.
  std::string debugDescription() const;
};

}  // namespace ob::network
