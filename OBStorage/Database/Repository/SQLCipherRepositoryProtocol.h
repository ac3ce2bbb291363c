#pragma once
// The generic repository: create, read, update and delete of any record type that follows
// the record contract, over one encrypted connection.
//
// Implementations supply a few row-level primitives; the record operations here are built
// on them. Variable data travels only as bound values: every condition has a form with
// bindings, LIMIT and OFFSET are bound, and an ordering column must be one the record
// declares. Each primitive is one statement under the connection's lock (a bulk upsert is
// one transaction under one hold of it); operations of several statements are atomic only
// inside `inTransaction`.
// Operations block; run them off the caller's thread with `LiveSQLCipherRepository::perform`.
// Failures arrive as SQLCipherError, or as the record's own error for a row it rejects.

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Repository/SQLCipherStorable.h"

namespace ob {

struct DatabaseInfo {
  std::int64_t size = 0;
  bool exists = false;
  std::string path;
  bool isEncrypted = true;
  bool operator==(const DatabaseInfo&) const = default;
};

class SQLCipherRepositoryProtocol {
 public:
  virtual ~SQLCipherRepositoryProtocol() = default;

  // MARK: Row-level primitives

  virtual void createTable(const std::string& name, const std::vector<std::string>& schema) = 0;
  virtual void changeKey(const SecureBytes& newKey) = 0;
  virtual DatabaseInfo getDatabaseInfo() = 0;
  virtual void insertValues(const std::string& table, const DatabaseValues& values, bool replace) = 0;
  /// "SELECT * FROM table [WHERE condition]", rows labelled by the table's declared columns.
  virtual std::vector<DatabaseRow> selectRows(const std::string& table, const std::optional<std::string>& whereClause,
                                              const Bindings& bindings) = 0;
  virtual void deleteRows(const std::string& table, const std::string& whereClause, const Bindings& bindings) = 0;
  /// Inserts or replaces all rows in one transaction; rows may differ in their columns.
  virtual void upsertRows(const std::string& table, const std::vector<DatabaseValues>& rows) = 0;
  /// `upsertRows` of `count` rows made one at a time by `rowAt`; the live repository writes
  /// each as it is made, inside the one transaction, holding only one row at once.
  virtual void upsertRowStream(const std::string& table, std::size_t count,
                               const std::function<DatabaseValues(std::size_t)>& rowAt) {
    std::vector<DatabaseValues> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows.push_back(rowAt(i));
    upsertRows(table, rows);
  }
  virtual std::vector<DatabaseRow> executeRawSQL(const std::string& sql) = 0;
  virtual std::vector<DatabaseRow> executeRawSQL(const std::string& sql, const Bindings& bindings) = 0;
  virtual void executeSQL(const std::string& sql) = 0;
  virtual void executeSQL(const std::string& sql, const Bindings& bindings) = 0;

