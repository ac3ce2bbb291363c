#pragma once
// One open connection to an SQLCipher database.
//
// A manager exists only open: `open` keys the file with a raw 32-byte key (anything else is
// refused with `invalidKey` before the file is touched, so no database is ever written in
// the clear), tunes it for write-ahead logging, registers the name collation and proves the
// key with a read; then it joins the process-wide registry that pause and resume walk.
// Statements run one at a time through the manager's DatabaseActor; operations of several
// steps take its lock once per step. Variable data reaches SQL only as bound values.
// Keys never reach a log, an error text or SQL text: keying goes through SQLCipher's key
// calls, not through a traced statement. Any thread may call any operation.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Connection/DatabaseActor.h"
#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

class SQLCipherManager {
 public:
  static constexpr std::size_t keyLength = 32;

  struct FileInfo {
    bool exists = false;
    std::string path;
    std::int64_t size = 0;
  };

  /// Opens (creating when absent) the file with the raw key. Throws `invalidKey` for a key
  /// that is not 32 bytes, `databaseCorrupted` for a wrong key or a damaged file,
  /// `databaseLocked` for a file locked beyond the busy timeout, else `executeFailed`.
  static std::shared_ptr<SQLCipherManager> open(std::string databasePath, SecureBytes encryptionKey);

  SQLCipherManager(const SQLCipherManager&) = delete;
  SQLCipherManager& operator=(const SQLCipherManager&) = delete;
  ~SQLCipherManager();

  const std::string& databasePath() const noexcept { return databasePath_; }

  void closeDatabase();
  bool verifyConnection();
  FileInfo getDatabaseInfo() const;
  void createTable(const std::string& name, const std::vector<std::string>& columns);
  /// Re-encrypts the file under a new raw 32-byte key; later reopenings use it.
  void changeKey(const SecureBytes& newKey);

  void insert(const std::string& table, const std::vector<std::string>& columns, const Bindings& values);
  void insertOrReplace(const std::string& table, const std::vector<std::string>& columns, const Bindings& values);
  /// Inserts or replaces many rows in one transaction. Consecutive rows with the same
  /// column set share a statement, split so none binds more values than the connection
  /// allows; rows keep their order, so a later row for the same key wins.
  void insertOrReplaceRows(const std::string& table, const std::vector<DatabaseValues>& rows);
  std::vector<DatabaseRow> query(const std::string& table, const std::optional<std::string>& whereClause,
                                 const Bindings& bindings,
                                 const std::optional<std::vector<std::string>>& columns = std::nullopt);
  void deleteFrom(const std::string& table, const std::string& whereClause, const Bindings& bindings);

  void execute(const std::string& sql);
  void execute(const std::string& sql, const Bindings& bindings);
  std::vector<DatabaseRow> executeQuery(const std::string& sql);
  std::vector<DatabaseRow> executeQuery(const std::string& sql, const Bindings& bindings);
  void executeSQL(const std::string& sql);

  /// The declared columns of a table in order; empty when the lookup fails.
  std::vector<std::string> getColumnNames(const std::string& table);

  void pauseForBackground();
  void resumeFromBackground();
  static void pauseAllForBackground();
  static void resumeAllFromBackground();

  bool isPaused() const { return dbActor_->isPaused(); }
  bool isClosed() const { return dbActor_->isClosed(); }

  static std::vector<std::shared_ptr<SQLCipherManager>> liveManagers();
  /// "?" outside single- and double-quoted literals.
  static std::size_t countPlaceholders(std::string_view sql);
  /// 32 bytes from the system's secure random generator; aborts the process if it fails.
  static SecureBytes generateSecureKey();

 private:
  struct Passkey {};

 public:
  SQLCipherManager(Passkey, std::string databasePath, SecureBytes encryptionKey, SQLiteConnection connection);

 private:
  static SQLiteConnection openConnection(const std::string& path, const SecureBytes& key);
  static void registerManager(const std::shared_ptr<SQLCipherManager>& manager);
  void unregister();
  void probeKey(std::string_view failureMessage, SQLCipherError::Code failure);
  void insertRow(const std::string& table, const std::vector<std::string>& columns, const Bindings& values,
                 bool replace);
  SecureBytes currentKey() const;

  std::shared_ptr<DatabaseActor> dbActor_;
  std::string databasePath_;
  mutable std::mutex keyLock_;
  SecureBytes encryptionKey_;
};

}  // namespace ob
