#include "OBStorage/Records/RecordJson.h"

namespace ob {

Json encodeDate(Timestamp t, DateCoding coding) {
  if (coding == DateCoding::iso8601) return iso8601Seconds(t);
  return secondsSinceReferenceDate(t);
}

Timestamp decodeDate(const Json& value, DateCoding coding, std::string_view key) {
  if (coding == DateCoding::iso8601) {
    if (!value.is_string()) throw RecordCodingError(RecordCodingError::Code::typeMismatch, "Expected a date text for key \"" + std::string(key) + "\"");
    auto t = parseIso8601Seconds(value.get_ref<const std::string&>());
    if (!t) throw RecordCodingError(RecordCodingError::Code::dataCorrupted, "Expected date string to be ISO8601-formatted for key \"" + std::string(key) + "\"");
    return *t;
  }
  if (!value.is_number()) throw RecordCodingError(RecordCodingError::Code::typeMismatch, "Expected a number of seconds for key \"" + std::string(key) + "\"");
  auto t = checkedFromSecondsSinceReferenceDate(value.get<double>());
  if (!t) throw RecordCodingError(RecordCodingError::Code::dataCorrupted, "Date out of range for key \"" + std::string(key) + "\"");
  return *t;
}

JsonObjectReader::JsonObjectReader(const Json& object, DateCoding coding, std::string_view type)
    : object_(object), coding_(coding), type_(type) {
  if (!object_.is_object())
    throw RecordCodingError(RecordCodingError::Code::typeMismatch, "Expected an object to decode " + type_);
}

RecordCodingError JsonObjectReader::mismatch(std::string_view key) const {
  return RecordCodingError(RecordCodingError::Code::typeMismatch,
                           type_ + ": value of the wrong type for key \"" + std::string(key) + "\"");
}

RecordCodingError JsonObjectReader::corrupted(std::string_view key) const {
  return RecordCodingError(RecordCodingError::Code::dataCorrupted,
                           type_ + ": cannot initialize from invalid value for key \"" + std::string(key) + "\"");
}

const Json* JsonObjectReader::optionalValue(std::string_view key) const {
  auto it = object_.find(std::string(key));
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& JsonObjectReader::value(std::string_view key) const {
  auto it = object_.find(std::string(key));
  if (it == object_.end())
    throw RecordCodingError(RecordCodingError::Code::keyNotFound, type_ + ": no value for key \"" + std::string(key) + "\"");
  if (it->is_null()) throw mismatch(key);
  return *it;
}

std::string JsonObjectReader::text(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_string()) throw mismatch(key);
  return v.get<std::string>();
}

std::optional<std::string> JsonObjectReader::optionalText(std::string_view key) const {
  const Json* v = optionalValue(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw mismatch(key);
  return v->get<std::string>();
}

bool JsonObjectReader::boolean(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_boolean()) throw mismatch(key);
  return v.get<bool>();
}

std::int64_t JsonObjectReader::integer(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_number_integer()) throw mismatch(key);
  return v.get<std::int64_t>();
}

std::optional<std::int64_t> JsonObjectReader::optionalInteger(std::string_view key) const {
  const Json* v = optionalValue(key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) throw mismatch(key);
  return v->get<std::int64_t>();
}

Timestamp JsonObjectReader::date(std::string_view key) const { return decodeDate(value(key), coding_, key); }

std::optional<Timestamp> JsonObjectReader::optionalDate(std::string_view key) const {
  const Json* v = optionalValue(key);
  if (!v) return std::nullopt;
  return decodeDate(*v, coding_, key);
}

std::string dumpJson(const Json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    throw RecordCodingError(RecordCodingError::Code::encodingFailed, std::string("Could not encode record: ") + e.what());
  }
}

Json parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw RecordCodingError(RecordCodingError::Code::dataCorrupted, std::string("The given data was not valid JSON: ") + e.what());
  }
}

}  // namespace ob
