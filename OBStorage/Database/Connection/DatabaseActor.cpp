#include "OBStorage/Database/Connection/DatabaseActor.h"

#include <sqlite3.h>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

namespace {

const CustomLogCategory& actorCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.storage", "DatabaseActor");
  return c.get();
}

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    throwSQLiteFailure(db, rc);
  }
  return Statement(raw);
}

void bindAll(sqlite3* db, sqlite3_stmt* stmt, const Bindings& bindings) {
  int index = 1;
  for (const auto& value : bindings) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, DatabaseNull>) return sqlite3_bind_null(stmt, index);
          else if constexpr (std::is_same_v<V, std::string>)
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          else if constexpr (std::is_same_v<V, std::int64_t>) return sqlite3_bind_int64(stmt, index, v);
          else if constexpr (std::is_same_v<V, double>) return sqlite3_bind_double(stmt, index, v);
          else if constexpr (std::is_same_v<V, bool>) return sqlite3_bind_int64(stmt, index, v ? 1 : 0);
          else return sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT);
        },
        value.storage());
    if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
    ++index;
  }
}

// Absent for NULL, so a NULL column is missing from its row.
std::optional<DatabaseValue> columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return DatabaseValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return DatabaseValue(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return DatabaseValue(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      return DatabaseValue(p ? Bytes(p, p + n) : Bytes{});
    }
    default: return std::nullopt;
  }
}

void stepToEnd(sqlite3* db, sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
}

template <class Labeler>
std::vector<DatabaseRow> collectRows(sqlite3* db, sqlite3_stmt* stmt, Labeler&& label) {
  std::vector<DatabaseRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    DatabaseRow row;
    int width = sqlite3_column_count(stmt);
    for (int i = 0; i < width; ++i) {
      const std::string* name = label(i);
      if (!name) continue;
      if (auto v = columnValue(stmt, i)) row.insert_or_assign(*name, std::move(*v));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
  return rows;
}

}  // namespace

void SQLiteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void throwSQLiteFailure(sqlite3* db, int resultCode) {
  int extended = db ? sqlite3_extended_errcode(db) : resultCode;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode);
  // The library's message for the step may be generic while the result code is precise.
  if ((extended & 0xff) != (resultCode & 0xff)) extended = resultCode;
  throw SQLiteFailure(resultCode & 0xff, extended, std::move(message));
}

DatabaseActor::DatabaseActor(SQLiteConnection connection) : connection_(std::move(connection)) {}

sqlite3* DatabaseActor::requireOpen() const {
  if (!connection_ || isClosed_) throw SQLCipherError(SQLCipherError::Code::databaseNotOpen);
  return connection_.get();
}

void DatabaseActor::execute(const std::string& sql) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
}

void DatabaseActor::run(const std::string& sql, const Bindings& bindings) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  Statement stmt = prepare(db, sql);
  if (!stmt) return;  // blank text or a comment: nothing to run
  bindAll(db, stmt.get(), bindings);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
}

std::int64_t DatabaseActor::scalar(const std::string& sql) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  Statement stmt = prepare(db, sql);
  if (!stmt) return 0;
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(stmt.get(), 0) == SQLITE_INTEGER) return sqlite3_column_int64(stmt.get(), 0);
    return 0;
  }
  if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
  return 0;
}

std::vector<DatabaseRow> DatabaseActor::query(const std::string& sql, const Bindings& bindings) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  Statement stmt = prepare(db, sql);
  if (!stmt) return {};
  bindAll(db, stmt.get(), bindings);
  std::vector<std::string> names;
  for (int i = 0, n = sqlite3_column_count(stmt.get()); i < n; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    names.emplace_back(name ? name : "");
  }
  return collectRows(db, stmt.get(), [&](int i) -> const std::string* { return &names[i]; });
}

std::vector<DatabaseRow> DatabaseActor::query(const std::string& sql, const Bindings& bindings,
                                              const std::vector<std::string>& columnNames) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  Statement stmt = prepare(db, sql);
  if (!stmt) return {};
  bindAll(db, stmt.get(), bindings);
  return collectRows(db, stmt.get(), [&](int i) -> const std::string* {
    return static_cast<std::size_t>(i) < columnNames.size() ? &columnNames[i] : nullptr;
  });
}

std::vector<std::string> DatabaseActor::columnNames(const std::string& table) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  Statement stmt = prepare(db, "PRAGMA table_info(" + table + ")");
  std::vector<std::string> names;
  if (!stmt) return names;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt.get(), 1) != SQLITE_TEXT) continue;
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1)));
  }
  if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
  return names;
}

void DatabaseActor::runInTransaction(const std::vector<std::pair<std::string, Bindings>>& statements) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
  try {
    for (const auto& [sql, bindings] : statements) {
      Statement stmt = prepare(db, sql);
      if (!stmt) continue;
      bindAll(db, stmt.get(), bindings);
      stepToEnd(db, stmt.get());
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int DatabaseActor::maxBoundVariables() {
  std::lock_guard guard(lock_);
  return sqlite3_limit(requireOpen(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

void DatabaseActor::rekey(const SecureBytes& keyText) {
  std::lock_guard guard(lock_);
  sqlite3* db = requireOpen();
  int rc = sqlite3_rekey_v2(db, "main", keyText.data(), static_cast<int>(keyText.size()));
  if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
}

void DatabaseActor::close() noexcept {
  {
    std::lock_guard guard(lock_);
    isClosed_ = true;
    connection_.reset();
  }
  OB_LOG_INFO(actorCategory(), "🔐 [DatabaseActor] Connection closed explicitly");
}

bool DatabaseActor::pause() {
  std::string failure;
  {
    std::lock_guard guard(lock_);
    if (isClosed_ || isPaused_ || !connection_) return false;
    int rc = sqlite3_exec(connection_.get(), "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) failure = sqlite3_errmsg(connection_.get());
    connection_.reset();
    isPaused_ = true;
  }
  if (!failure.empty())
    OB_LOG_WARNING(actorCategory(), "⚠️ [DatabaseActor] checkpoint on pause failed: " + failure);
  return true;
}

void DatabaseActor::resume(SQLiteConnection connection) {
  std::lock_guard guard(lock_);
  if (isClosed_) return;  // a close that raced the reopen wins; the connection is dropped
  connection_ = std::move(connection);
  isPaused_ = false;
}

bool DatabaseActor::isClosed() const {
  std::lock_guard guard(lock_);
  return isClosed_;
}

bool DatabaseActor::isPaused() const {
  std::lock_guard guard(lock_);
  return isPaused_;
}

}  // namespace ob
