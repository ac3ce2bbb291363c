#pragma once
// The request and response values that pass between the HTTP front (HttpServer), the route
// table (Router) and the handlers, and ApiError, the one exception a handler throws to
// answer with the service's error body.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ob::devserver {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// What the access check found out about the caller.
struct Caller {
  std::string userId;
  std::string sessionId;       // the refresh family the access token belongs to
  std::string workspaceId;     // from "X-Workspace-ID", checked to be the user's; may be empty
  std::string organizationId;  // from "X-Organization-ID", checked likewise; may be empty
  std::string deviceId;        // "di" of "X-Device-Info"
  std::string installationId;  // "ii" of "X-Device-Info"
  std::string tokenId;         // "jti" of the access token
  std::string tokenScope;
  int64_t tokenIssuedAt = 0;   // "iat", seconds
};

struct Request {
  std::string method;
  std::string path;                                // normalised: repeated "/" collapsed
  std::map<std::string, std::string> query;        // decoded query arguments
  std::map<std::string, std::string> headers;      // names in lower case
  std::map<std::string, std::string> params;       // "{name}" parts of the route template
  std::string body;
  Caller caller;

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string queryArg(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  }
  // The body parsed as a JSON object; malformed JSON or another top-level type is 400.
  const json& jsonBody() const;

 private:
  mutable std::optional<json> parsed_;
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool dropConnection = false;
  // Set by a fault rule: the full length is announced, the connection ends after this many
  // body bytes.
  std::optional<size_t> cutAfterBytes;

  static Response json(int status, const ojson& body);
  static Response text(int status, std::string body, std::string contentType);
  // {"status": "OK", "message", "data": [...]}; a single object is wrapped in a list.
  static Response ok(const ojson& data, const std::string& message = "Success");
  // The same with "total" (list answers).
  static Response list(const ojson& data, int64_t total, const std::string& message = "Success");
  static Response error(int status, const std::string& code, const std::string& message,
                        const ojson& data = nullptr);
  Response& withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// Thrown by handlers and helpers; the router turns it into the error envelope.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string code, const std::string& message, ojson data = nullptr)
      : std::runtime_error(message), status_(status), code_(std::move(code)), data_(std::move(data)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const ojson& data() const { return data_; }
  Response toResponse() const { return Response::error(status_, code_, what(), data_); }

 private:
  int status_;
  std::string code_;
  ojson data_;
};

ApiError badInput(const std::string& message);
ApiError notFound(const std::string& code, const std::string& message);
ApiError conflict(const std::string& code, const std::string& message);

// Strict readers of request fields: a missing or null required field is 400
// "FIELD_REQUIRED", a value of the wrong JSON type (an integer sent as text too) is 400
// "INVALID_INPUT", a text longer than maxLength is 400 "<KEY>_TOO_LONG".
std::string requireText(const json& object, const std::string& key, size_t maxLength = 4096,
                        bool allowEmpty = true);
std::optional<std::string> optionalText(const json& object, const std::string& key,
                                        size_t maxLength = 4096);
int64_t requireInteger(const json& object, const std::string& key);
std::optional<int64_t> optionalInteger(const json& object, const std::string& key);
const json& requireObject(const json& object, const std::string& key);
// The "signing" object of a signed request: present, an object, with text members.
const json& requireSigning(const json& body, const std::string& key = "signing");

// False when brackets nest deeper than `limit` (outside strings).
bool jsonNestingWithin(const std::string& text, int limit);

std::string urlDecode(const std::string& text, bool plusIsSpace);
std::string urlEncode(const std::string& text);
std::map<std::string, std::string> parseFormBody(const std::string& body);
std::string htmlEscape(const std::string& text);

}  // namespace ob::devserver
