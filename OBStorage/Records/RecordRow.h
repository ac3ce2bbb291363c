#pragma once
// Row access shared by the record types of this module.
//
// A row read back maps column names to values, with NULL columns absent; a record writes a
// map of column to value in which a null value stores SQL NULL. These helpers keep the
// checks of the readers (present, of the right kind) in one place; a strict reader's
// refusal is `SQLCipherError::Code::invalidData`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {

using RowValue = DatabaseValue;
using RowValues = DatabaseValues;
using Row = DatabaseRow;

[[noreturn]] inline void throwInvalidData() { throw SQLCipherError(SQLCipherError::Code::invalidData); }

inline const RowValue* rowValue(const Row& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end() || it->second.isNull()) return nullptr;
  return &it->second;
}
inline bool rowIsNull(const Row& row, std::string_view column) { return rowValue(row, column) == nullptr; }

inline const std::string* rowText(const Row& row, std::string_view column) {
  const RowValue* v = rowValue(row, column);
  return v ? v->text() : nullptr;
}
inline std::optional<std::string> rowOptionalText(const Row& row, std::string_view column) {
  if (const std::string* t = rowText(row, column)) return *t;
  return std::nullopt;
}
/// An integer of any width (rows deliver 64-bit values); anything else gives nothing.
inline std::optional<std::int64_t> rowInteger(const Row& row, std::string_view column) {
  const RowValue* v = rowValue(row, column);
  if (!v) return std::nullopt;
  if (const std::int64_t* i = v->integer()) return *i;
  return std::nullopt;
}
/// Present as text, else invalid data.
inline const std::string& rowRequiredText(const Row& row, std::string_view column) {
  const std::string* t = rowText(row, column);
  if (!t) throwInvalidData();
  return *t;
}

inline RowValue textOrNull(const std::optional<std::string>& v) { return v ? RowValue(*v) : RowValue(); }
inline RowValue integerOrNull(const std::optional<std::int64_t>& v) { return v ? RowValue(*v) : RowValue(); }
inline RowValue secondsOrNull(const std::optional<Timestamp>& t) {
  return t ? RowValue(iso8601Seconds(*t)) : RowValue();
}

}  // namespace ob