  /// Runs the block as one transaction: BEGIN IMMEDIATE, the block's statements on this
  /// repository (from the calling thread), then COMMIT; a block that throws rolls back and
  /// its error passes on unchanged. The live repository holds its writer for the whole
  /// block, so no other caller's statement lands inside it.
  virtual void inTransaction(const std::function<void(SQLCipherRepositoryProtocol&)>& block) {
    executeSQL("BEGIN IMMEDIATE");
    try {
      block(*this);
    } catch (...) {
      try {
        executeSQL("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    executeSQL("COMMIT");
  }

  /// `inTransaction` returning the block's result.
  template <class F>
  auto transaction(F&& block) -> std::invoke_result_t<F&, SQLCipherRepositoryProtocol&> {
    using R = std::invoke_result_t<F&, SQLCipherRepositoryProtocol&>;
    if constexpr (std::is_void_v<R>) {
      inTransaction([&](SQLCipherRepositoryProtocol& r) { block(r); });
    } else {
      std::optional<R> result;
      inTransaction([&](SQLCipherRepositoryProtocol& r) { result.emplace(block(r)); });
      return std::move(*result);
    }
  }

  /// 32 bytes from the system's secure random generator.
  static SecureBytes generateSecureKey();

  // MARK: Record operations

  void initializeDatabase(const std::vector<TableDescriptor>& tables) {
    for (const auto& t : tables) createTable(t.name, t.schema);
  }

  template <SQLCipherStorable T>
  void ensureTableExists() {
    createTable(std::string(T::tableName()), T::tableSchema());
  }

  template <SQLCipherStorable T>
  T create(const T& record) {
    insertValues(std::string(T::tableName()), record.toDatabaseValues(), false);
    return record;
  }

  template <SQLCipherStorable T>
  T createOrReplace(const T& record) {
    insertValues(std::string(T::tableName()), record.toDatabaseValues(), true);
    return record;
  }

  template <SQLCipherStorable T>
  std::vector<T> getAll() {
    return toRecords<T>(selectRows(std::string(T::tableName()), std::nullopt, {}));
  }

  template <SQLCipherStorable T, class Id>
  std::optional<T> get(const Id& id) {
    auto rows = selectRows(std::string(T::tableName()), std::string("id = ?"), Bindings{identifierText(id)});
    if (rows.empty()) return std::nullopt;
    return T::fromDatabaseRow(rows.front());
  }

  template <SQLCipherStorable T>
  void update(const T& record) {
    const std::string table(T::tableName());
    Bindings values;
    std::string sql = "UPDATE " + table + " SET " + assignments(record.toDatabaseValues(), values) + " WHERE id = ?";
    values.emplace_back(identifierText(record.id));
    OB_LOG_INFO(AppLogCategory(AppLogCategory::database), "🔧 [SQLCipher] Executing UPDATE on " + table);
    executeSQL(sql, values);
  }

  /// Updates the rows matching `whereClause`, whose "?" take `bindings` after the values.
  template <SQLCipherStorable T>
  void updateWhere(const T& record, const std::string& whereClause, const Bindings& bindings = {}) {
    const std::string table(T::tableName());
    Bindings values;
    std::string sql = "UPDATE " + table + " SET " + assignments(record.toDatabaseValues(), values) + " WHERE " +
                      whereClause;
    values.insert(values.end(), bindings.begin(), bindings.end());
    OB_LOG_INFO(AppLogCategory(AppLogCategory::database), "🔍 [SQLCipher] updateWhere on " + table);
    executeSQL(sql, values);
  }

  template <SQLCipherStorable T, class Id>
  void deleteById(const Id& id) {
    deleteRows(std::string(T::tableName()), "id = ?", Bindings{identifierText(id)});
  }

  template <SQLCipherStorable T>
  void deleteWithCondition(const std::string& whereCondition, const Bindings& bindings = {}) {
    deleteRows(std::string(T::tableName()), whereCondition, bindings);
  }

  template <SQLCipherStorable T>
  std::vector<T> getPaginated(std::int64_t limit, std::int64_t offset,
                              const std::optional<std::string>& orderBy = std::nullopt, bool ascending = true) {
    return paginated<T>(limit, offset, std::nullopt, {}, orderBy, ascending);
  }

  template <SQLCipherStorable T>
  std::vector<T> getPaginatedWithWhere(std::int64_t limit, std::int64_t offset, const std::string& whereClause,
                                       const Bindings& bindings = {},
                                       const std::optional<std::string>& orderBy = std::nullopt,
                                       bool ascending = true) {
    return paginated<T>(limit, offset, whereClause, bindings, orderBy, ascending);
  }

  template <SQLCipherStorable T>
  std::vector<T> getAllWithWhere(const std::string& whereClause, const Bindings& bindings = {}) {
    const std::string sql = "SELECT * FROM " + std::string(T::tableName()) + " WHERE " + whereClause;
    return toRecords<T>(executeRawSQL(sql, bindings));
  }

  /// Plain inserts, record by record; the first failure ends it and earlier rows stay.
  template <SQLCipherStorable T>
  std::vector<T> batchUpsert(const std::vector<T>& records) {
    for (const auto& r : records) create(r);
    return records;
  }

  /// Inserts or replaces every record in one transaction: all rows are written or none.
  /// Rows are made and written one at a time. Hands back the list it was given (a caller
  /// that drops the result pays for no copy; a temporary list comes back moved).
  template <SQLCipherStorable T>
  const std::vector<T>& bulkUpsert(const std::vector<T>& records) {
    if (records.empty()) return records;
    upsertRowStream(std::string(T::tableName()), records.size(),
                    [&](std::size_t i) { return records[i].toDatabaseValues(); });
    return records;
  }
  template <SQLCipherStorable T>
  std::vector<T> bulkUpsert(std::vector<T>&& records) {
    bulkUpsert(static_cast<const std::vector<T>&>(records));
    return std::move(records);
  }

  /// The ordering clause for a column the record declares; anything else is `invalidData`.
  template <SQLCipherStorable T>
  static std::string orderingClause(const std::string& column, bool ascending) {
    for (const auto& c : declaredColumns(T::tableSchema()))
      if (c == column) return " ORDER BY \"" + c + "\" " + (ascending ? "ASC" : "DESC");
    throw SQLCipherError(SQLCipherError::Code::invalidData);
  }

 private:
  static std::string assignments(const DatabaseValues& map, Bindings& values) {
    std::string out;
    for (const auto& [column, value] : map) {
      if (column == "id") continue;
      if (!out.empty()) out += ", ";
      out += column + " = ?";
      values.push_back(value);
    }
    return out;
  }

  template <SQLCipherStorable T>
  static std::vector<T> toRecords(const std::vector<DatabaseRow>& rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(T::fromDatabaseRow(row));
    return out;
  }

  template <SQLCipherStorable T>
  std::vector<T> paginated(std::int64_t limit, std::int64_t offset, const std::optional<std::string>& whereClause,
                           const Bindings& bindings, const std::optional<std::string>& orderBy, bool ascending) {
    std::string sql = "SELECT * FROM " + std::string(T::tableName());
    Bindings values = bindings;
    if (whereClause) sql += " WHERE " + *whereClause;
    if (orderBy) sql += orderingClause<T>(*orderBy, ascending);
    sql += " LIMIT ? OFFSET ?";
    values.emplace_back(limit);
    values.emplace_back(offset);
    return toRecords<T>(executeRawSQL(sql, values));
  }
};

}  // namespace ob
