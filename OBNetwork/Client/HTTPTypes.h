#pragma once
// The request layer's own HTTP vocabulary, shared by the session, the interceptors and the
// response processing: headers (ordered, names compared without regard to case), requests and
// responses, parameter encodings, the session's failures (`HTTPClientError`) and the
// interceptor protocol (adapt before each attempt, decide after each failure).
// All values; interceptors must be safe to call from any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Foundation/Errors.h"

namespace ob::network {

class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;
  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<Field> fields);
  explicit HTTPHeaders(std::vector<Field> fields);

  /// Replaces the first field of that name (name and value, at its position) and drops any
  /// further ones; appends when there is none.
  void update(const std::string& name, const std::string& value);
  void add(const std::string& name, const std::string& value) { fields_.emplace_back(name, value); }
  void remove(const std::string& name);
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  /// Name to value; a later field of the same name wins.
  std::map<std::string, std::string> dictionary() const;
  bool operator==(const HTTPHeaders&) const = default;

 private:
  std::vector<Field> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

namespace HTTPMethod {
inline constexpr const char* get = "GET";
inline constexpr const char* head = "HEAD";
inline constexpr const char* post = "POST";
inline constexpr const char* put = "PUT";
inline constexpr const char* patch = "PATCH";
inline constexpr const char* del = "DELETE";
inline constexpr const char* query = "QUERY";
}  // namespace HTTPMethod

struct HTTPRequest {
  std::string url;
  std::string method = HTTPMethod::get;
  HTTPHeaders headers;
  std::optional<Bytes> body;
};

struct HTTPResponse {
  long statusCode = 0;
  HTTPHeaders headers;
  std::string url;
};

/// The parameters of a request: a JSON object (or, for the JSON body of an encoded value, an
/// array); absent means none.
using Parameters = std::optional<nlohmann::json>;

enum class ParameterEncoding {
  /// Query string for GET, HEAD and DELETE; a form body for every other method.
  url,
  /// The parameters as a compact JSON body.
  json,
};

/// Applies the encoding to `request`. Throws `HTTPClientError` (parameterEncodingFailed).
void encodeParameters(HTTPRequest& request, const Parameters& parameters, ParameterEncoding encoding);
/// "a=1&b%5B%5D=x": keys sorted, arrays as "key[]", nested objects as "key[sub]", Booleans 1/0.
std::string urlEncodedQuery(const nlohmann::json& object);
std::string percentEscape(std::string_view text);

/// How a transport failure reads to the callers that classify it once: the error mapper and
/// the retry interceptor share this.
enum class TransportFailureClass { noConnection, timedOut, other };
TransportFailureClass classifyTransportFailure(int curlCode);

/// A failure of the session: what the error mapper classifies.
class HTTPClientError : public LocalizedError {
 public:
  enum class Kind {
    invalidURL,
    parameterEncodingFailed,
    requestAdaptationFailed,  // `underlying` is the adapter's error
    unacceptableStatusCode,   // `statusCode`
    unacceptableContentType,
    missingContentType,
    inputDataNilOrZeroLength,
    decodingFailed,
    serializationFailed,
    sessionTaskFailed,  // `curlCode`
    fileMoveFailed,
    explicitlyCancelled,
  };

  HTTPClientError(Kind kind, std::string description);
  static HTTPClientError adaptationFailed(std::exception_ptr underlying);
  static HTTPClientError unacceptableStatus(long statusCode);
  static HTTPClientError transport(int curlCode, std::string description);

  Kind kind() const { return kind_; }
  long statusCode() const { return statusCode_; }
  int curlCode() const { return curlCode_; }
  const std::exception_ptr& underlying() const { return underlying_; }

 private:
  Kind kind_;
  long statusCode_ = 0;
  int curlCode_ = 0;
  std::exception_ptr underlying_;
};

/// What a retrier answers after a failed attempt.
struct RetryDecision {
  enum class Kind { retry, retryWithDelay, doNotRetry, doNotRetryWithError };
  Kind kind = Kind::doNotRetry;
  double delaySeconds = 0;
  std::exception_ptr error;

  static RetryDecision retryNow() { return {Kind::retry, 0, nullptr}; }
  static RetryDecision retryAfter(double seconds) { return {Kind::retryWithDelay, seconds, nullptr}; }
  static RetryDecision doNotRetry() { return {}; }
  static RetryDecision doNotRetryWithError(std::exception_ptr e) { return {Kind::doNotRetryWithError, 0, std::move(e)}; }
  bool isRetry() const { return kind == Kind::retry || kind == Kind::retryWithDelay; }
};

/// What a retrier sees of the request whose attempt failed.
struct RequestAttempt {
  /// Retries already made for this request, by any retrier of the chain (0 after the first failure).
  int retryCount = 0;
  /// The request as last sent (after adaptation); absent when it never got that far.
  std::optional<HTTPRequest> request;
  std::optional<HTTPResponse> response;
};

using AdaptResult = std::variant<HTTPRequest, std::exception_ptr>;
using AdaptCompletion = std::function<void(AdaptResult)>;
using RetryCompletion = std::function<void(RetryDecision)>;

/// An adapter and a retrier in one. Both operations must call their completion exactly once,
/// from any thread, and must not block the calling thread.
class RequestInterceptor {
 public:
  virtual ~RequestInterceptor() = default;
  virtual void adapt(HTTPRequest request, AdaptCompletion completion) { completion(std::move(request)); }
  virtual void retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) {
    (void)attempt;
    (void)error;
    completion(RetryDecision::doNotRetry());
  }
};

/// Several interceptors as one: adapts with each in order (stopping at the first failure);
/// after a failure asks each in order, and the first answer other than a plain "do not retry"
/// decides.
class Interceptor final : public RequestInterceptor {
 public:
  explicit Interceptor(std::vector<std::shared_ptr<RequestInterceptor>> interceptors)
      : interceptors_(std::move(interceptors)) {}
  void adapt(HTTPRequest request, AdaptCompletion completion) override;
  void retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) override;
  const std::vector<std::shared_ptr<RequestInterceptor>>& interceptors() const { return interceptors_; }

 private:
  void adaptFrom(std::size_t index, HTTPRequest request, AdaptCompletion completion);
  void retryFrom(std::size_t index, std::shared_ptr<const RequestAttempt> attempt,
                 std::shared_ptr<const HTTPClientError> error, RetryCompletion completion);
  std::vector<std::shared_ptr<RequestInterceptor>> interceptors_;
};

/// The empty-response type: accepted for 204, 205 and HEAD answers without a body.
struct Empty {
  bool operator==(const Empty&) const = default;
};
inline void to_json(nlohmann::json& j, const Empty&) { j = nlohmann::json::object(); }
inline void from_json(const nlohmann::json&, Empty&) {}

}  // namespace ob::network
