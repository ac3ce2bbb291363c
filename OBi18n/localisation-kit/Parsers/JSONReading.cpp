#include "OBi18n/localisation-kit/Parsers/JSONReading.h"

#include <map>

namespace ob::i18n::json {

namespace {
struct TooDeep {};
}  // namespace

std::optional<nlohmann::json> read(std::string_view data, std::string* error) {
  // The callback parser is iterative; the callback refuses a container opened too deep.
  auto guard = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxDepth)
      throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(data.begin(), data.end(), guard, true, false);
  } catch (const TooDeep&) {
    if (error) *error = "The data nests deeper than " + std::to_string(kMaxDepth) + " levels.";
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = std::string("The data couldn't be read because it isn't in the correct format. (") + e.what() + ")";
  }
  return std::nullopt;
}

nlohmann::json readOrThrow(std::string_view data) {
  std::string why;
  auto doc = read(data, &why);
  if (!doc) throw DecodingError(DecodingError::Code::dataCorrupted, why);
  return std::move(*doc);
}

std::string typeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::null: return "null";
    default: return "a number";
  }
}

DecodingError typeMismatch(const std::string& expected, const nlohmann::json& found, const std::string& path) {
  return DecodingError(DecodingError::Code::typeMismatch,
                       "Expected " + expected + " but found " + typeName(found) + " instead" +
                           (path.empty() ? std::string() : " at \"" + path + "\"") + ".");
}

DecodingError keyNotFound(const std::string& key, const std::string& path) {
  return DecodingError(DecodingError::Code::keyNotFound,
                       "No value associated with key \"" + key + "\"" +
                           (path.empty() ? std::string() : " at \"" + path + "\"") + ".");
}

std::string requireText(const nlohmann::json& object, const std::string& key, const std::string& path) {
  auto it = object.find(key);
  const std::string at = path.empty() ? key : path + "." + key;
  if (it == object.end()) throw keyNotFound(key, path);
  if (!it->is_string()) throw typeMismatch("a text", *it, at);
  return it->get<std::string>();
}

std::map<std::string, std::string> textTable(const nlohmann::json& value, const std::string& path) {
  if (!value.is_object()) throw typeMismatch("an object", value, path);
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) throw typeMismatch("a text", it.value(), path.empty() ? it.key() : path + "." + it.key());
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

bool isTextObject(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  for (const auto& v : value)
    if (!v.is_string()) return false;
  return true;
}

}  // namespace ob::i18n::json
