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

// How long a pause waits for another process's reader or writer before giving up on a full
// checkpoint. A pause must not stall the export for the whole busy timeout per connection.
constexpr int kPauseCheckpointWaitMs = 200;
constexpr int kBusyTimeoutMs = 30000;
// Statements kept per connection; beyond this the cache starts over (callers that build
// texts from changing parts must not grow it without bound).
constexpr std::size_t kStatementCacheLimit = 256;

thread_local const DatabaseActor* tHeldActor = nullptr;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Values bind by parameter index, as SQLite numbers them: the n-th value goes to "?n", to the
// n-th plain "?", or to the n-th distinct ":name", "@name" or "$name". A statement must receive
// exactly as many values as it has parameters: SQLite would run one with a value missing as
// if it were NULL and quietly match or change nothing.
void requireBindingCount(sqlite3_stmt* stmt, std::size_t given) {
  const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt));
  if (given == expected) return;
  std::string text = "statement takes " + std::to_string(expected) + " bound value(s), " + std::to_string(given) +
                     " given";
  OB_LOG_ERROR(actorCategory(), "❌ [DatabaseActor] " + text);
  throw SQLCipherError(SQLCipherError::Code::invalidData, SQLCipherError::Underlying{std::move(text), SQLITE_RANGE,
                                                                                     SQLITE_RANGE});
}

// Values are bound without a copy: they outlive the step, and bindings are cleared before
// the statement is handed back.
void bindAll(sqlite3* db, sqlite3_stmt* stmt, const Bindings& bindings) {
  requireBindingCount(stmt, bindings.size());
  int index = 1;
  for (const auto& value : bindings) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, DatabaseNull>) return sqlite3_bind_null(stmt, index);
          else if constexpr (std::is_same_v<V, std::string>)
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
          else if constexpr (std::is_same_v<V, std::int64_t>) return sqlite3_bind_int64(stmt, index, v);
          else if constexpr (std::is_same_v<V, double>) return sqlite3_bind_double(stmt, index, v);
          else if constexpr (std::is_same_v<V, bool>) return sqlite3_bind_int64(stmt, index, v ? 1 : 0);
          else return sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_STATIC);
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

struct DatabaseActor::CachedStatement {
  Statement stmt;  // null for a text without a statement (blank or a comment)
  std::vector<std::string> names;
  bool readOnly = true;

  // The statement's own column names, read once the statement has stepped: a statement prepared
  // against a stale schema is re-prepared by its first step, and only then has its real columns.
  const std::vector<std::string>& columnNames() {
    const int n = sqlite3_column_count(stmt.get());
    bool same = static_cast<int>(names.size()) == n;
    for (int i = 0; same && i < n; ++i) {
      const char* name = sqlite3_column_name(stmt.get(), i);
      same = names[static_cast<std::size_t>(i)] == (name ? name : "");
    }
    if (!same) {
      names.clear();
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        names.emplace_back(name ? name : "");
      }
    }
    return names;
  }
};

// Resets and unbinds a kept statement however its use ends, so no binding outlives the call.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  ~StatementUse() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* s_;
};

// Takes the actor's lock unless the calling thread already holds it through a transaction.
class DatabaseActor::Hold {
 public:
  explicit Hold(const DatabaseActor& actor) {
    if (tHeldActor != &actor) guard_ = std::unique_lock<std::mutex>(actor.lock_);
  }
  std::unique_lock<std::mutex>& guard() { return guard_; }

 private:
  std::unique_lock<std::mutex> guard_;
};

void SQLiteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void throwSQLiteFailure(sqlite3* db, int resultCode) {
  int extended = db ? sqlite3_extended_errcode(db) : resultCode;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode);
  // The library's message for the step may be generic while the result code is precise.
  if ((extended & 0xff) != (resultCode & 0xff)) extended = resultCode;
  throw SQLiteFailure(resultCode & 0xff, extended, std::move(message));
}

DatabaseActor::DatabaseActor(SQLiteConnection connection) : connection_(std::move(connection)) {}

DatabaseActor::~DatabaseActor() {
  dropStatements();
  connection_.reset();
}

void DatabaseActor::dropStatements() noexcept { statements_.clear(); }

