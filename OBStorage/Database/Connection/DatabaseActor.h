#pragma once
// One library connection behind one lock.
//
// Every operation takes the lock for its whole run, so exactly one statement runs on the
// connection at a time, rows included. A statement on a closed or paused actor is refused
// with SQLCipherError::databaseNotOpen; SQLite failures are thrown as SQLiteFailure and
// classified by the caller. Closing is final; pausing drops the connection until a resume
// installs a fresh one. Any thread may call; the lock is never held while calling out.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"

struct sqlite3;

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

  void execute(const std::string& sql);
  void run(const std::string& sql, const Bindings& bindings);
  std::int64_t scalar(const std::string& sql);
  std::vector<DatabaseRow> query(const std::string& sql, const Bindings& bindings);
  /// Labels the i-th value of each row with the i-th name; extra values are dropped.
  std::vector<DatabaseRow> query(const std::string& sql, const Bindings& bindings,
                                 const std::vector<std::string>& columnNames);
  std::vector<std::string> columnNames(const std::string& table);

  /// Runs the statements in one IMMEDIATE transaction under one hold of the lock, so no
  /// other caller's statement on this connection can land inside it; rolls back on failure.
  void runInTransaction(const std::vector<std::pair<std::string, Bindings>>& statements);

  /// The connection's limit on bound variables per statement.
  int maxBoundVariables();

  /// Re-encrypts the file with a raw-key text ("x'<64 hex digits>'").
  void rekey(const SecureBytes& keyText);

  void close() noexcept;
  /// Checkpoints the write-ahead log into the main file and drops the connection. Does
  /// nothing unless open. Returns whether it paused.
  bool pause();
  /// Installs a fresh connection into a paused actor; a closed actor drops it instead.
  void resume(SQLiteConnection connection);

  bool isClosed() const;
  bool isPaused() const;

 private:
  sqlite3* requireOpen() const;

  mutable std::mutex lock_;
  SQLiteConnection connection_;
  bool isClosed_ = false;
  bool isPaused_ = false;
};

}  // namespace ob
