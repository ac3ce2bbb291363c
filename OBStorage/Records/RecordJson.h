#pragma once
// JSON coding of the stored records (keys are the field names, exactly).
//
// Writers emit keys in declaration order and leave absent optionals out. Readers tell a
// missing key (keyNotFound), a value of the wrong kind (typeMismatch) and a text that is no
// raw value of its enumeration (dataCorrupted) apart; a null counts as missing for optional
// keys. Timestamps follow the coder's date form: seconds since 2001-01-01 (the default) or
// ISO-8601 text with whole seconds.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <string_view>

#include "OBStorage/Records/RawEnum.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {

class RecordCodingError : public std::runtime_error {
 public:
  enum class Code { keyNotFound, typeMismatch, dataCorrupted, encodingFailed };
  RecordCodingError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
};

enum class DateCoding { secondsSinceReferenceDate, iso8601 };

using Json = nlohmann::ordered_json;

nlohmann::ordered_json encodeDate(Timestamp t, DateCoding coding);
Timestamp decodeDate(const nlohmann::ordered_json& value, DateCoding coding, std::string_view key);

/// Reads the keys of one JSON object.
class JsonObjectReader {
 public:
  JsonObjectReader(const Json& object, DateCoding coding, std::string_view type);

  std::string text(std::string_view key) const;
  std::optional<std::string> optionalText(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  Timestamp date(std::string_view key) const;
  std::optional<Timestamp> optionalDate(std::string_view key) const;
  /// Present and not null: the value itself; otherwise nothing.
  const Json* optionalValue(std::string_view key) const;
  const Json& value(std::string_view key) const;

  template <class E>
  E rawEnum(std::string_view key) const {
    const std::string raw = text(key);
    if (auto v = fromRaw<E>(raw)) return *v;
    throw corrupted(key);
  }
  template <class E>
  std::optional<E> optionalRawEnum(std::string_view key) const {
    auto raw = optionalText(key);
    if (!raw) return std::nullopt;
    if (auto v = fromRaw<E>(*raw)) return v;
    throw corrupted(key);
  }

  /// Present and not null: each element decoded by `decode`; not an array is a mismatch.
  template <class T, class Decode>
  std::optional<std::vector<T>> optionalArray(std::string_view key, Decode decode) const {
    const Json* list = optionalValue(key);
    if (!list) return std::nullopt;
    if (!list->is_array()) throw mismatch(key);
    std::vector<T> out;
    out.reserve(list->size());
    for (const auto& element : *list) out.push_back(decode(element, coding_));
    return out;
  }

  DateCoding dateCoding() const { return coding_; }
  RecordCodingError mismatch(std::string_view key) const;
  RecordCodingError corrupted(std::string_view key) const;

 private:
  const Json& object_;
  DateCoding coding_;
  std::string type_;
};

/// Builds one JSON object in key order.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(DateCoding coding) : coding_(coding), object_(Json::object()) {}

  template <class T>
  void put(std::string_view key, const T& value) { object_[std::string(key)] = value; }
  template <class T>
  void putIfPresent(std::string_view key, const std::optional<T>& value) {
    if (value) object_[std::string(key)] = *value;
  }
  void putDate(std::string_view key, Timestamp t) { object_[std::string(key)] = encodeDate(t, coding_); }
  void putDateIfPresent(std::string_view key, const std::optional<Timestamp>& t) {
    if (t) putDate(key, *t);
  }
  template <class E>
  void putRaw(std::string_view key, E value) { object_[std::string(key)] = std::string(rawValue(value)); }
  template <class E>
  void putRawIfPresent(std::string_view key, const std::optional<E>& value) {
    if (value) putRaw(key, *value);
  }

  DateCoding dateCoding() const { return coding_; }
  Json take() { return std::move(object_); }

 private:
  DateCoding coding_;
  Json object_;
};

/// Serialises to compact UTF-8 text; a failure (an invalid UTF-8 text inside) raises
/// `encodingFailed` instead of producing an empty or partial document.
std::string dumpJson(const Json& value);
/// Parses JSON text; malformed text raises `dataCorrupted`.
Json parseJson(std::string_view text);

}  // namespace ob
