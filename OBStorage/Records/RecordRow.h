#pragma once
// Row access shared by the record types of this module.
//
// A row read back maps column names to values, with NULL columns absent; a record writes an
// ordered list of (column, value) pairs in which a null value stores SQL NULL. These helpers
// keep the checks of the readers (present, of the right kind) in one place.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {

using RowValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, Bytes>;
using RowValues = std::vector<std::pair<std::string, RowValue>>;
using Row = std::map<std::string, RowValue, std::less<>>;

/// A row that a strict reader cannot turn into its record.
class InvalidRowError : public std::runtime_error {
 public:
  InvalidRowError() : std::runtime_error("Invalid data") {}
};

[[noreturn]] inline void throwInvalidData() { throw InvalidRowError(); }

inline const RowValue* rowValue(const Row& row, std::string_view column) {
  auto it = row.find(column);
  if (it == row.end() || std::holds_alternative<std::monostate>(it->second)) return nullptr;
  return &it->second;
}
inline bool rowIsNull(const Row& row, std::string_view column) { return rowValue(row, column) == nullptr; }

inline const std::string* rowText(const Row& row, std::string_view column) {
  const RowValue* v = rowValue(row, column);
  return v ? std::get_if<std::string>(v) : nullptr;
}
inline std::optional<std::string> rowOptionalText(const Row& row, std::string_view column) {
  if (const std::string* t = rowText(row, column)) return *t;
  return std::nullopt;
}
inline std::optional<std::int64_t> rowInteger(const Row& row, std::string_view column) {
  const RowValue* v = rowValue(row, column);
  if (!v) return std::nullopt;
  if (auto i = std::get_if<std::int64_t>(v)) return *i;
  return std::nullopt;
}
/// Present as text, else `InvalidRowError`.
inline const std::string& rowRequiredText(const Row& row, std::string_view column) {
  const std::string* t = rowText(row, column);
  if (!t) throwInvalidData();
  return *t;
}

inline RowValue textOrNull(const std::optional<std::string>& v) { return v ? RowValue(*v) : RowValue(); }
inline RowValue integerOrNull(const std::optional<std::int64_t>& v) { return v ? RowValue(*v) : RowValue(); }
inline RowValue secondsOrNull(const std::optional<Timestamp>& t) { return t ? RowValue(iso8601Seconds(*t)) : RowValue(); }

}  // namespace ob
