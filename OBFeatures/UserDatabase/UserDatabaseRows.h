#pragma once
// Internal to the user database: the table list and row helpers for records whose
// identifier is computed (the settings rows) and so do not fit the generic repository calls.

#include <optional>
#include <string>
#include <vector>

#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::features::rows {

/// The twelve tables of the user database, in creation order.
std::vector<TableDescriptor> userDatabaseTables();

template <class T>
std::optional<T> getById(SQLCipherRepositoryProtocol& repo, const std::string& id) {
  auto found = repo.selectRows(T::tableName(), std::string("id = ?"), Bindings{id});
  if (found.empty()) return std::nullopt;
  return T::fromDatabaseRow(found.front());
}

template <class T>
std::vector<T> getAll(SQLCipherRepositoryProtocol& repo) {
  std::vector<T> out;
  for (const auto& row : repo.selectRows(T::tableName(), std::nullopt, {})) out.push_back(T::fromDatabaseRow(row));
  return out;
}

template <class T>
void insert(SQLCipherRepositoryProtocol& repo, const T& record) {
  repo.insertValues(T::tableName(), record.toDatabaseValues(), false);
}

/// Writes every column of the record into the row whose id is `id`.
template <class T>
void update(SQLCipherRepositoryProtocol& repo, const T& record, const std::string& id) {
  Bindings values;
  std::string set;
  for (const auto& [column, value] : record.toDatabaseValues()) {
    if (column == "id") continue;
    if (!set.empty()) set += ", ";
    set += "\"" + column + "\" = ?";
    values.push_back(value);
  }
  values.emplace_back(id);
  repo.executeSQL("UPDATE " + T::tableName() + " SET " + set + " WHERE id = ?", values);
}

template <class T>
void deleteById(SQLCipherRepositoryProtocol& repo, const std::string& id) {
  repo.deleteRows(T::tableName(), "id = ?", Bindings{id});
}

}  // namespace ob::features::rows