sqlite3* DatabaseActor::requireOpen(std::unique_lock<std::mutex>& guard) {
  if (guard.owns_lock()) resumed_.wait(guard, [&] { return !isSuspended_ || isClosed_; });
  if (!connection_ || isClosed_) throw SQLCipherError(SQLCipherError::Code::databaseNotOpen);
  return connection_.get();
}

DatabaseActor::CachedStatement& DatabaseActor::cached(sqlite3* db, const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return *it->second;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    throwSQLiteFailure(db, rc);
  }
  auto entry = std::make_unique<CachedStatement>();
  entry->stmt.reset(raw);
  entry->readOnly = !raw || sqlite3_stmt_readonly(raw) != 0;
  if (statements_.size() >= kStatementCacheLimit) dropStatements();
  return *statements_.emplace(sql, std::move(entry)).first->second;
}

void DatabaseActor::execute(const std::string& sql) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  // Statement by statement rather than sqlite3_exec, which would run a parameter as NULL.
  const char* next = sql.c_str();
  const char* end = next + sql.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
    if (stmt) {  // none for blank text or a comment
      requireBindingCount(stmt.get(), 0);
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
    }
    if (!tail || tail <= next) break;
    next = tail;
  }
}

void DatabaseActor::run(const std::string& sql, const Bindings& bindings) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  auto& entry = cached(db, sql);
  sqlite3_stmt* stmt = entry.stmt.get();
  if (!stmt) return;  // blank text or a comment: nothing to run
  StatementUse use(stmt);
  bindAll(db, stmt, bindings);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
}

std::int64_t DatabaseActor::scalar(const std::string& sql) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  auto& entry = cached(db, sql);
  sqlite3_stmt* stmt = entry.stmt.get();
  if (!stmt) return 0;
  StatementUse use(stmt);
  requireBindingCount(stmt, 0);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW)
    return sqlite3_column_type(stmt, 0) == SQLITE_INTEGER ? sqlite3_column_int64(stmt, 0) : 0;
  if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
  return 0;
}

std::vector<DatabaseRow> DatabaseActor::query(const std::string& sql, const Bindings& bindings) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  auto& entry = cached(db, sql);
  sqlite3_stmt* stmt = entry.stmt.get();
  if (!stmt) return {};
  StatementUse use(stmt);
  bindAll(db, stmt, bindings);
  const std::vector<std::string>* names = nullptr;  // taken at the first row, after any re-prepare
  return collectRows(db, stmt, [&](int i) -> const std::string* {
    if (!names) names = &entry.columnNames();
    return static_cast<std::size_t>(i) < names->size() ? &(*names)[static_cast<std::size_t>(i)] : nullptr;
  });
}

std::vector<DatabaseRow> DatabaseActor::query(const std::string& sql, const Bindings& bindings,
                                              const std::vector<std::string>& columnNames) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  auto& entry = cached(db, sql);
  sqlite3_stmt* stmt = entry.stmt.get();
  if (!stmt) return {};
  StatementUse use(stmt);
  bindAll(db, stmt, bindings);
  return collectRows(db, stmt, [&](int i) -> const std::string* {
    return static_cast<std::size_t>(i) < columnNames.size() ? &columnNames[i] : nullptr;
  });
}

std::vector<std::string> DatabaseActor::columnNames(const std::string& table) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  auto& entry = cached(db, "PRAGMA table_info(" + table + ")");
  sqlite3_stmt* stmt = entry.stmt.get();
  std::vector<std::string> names;
  if (!stmt) return names;
  StatementUse use(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 1) != SQLITE_TEXT) continue;
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
  return names;
}

bool DatabaseActor::isHeldByCurrentThread() const noexcept { return tHeldActor == this; }

bool DatabaseActor::isReadOnlyStatement(const std::string& sql) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  return cached(db, sql).readOnly;
}

