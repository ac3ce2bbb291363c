#pragma once
// One library connection behind one lock.
//
// Every operation takes the lock for its whole run, so exactly one statement runs on the
// connection at a time, rows included. Statements are prepared once and kept per connection
// (with their column names), so a repeated statement costs a reset and fresh bindings. A
// statement on a closed or paused actor is refused with SQLCipherError::databaseNotOpen; a
// suspended actor (its file is being re-keyed) makes callers wait until it is resumed or
// closed. SQLite failures are thrown as SQLiteFailure and classified by the caller.
//
// `transaction` holds the lock for the whole block; statements of the same thread inside
// the block run on the held connection without taking the lock again. Closing is final;
// pausing drops the connection until a resume installs a fresh one. Any thread may call;
// the lock is never held while calling out, except into the block of a transaction.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ob {

struct SQLiteCloser {
  void operator()(sqlite3* db) const noexcept;
};
using SQLiteConnection = std::unique_ptr<sqlite3, SQLiteCloser>;

/// Throws the connection's current error as an SQLiteFailure.
[[noreturn]] void throwSQLiteFailure(sqlite3* db, int resultCode);

class DatabaseActor {
 public:
  explicit DatabaseActor(SQLiteConnection connection);
  ~DatabaseActor();

  /// Values bind by parameter index ("?NNN", plain "?" in order, ":name", "@name" and "$name"
  /// in order of first use); a statement given more or fewer values than it has parameters
  /// fails with `invalidData`. `execute` and `scalar` take statements without parameters.
  void execute(const std::string& sql);
  void run(const std::string& sql, const Bindings& bindings);
  std::int64_t scalar(const std::string& sql);
  std::vector<DatabaseRow> query(const std::string& sql, const Bindings& bindings);
  /// Labels the i-th value of each row with the i-th name; extra values are dropped.
  std::vector<DatabaseRow> query(const std::string& sql, const Bindings& bindings,
                                 const std::vector<std::string>& columnNames);
  std::vector<std::string> columnNames(const std::string& table);

  /// Runs the block inside one IMMEDIATE transaction under one hold of the lock; commits
  /// when it returns, rolls back when it throws. A transaction opened inside another on the
  /// same actor and thread joins it.
  void transaction(const std::function<void()>& block);
  /// Runs the statements in one transaction (see `transaction`).
  void runInTransaction(const std::vector<std::pair<std::string, Bindings>>& statements);
  /// Runs one cached single-row statement once per row inside one transaction, binding the
  /// row's values in place. Rows must all carry exactly the statement's columns.
  void runForEachRow(const std::string& sql, const std::vector<const DatabaseValues*>& rows);
  /// Runs a kept single-row statement once with the row's values bound in place (in the
  /// map's column order).
  void runRow(const std::string& sql, const DatabaseValues& row);

  /// Whether the calling thread is inside a transaction of this actor.
  bool isHeldByCurrentThread() const noexcept;
  /// Whether the prepared statement only reads (prepared and kept on this connection).
  bool isReadOnlyStatement(const std::string& sql);

  /// The connection's limit on bound variables per statement.
  int maxBoundVariables();

  /// Re-encrypts the file with a raw-key text ("x'<64 hex digits>'").
  void rekey(const SecureBytes& keyText);

  void close() noexcept;
  /// Checkpoints the write-ahead log into the main file and drops the connection. Does
  /// nothing unless open. Returns whether it paused; `checkpointed` tells whether the log
  /// was fully written back (another process's read snapshot can prevent that).
  bool pause(bool* checkpointed = nullptr);
  /// Installs a fresh connection into a paused actor; a closed actor drops it instead.
  void resume(SQLiteConnection connection);

  /// Drops the connection while the file is re-keyed; statements wait meanwhile.
  void suspend();
  /// Ends a suspension: installs the connection (or, when absent, leaves the actor paused
  /// so statements fail until a resume); a closed actor drops it.
  void endSuspension(SQLiteConnection connection, bool leavePaused);

  /// Runs work on the open connection under the lock (backups and other whole-file work).
  void withConnection(const std::function<void(sqlite3*)>& work);

  bool isClosed() const;
  bool isPaused() const;

 private:
  struct CachedStatement;
  class Hold;

  sqlite3* requireOpen(std::unique_lock<std::mutex>& guard);
  CachedStatement& cached(sqlite3* db, const std::string& sql);
  void dropStatements() noexcept;

  mutable std::mutex lock_;
  std::condition_variable resumed_;
  SQLiteConnection connection_;
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>> statements_;
  bool isClosed_ = false;
  bool isPaused_ = false;
  bool isSuspended_ = false;
};

}  // namespace ob
