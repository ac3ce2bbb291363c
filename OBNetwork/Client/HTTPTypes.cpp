#include "OBNetwork/Client/HTTPTypes.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ob::network {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
  for (const auto& f : fields) update(f.first, f.second);
}

HTTPHeaders::HTTPHeaders(std::vector<Field> fields) {
  for (auto& f : fields) update(f.first, f.second);
}

void HTTPHeaders::update(const std::string& name, const std::string& value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(name, value);
    return;
  }
  *it = {name, value};
  auto index = static_cast<std::size_t>(it - fields_.begin());
  for (std::size_t i = fields_.size(); i-- > index + 1;)
    if (equalsIgnoringCase(fields_[i].first, name)) fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(i));
}

void HTTPHeaders::remove(const std::string& name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalsIgnoringCase(f.first, name)) return f.second;
  return std::nullopt;
}

std::map<std::string, std::string> HTTPHeaders::dictionary() const {
  std::map<std::string, std::string> out;
  for (const auto& f : fields_) out[f.first] = f.second;
  return out;
}

// ---- Parameter encodings ----

std::string percentEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '?' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

std::string scalarText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_null()) return "";
  return v.dump();
}

void components(const std::string& key, const nlohmann::json& value, std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) components(key + "[" + it.key() + "]", it.value(), out);
  } else if (value.is_array()) {
    for (const auto& v : value) components(key + "[]", v, out);
  } else {
    out.emplace_back(percentEscape(key), percentEscape(scalarText(value)));
  }
}

bool encodesInURL(const std::string& method) {
  return method == HTTPMethod::get || method == HTTPMethod::head || method == HTTPMethod::del;
}

}  // namespace

std::string urlEncodedQuery(const nlohmann::json& object) {
  std::vector<std::pair<std::string, std::string>> parts;
  // nlohmann's object keeps its keys sorted, which gives the sorted order the service expects.
  for (auto it = object.begin(); it != object.end(); ++it) components(it.key(), it.value(), parts);
  std::string out;
  for (const auto& [k, v] : parts) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

void encodeParameters(HTTPRequest& request, const Parameters& parameters, ParameterEncoding encoding) {
  if (!parameters) return;
  if (encoding == ParameterEncoding::json) {
    if (!parameters->is_object() && !parameters->is_array())
      throw HTTPClientError(HTTPClientError::Kind::parameterEncodingFailed, "JSON parameters must be an object or an array");
    std::string text;
    try {
      text = parameters->dump();
    } catch (const std::exception& e) {
      throw HTTPClientError(HTTPClientError::Kind::parameterEncodingFailed, e.what());
    }
    if (!request.headers.contains("Content-Type")) request.headers.update("Content-Type", "application/json");
    request.body = Bytes(text.begin(), text.end());
    return;
  }
  if (!parameters->is_object())
    throw HTTPClientError(HTTPClientError::Kind::parameterEncodingFailed, "URL parameters must be an object");
  std::string query;
  try {
    query = urlEncodedQuery(*parameters);
  } catch (const std::exception& e) {
    throw HTTPClientError(HTTPClientError::Kind::parameterEncodingFailed, e.what());
  }
  if (encodesInURL(request.method)) {
    if (query.empty()) return;
    auto hash = request.url.find('#');
    std::string fragment = hash == std::string::npos ? "" : request.url.substr(hash);
    std::string base = request.url.substr(0, hash);
    auto q = base.find('?');
    if (q == std::string::npos) base += "?" + query;
    else if (q + 1 == base.size()) base += query;
    else base += "&" + query;
    request.url = base + fragment;
    return;
  }
  if (!request.headers.contains("Content-Type"))
    request.headers.update("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body = Bytes(query.begin(), query.end());
}

TransportFailureClass classifyTransportFailure(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return TransportFailureClass::noConnection;
    case CURLE_OPERATION_TIMEDOUT: return TransportFailureClass::timedOut;
    default: return TransportFailureClass::other;
  }
}

// ---- Failures ----

HTTPClientError::HTTPClientError(Kind kind, std::string description)
    : LocalizedError(std::move(description)), kind_(kind) {}

HTTPClientError HTTPClientError::adaptationFailed(std::exception_ptr underlying) {
  HTTPClientError e(Kind::requestAdaptationFailed,
                    "Request adaptation failed with error: " + localizedDescriptionOf(underlying));
  e.underlying_ = std::move(underlying);
  return e;
}

HTTPClientError HTTPClientError::unacceptableStatus(long statusCode) {
  HTTPClientError e(Kind::unacceptableStatusCode,
                    "Response status code was unacceptable: " + std::to_string(statusCode) + ".");
  e.statusCode_ = statusCode;
  return e;
}

HTTPClientError HTTPClientError::transport(int curlCode, std::string description) {
  HTTPClientError e(Kind::sessionTaskFailed, std::move(description));
  e.curlCode_ = curlCode;
  return e;
}

// ---- Combined interceptor ----

void Interceptor::adapt(HTTPRequest request, AdaptCompletion completion) {
  adaptFrom(0, std::move(request), std::move(completion));
}

void Interceptor::adaptFrom(std::size_t index, HTTPRequest request, AdaptCompletion completion) {
  if (index >= interceptors_.size()) {
    completion(std::move(request));
    return;
  }
  auto next = interceptors_[index];
  next->adapt(std::move(request), [this, index, completion](AdaptResult result) {
    if (auto* e = std::get_if<std::exception_ptr>(&result)) {
      completion(*e);
      return;
    }
    adaptFrom(index + 1, std::move(std::get<HTTPRequest>(result)), completion);
  });
}

void Interceptor::retry(const RequestAttempt& attempt, const HTTPClientError& error, RetryCompletion completion) {
  retryFrom(0, std::make_shared<const RequestAttempt>(attempt), std::make_shared<const HTTPClientError>(error),
            std::move(completion));
}

void Interceptor::retryFrom(std::size_t index, std::shared_ptr<const RequestAttempt> attempt,
                            std::shared_ptr<const HTTPClientError> error, RetryCompletion completion) {
  if (index >= interceptors_.size()) {
    completion(RetryDecision::doNotRetry());
    return;
  }
  interceptors_[index]->retry(*attempt, *error, [this, index, attempt, error, completion](RetryDecision d) {
    if (d.kind != RetryDecision::Kind::doNotRetry) {
      completion(std::move(d));
      return;
    }
    retryFrom(index + 1, attempt, error, completion);
  });
}

}  // namespace ob::network
