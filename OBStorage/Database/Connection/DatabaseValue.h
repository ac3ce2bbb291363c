#pragma once
// Values that travel between records, bindings and rows.
//
// A `DatabaseValue` is SQL NULL, text, a 64-bit integer, a double, a Boolean or a byte
// string. Booleans are bound as the integers 1 and 0; narrower integers widen to 64 bits.
// A `DatabaseRow` is what a read returns: column name to value, with NULL columns absent.
// `DatabaseValues` is what a record writes: a column mapped to `DatabaseNull` stores NULL,
// a column left out is not written at all.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct DatabaseNull {
  bool operator==(const DatabaseNull&) const = default;
};

class DatabaseValue {
 public:
  using Storage = std::variant<DatabaseNull, std::string, std::int64_t, double, bool, Bytes>;

  DatabaseValue() = default;
  DatabaseValue(DatabaseNull) {}
  DatabaseValue(std::nullopt_t) {}
  DatabaseValue(std::nullptr_t) {}
  DatabaseValue(std::string text) : v_(std::move(text)) {}
  DatabaseValue(std::string_view text) : v_(std::string(text)) {}
  DatabaseValue(const char* text) : v_(std::string(text)) {}
  DatabaseValue(bool b) : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  DatabaseValue(I i) : v_(static_cast<std::int64_t>(i)) {}
  DatabaseValue(double d) : v_(d) {}
  DatabaseValue(Bytes b) : v_(std::move(b)) {}
  template <class T>
  DatabaseValue(const std::optional<T>& o) {
    if (o) *this = DatabaseValue(*o);
  }

  bool isNull() const { return std::holds_alternative<DatabaseNull>(v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const Bytes* blob() const { return std::get_if<Bytes>(&v_); }
  const Storage& storage() const { return v_; }

  bool operator==(const DatabaseValue&) const = default;

 private:
  Storage v_;
};

using DatabaseRow = std::map<std::string, DatabaseValue>;
using DatabaseValues = std::map<std::string, DatabaseValue>;
using Bindings = std::vector<DatabaseValue>;

}  // namespace ob
