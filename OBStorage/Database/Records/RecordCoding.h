#pragma once
// Helpers shared by the stored records: timestamps, row reading, identifiers, and the core
// base64 coder the records use for binary values.
//
// Timestamps in rows are ISO-8601 internet date-time text in UTC: whole seconds with "Z"
// unless a column says otherwise. Readers accept an explicit offset ("+02:00") as the
// internet form allows, and the whole-second reader rejects a fraction. Both readers give
// nothing for a date a Timestamp cannot hold (before 1679 or after 2261); the codec itself is
// the one of OBStorage/Records/RecordDates.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {

using Timestamp = std::chrono::system_clock::time_point;

/// The present instant; one place so copies made "now" agree within a call.
inline Timestamp currentTime() { return std::chrono::system_clock::now(); }

/// "2025-01-31T09:15:00Z" (any fraction of a second dropped).
std::string iso8601String(Timestamp t);
/// "2025-01-31T09:15:00.123Z".
std::string iso8601FractionalString(Timestamp t);
/// Whole-second internet date-time only; a fraction of a second fails.
std::optional<Timestamp> parseISO8601(std::string_view text);
/// Internet date-time with a fraction of a second (required).
std::optional<Timestamp> parseISO8601Fractional(std::string_view text);

/// Timestamp cut to whole seconds, as a row written and read back holds it.
Timestamp wholeSeconds(Timestamp t);

/// A new random (version 4) UUID in canonical upper-case form.
std::string makeUUIDString();

// Row access: a NULL column is absent from the row.
const std::string* rowText(const DatabaseRow& row, const char* column);
std::optional<std::int64_t> rowInteger(const DatabaseRow& row, const char* column);

/// An error of a record's own domain, for records that report their own failures.
class RecordError : public std::exception {
 public:
  RecordError(std::string domain, int code, std::string description)
      : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}
  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  std::string localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string domain_;
  int code_;
  std::string description_;
};

// JSON helpers: objects keep their keys in insertion order, so a record codes its keys in
// field order. Timestamps are coded as ISO-8601 text with milliseconds and read back in
// either ISO-8601 form.
nlohmann::ordered_json timestampJSON(Timestamp t);
Timestamp timestampFromJSON(const nlohmann::ordered_json& value);

template <class T>
void putOptional(nlohmann::ordered_json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}
inline void putOptionalTimestamp(nlohmann::ordered_json& j, const char* key, const std::optional<Timestamp>& value) {
  if (value) j[key] = timestampJSON(*value);
}
template <class T>
std::optional<T> getOptional(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}
inline std::optional<Timestamp> getOptionalTimestamp(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return timestampFromJSON(*it);
}

}  // namespace ob
