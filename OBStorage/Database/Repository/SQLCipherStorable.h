#pragma once
// The record contract: what a type supplies to be stored through the generic repository.
//
//   static std::string tableName();
//   static std::vector<std::string> tableSchema();   // column definitions and table constraints
//   DatabaseValues toDatabaseValues() const;          // column -> value; DatabaseNull writes NULL
//   static T fromDatabaseRow(const DatabaseRow&);     // throws the record's own error
//   id                                               // text (or integer) identifier, column "id"
//
// A column left out of `toDatabaseValues()` is not written: an insert gives it its default,
// an update leaves it unchanged.

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OBStorage/Database/Connection/DatabaseValue.h"

namespace ob {

template <class T>
concept SQLCipherStorable = requires(const T& record, const DatabaseRow& row) {
  { T::tableName() } -> std::convertible_to<std::string>;
  { T::tableSchema() } -> std::convertible_to<std::vector<std::string>>;
  { record.toDatabaseValues() } -> std::convertible_to<DatabaseValues>;
  { T::fromDatabaseRow(row) } -> std::same_as<T>;
  record.id;
};

/// The identifier as the text compared with the "id" column.
template <class Id>
std::string identifierText(const Id& id) {
  if constexpr (std::is_convertible_v<const Id&, std::string_view>) return std::string(std::string_view(id));
  else return std::to_string(id);
}

/// The column names a table schema declares, in order (table constraints are skipped).
std::vector<std::string> declaredColumns(const std::vector<std::string>& tableSchema);

/// A table as the schema operations see it, built from a record type.
struct TableDescriptor {
  std::string name;
  std::vector<std::string> schema;

  template <SQLCipherStorable T>
  static TableDescriptor of() {
    return TableDescriptor{std::string(T::tableName()), T::tableSchema()};
  }
};

}  // namespace ob