void DatabaseActor::transaction(const std::function<void()>& block) {
  if (tHeldActor == this) {  // joins the transaction the thread already runs here
    block();
    return;
  }
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
  const DatabaseActor* outer = tHeldActor;
  tHeldActor = this;
  try {
    block();
    tHeldActor = outer;
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
  } catch (...) {
    tHeldActor = outer;
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void DatabaseActor::runInTransaction(const std::vector<std::pair<std::string, Bindings>>& statements) {
  transaction([&] {
    for (const auto& [sql, bindings] : statements) {
      sqlite3* db = connection_.get();
      auto& entry = cached(db, sql);
      sqlite3_stmt* stmt = entry.stmt.get();
      if (!stmt) continue;
      StatementUse use(stmt);
      bindAll(db, stmt, bindings);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) throwSQLiteFailure(db, rc);
    }
  });
}

namespace {

void bindRow(sqlite3* db, sqlite3_stmt* stmt, const DatabaseValues& row) {
  requireBindingCount(stmt, row.size());
  int index = 1;
  for (const auto& entry : row) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, DatabaseNull>) return sqlite3_bind_null(stmt, index);
          else if constexpr (std::is_same_v<V, std::string>)
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
          else if constexpr (std::is_same_v<V, std::int64_t>) return sqlite3_bind_int64(stmt, index, v);
          else if constexpr (std::is_same_v<V, double>) return sqlite3_bind_double(stmt, index, v);
          else if constexpr (std::is_same_v<V, bool>) return sqlite3_bind_int64(stmt, index, v ? 1 : 0);
          else return sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_STATIC);
        },
        entry.second.storage());
    if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
    ++index;
  }
}

}  // namespace

void DatabaseActor::runRow(const std::string& sql, const DatabaseValues& row) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  sqlite3_stmt* stmt = cached(db, sql).stmt.get();
  if (!stmt) return;
  StatementUse use(stmt);
  bindRow(db, stmt, row);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throwSQLiteFailure(db, rc);
}

void DatabaseActor::runForEachRow(const std::string& sql, const std::vector<const DatabaseValues*>& rows) {
  transaction([&] {
    for (const DatabaseValues* row : rows) runRow(sql, *row);
  });
}

int DatabaseActor::maxBoundVariables() {
  Hold hold(*this);
  return sqlite3_limit(requireOpen(hold.guard()), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

void DatabaseActor::rekey(const SecureBytes& keyText) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  dropStatements();
  int rc = sqlite3_rekey_v2(db, "main", keyText.data(), static_cast<int>(keyText.size()));
  if (rc != SQLITE_OK) throwSQLiteFailure(db, rc);
}

void DatabaseActor::close() noexcept {
  {
    std::lock_guard guard(lock_);
    isClosed_ = true;
    dropStatements();
    connection_.reset();
  }
  resumed_.notify_all();
  OB_LOG_INFO(actorCategory(), "🔐 [DatabaseActor] Connection closed explicitly");
}

bool DatabaseActor::pause(bool* checkpointed) {
  std::string failure;
  bool complete = false;
  {
    std::unique_lock guard(lock_);
    resumed_.wait(guard, [&] { return !isSuspended_ || isClosed_; });
    if (isClosed_ || isPaused_ || !connection_) return false;
    sqlite3* db = connection_.get();
    dropStatements();  // a kept statement holding a read would block the checkpoint
    sqlite3_busy_timeout(db, kPauseCheckpointWaitMs);
    int logFrames = 0, checkpointedFrames = 0;
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointedFrames);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (rc == SQLITE_OK) complete = true;
    else failure = sqlite3_errmsg(db);
    connection_.reset();
    isPaused_ = true;
  }
  if (checkpointed) *checkpointed = complete;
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

void DatabaseActor::suspend() {
  std::unique_lock guard(lock_);
  resumed_.wait(guard, [&] { return !isSuspended_ || isClosed_; });
  if (isClosed_) return;
  dropStatements();
  connection_.reset();
  isSuspended_ = true;
}

void DatabaseActor::endSuspension(SQLiteConnection connection, bool leavePaused) {
  {
    std::lock_guard guard(lock_);
    isSuspended_ = false;
    if (!isClosed_) {
      if (leavePaused || !connection) {
        isPaused_ = true;
      } else {
        connection_ = std::move(connection);
        isPaused_ = false;
      }
    }
  }
  resumed_.notify_all();
}

void DatabaseActor::withConnection(const std::function<void(sqlite3*)>& work) {
  Hold hold(*this);
  sqlite3* db = requireOpen(hold.guard());
  dropStatements();
  work(db);
}

bool DatabaseActor::isClosed() const {
  Hold hold(*this);
  return isClosed_;
}

bool DatabaseActor::isPaused() const {
  Hold hold(*this);
  return isPaused_;
}

}  // namespace ob
