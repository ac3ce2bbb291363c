#include "devserver/Server/Http.h"

#include <algorithm>
#include <cctype>

namespace ob::devserver {

// Nesting deeper than any record of the service is refused before parsing, so no body can
// drive a recursive walk (dump, destruction) deep enough to exhaust a thread's stack.
bool jsonNestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

const json& Request::jsonBody() const {
  if (!parsed_) {
    if (!jsonNestingWithin(body, 32)) throw badInput("The body is nested too deeply");
    json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw badInput("Malformed JSON body");
    if (!value.is_object()) throw badInput("The body must be a JSON object");
    parsed_ = std::move(value);
  }
  return *parsed_;
}

Response Response::json(int status, const ojson& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

Response Response::ok(const ojson& data, const std::string& message) {
  ojson body;
  body["status"] = "OK";
  body["message"] = message;
  body["data"] = data.is_array() ? data : (data.is_null() ? ojson::array() : ojson::array({data}));
  return json(200, body);
}

Response Response::list(const ojson& data, int64_t total, const std::string& message) {
  ojson body;
  body["status"] = "OK";
  body["message"] = message;
  body["data"] = data;
  body["total"] = total;
  return json(200, body);
}

Response Response::error(int status, const std::string& code, const std::string& message,
                         const ojson& data) {
  ojson body;
  body["status"] = "ERROR";
  body["message"] = message;
  body["error_code"] = code;
  if (!data.is_null()) body["data"] = data;
  return json(status, body);
}

ApiError badInput(const std::string& message) { return ApiError(400, "INVALID_INPUT", message); }
ApiError notFound(const std::string& code, const std::string& message) {
  return ApiError(404, code, message);
}
ApiError conflict(const std::string& code, const std::string& message) {
  return ApiError(409, code, message);
}

namespace {
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}
}  // namespace

std::optional<std::string> optionalText(const json& object, const std::string& key, size_t maxLength) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw badInput("\"" + key + "\" must be text");
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > maxLength) {
    throw ApiError(400, upper(key) + "_TOO_LONG", "\"" + key + "\" is too long");
  }
  return text;
}

std::string requireText(const json& object, const std::string& key, size_t maxLength, bool allowEmpty) {
  auto value = optionalText(object, key, maxLength);
  if (!value || (!allowEmpty && value->empty())) {
    throw ApiError(400, "FIELD_REQUIRED", "\"" + key + "\" is required");
  }
  return *value;
}

std::optional<int64_t> optionalInteger(const json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) throw badInput("\"" + key + "\" is out of range");
    return static_cast<int64_t>(v);
  }
  throw badInput("\"" + key + "\" must be an integer");
}

int64_t requireInteger(const json& object, const std::string& key) {
  auto value = optionalInteger(object, key);
  if (!value) throw ApiError(400, "FIELD_REQUIRED", "\"" + key + "\" is required");
  return *value;
}

const json& requireObject(const json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    throw ApiError(400, "FIELD_REQUIRED", "\"" + key + "\" is required");
  }
  if (!it->is_object()) throw badInput("\"" + key + "\" must be an object");
  return *it;
}

const json& requireSigning(const json& body, const std::string& key) {
  const json& signing = requireObject(body, key);
  for (const auto& [name, value] : signing.items()) {
    if (!value.is_string() && !value.is_null()) throw badInput("\"" + key + "." + name + "\" must be text");
  }
  if (!signing.contains("signature") || !signing.contains("message")) {
    throw ApiError(400, "FIELD_REQUIRED", "\"" + key + "\" needs a message and a signature");
  }
  return signing;
}

std::string urlDecode(const std::string& text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string urlEncode(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::map<std::string, std::string> parseFormBody(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string name = urlDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1), true);
      out.emplace(std::move(name), std::move(value));  // the first occurrence counts
    }
    start = end + 1;
  }
  return out;
}

std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace ob::devserver
