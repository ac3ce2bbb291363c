#pragma once
// Strict readers shared by the sync records: a required key must be present with exactly the
// expected JSON type, an optional key may be missing or null (both read as absent), and
// integers must be JSON integers within int64.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ob::sync {

/// A body or record that does not have the expected shape.
class RecordDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace coding {

template <class Json>
const Json& object(const Json& j, const char* what) {
  if (!j.is_object()) throw RecordDecodingError(std::string(what) + " is not an object");
  return j;
}

template <class Json>
const Json& required(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw RecordDecodingError(std::string("missing key \"") + key + "\"");
  return *it;
}

template <class Json>
std::string text(const Json& v, const char* key) {
  if (!v.is_string()) throw RecordDecodingError(std::string("\"") + key + "\" is not a text");
  return v.template get<std::string>();
}

template <class Json>
std::int64_t integer(const Json& v, const char* key) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) {
        throw RecordDecodingError(std::string("\"") + key + "\" is out of range");
      }
      return static_cast<std::int64_t>(u);
    }
    return v.template get<std::int64_t>();
  }
  throw RecordDecodingError(std::string("\"") + key + "\" is not an integer");
}

template <class Json>
std::vector<std::string> texts(const Json& v, const char* key) {
  if (!v.is_array()) throw RecordDecodingError(std::string("\"") + key + "\" is not an array");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(text(e, key));
  return out;
}

template <class Json>
std::string requiredText(const Json& j, const char* key) { return text(required(j, key), key); }

template <class Json>
std::int64_t requiredInteger(const Json& j, const char* key) { return integer(required(j, key), key); }

template <class Json>
std::optional<std::string> optionalText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return text(*it, key);
}

template <class Json>
std::optional<std::vector<std::string>> optionalTexts(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return texts(*it, key);
}

template <class Json, class T>
void putOptional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace coding
}  // namespace ob::sync
