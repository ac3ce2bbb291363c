#pragma once
// One open SQLCipher database: a writer connection behind its own lock and a small pool of
// reader connections.
//
// A manager exists only open: `open` keys the file with a raw 32-byte key (anything else is
// refused with `invalidKey` before the file is touched, so no database is ever written in
// the clear), makes the file private (0600, as its -wal and -shm files), tunes it for
// write-ahead logging, registers the name collation and proves the key once with a read;
// then it joins the process-wide registry that pause, resume and rekey walk.
//
// Writes, raw statements and transactions run on the writer. Reads (table selects and
// read-only SELECT/WITH queries) run on reader connections, so a write that waits for
// another process's lock, or a long upsert, never holds up a read; inside a transaction the
// thread's reads run on the writer and see its own changes. Statements are prepared once per
// connection and kept. Variable data reaches SQL only as bound values. Keys never reach a
// log, an error text or SQL text: keying goes through SQLCipher's key calls.
//
// Rekey is coordinated: under the file's in-process key lock and an exclusive lock on its
// key marker (see KeyGenerationMarker), every connection of this process to the file is
// suspended (statements wait), the file is re-keyed, the marker's generation advances, and
// the connections come back under the new key. A connection of another process then fails
// with `keyChanged` (never `databaseCorrupted`) and its holder reopens it with the current
// key (`reopen`). Any thread may call any operation.

#include <atomic>
#include <cstdint>
#include <functional>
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

/// Lets the key's owner record a rekey durably: the new key as pending before the file is
/// touched, and as current once it is re-keyed. A throwing `persistPending` cancels the
/// rekey; a throwing `persistCurrent` is reported after the rekey (the pending record then
/// settles it at the next open).
struct KeyChangeHooks {
  std::function<void(const SecureBytes& newKey)> persistPending;
  std::function<void(const SecureBytes& newKey)> persistCurrent;
};

/// Which of the presented keys opened a file (see `SQLCipherManager::open` with a pending key).
enum class KeySettlement { currentKey, pendingKey };

class SQLCipherManager {
 public:
  static constexpr std::size_t keyLength = 32;
  /// Reader connections per manager, opened on demand.
  static constexpr std::size_t maxReaders = 4;

  struct FileInfo {
    bool exists = false;
    std::string path;
    std::int64_t size = 0;
  };

  /// Opens (creating when absent) the file with the raw key. Throws `invalidKey` for a key
  /// that is not 32 bytes, `keyChanged` for a key a rekey of the file retired,
  /// `databaseCorrupted` for any other wrong key or a damaged file, `databaseLocked` for a
  /// file locked beyond the busy timeout, else `executeFailed`.
  static std::shared_ptr<SQLCipherManager> open(std::string databasePath, SecureBytes encryptionKey);
  /// Opens with the current key, else with the pending key of an interrupted rekey; `settle`
  /// learns which one worked (so the owner drops or promotes the pending key) before the
  /// manager is returned. Failures are those of the current key.
  static std::shared_ptr<SQLCipherManager> open(std::string databasePath, SecureBytes currentKey,
                                                std::optional<SecureBytes> pendingKey,
                                                const std::function<void(KeySettlement)>& settle);

  SQLCipherManager(const SQLCipherManager&) = delete;
  SQLCipherManager& operator=(const SQLCipherManager&) = delete;
  ~SQLCipherManager();

  const std::string& databasePath() const noexcept { return databasePath_; }

  void closeDatabase();
  bool verifyConnection();
  FileInfo getDatabaseInfo() const;
  void createTable(const std::string& name, const std::vector<std::string>& columns);
  /// Re-encrypts the file under a new raw 32-byte key, coordinated with every connection of
  /// this process and with other processes (see above); later reopenings use it. Waits for
  /// running statements and transactions on the file's connections, so it must not be
  /// called from inside one.
  void changeKey(const SecureBytes& newKey, const KeyChangeHooks& hooks = {});
  /// Replaces this manager's connections with ones opened under `currentKey` (after
  /// `keyChanged`). On failure the manager is left as it was and the error thrown.
  void reopen(const SecureBytes& currentKey);
  /// Whether `key` is the key this manager currently opens the file with (constant time).
  bool usesKey(const SecureBytes& key) const;

  /// Runs the block in one IMMEDIATE transaction on the writer: every statement of the
  /// calling thread on this manager inside it joins the transaction; commits when the block
  /// returns, rolls back when it throws.
  void transaction(const std::function<void()>& block);

  void insert(const std::string& table, const std::vector<std::string>& columns, const Bindings& values);
  void insertOrReplace(const std::string& table, const std::vector<std::string>& columns, const Bindings& values);
  /// Inserts or replaces many rows in one transaction, through one kept single-row
  /// statement per column set; rows keep their order, so a later row for the same key wins.
  void insertOrReplaceRows(const std::string& table, const std::vector<DatabaseValues>& rows);
  /// The same for `count` rows produced one at a time by `rowAt` inside the transaction, so
  /// only one row is held at once. An exception of `rowAt` rolls back and passes unchanged.
  void insertOrReplaceRowStream(const std::string& table, std::size_t count,
                                const std::function<DatabaseValues(std::size_t)>& rowAt);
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

  /// Writes a consistent copy of the database, under the same key, to `destinationPath`
  /// through SQLite's backup API from a live connection (committed rows still in the
  /// write-ahead log included). The copy appears whole or not at all.
  void backupTo(const std::string& destinationPath);

  /// Pauses this manager; returns whether its write-ahead log was fully checkpointed (true
  /// when there was nothing to pause).
  bool pauseForBackground();
  void resumeFromBackground();
  /// Pauses every live manager; returns whether every checkpoint completed. When it did
  /// not, the main files alone may lack committed rows: copy with `backupTo` instead.
  static bool pauseAllForBackground();
  static void resumeAllFromBackground();

  bool isPaused() const { return dbActor_->isPaused(); }
  bool isClosed() const { return dbActor_->isClosed(); }

  static std::vector<std::shared_ptr<SQLCipherManager>> liveManagers();
  /// "?" outside single- and double-quoted literals. Only a rough count: bindings are checked
  /// against SQLite's own parameter count of the prepared statement.
  static std::size_t countPlaceholders(std::string_view sql);
  /// 32 bytes from the system's secure random generator; aborts the process if it fails.
  static SecureBytes generateSecureKey();

 private:
  struct Passkey {};
  class ReaderPool;

 public:
  SQLCipherManager(Passkey, std::string databasePath, std::string canonicalPath, SecureBytes encryptionKey,
                   SQLiteConnection connection, std::uint64_t generation);

 private:
  static SQLiteConnection openConnection(const std::string& path, const SecureBytes& key, bool reader = false);
  static std::shared_ptr<SQLCipherManager> openWithKey(std::string databasePath, SecureBytes encryptionKey);
  static void registerManager(const std::shared_ptr<SQLCipherManager>& manager);
  void unregister();
  std::vector<std::shared_ptr<SQLCipherManager>> siblings();
  SecureBytes currentKey() const;

  enum class KeyFailure { none, encryption, decryption };
  /// Logs and throws the classified failure of a statement (SQLCipherErrors pass unchanged).
  [[noreturn]] void fail(const std::exception& e, std::string_view logPrefix, SQLCipherError::Code fallback,
                         KeyFailure keyFailure = KeyFailure::none);
  bool keyChangedElsewhere() const;

  bool routesToReader(const std::string& sql) const;

  void suspendForRekey();
  void endRekeySuspension(bool reopen);

  std::shared_ptr<DatabaseActor> dbActor_;  // the writer
  std::unique_ptr<ReaderPool> readers_;
  std::string databasePath_;
  std::string canonicalPath_;
  mutable std::mutex keyLock_;
  SecureBytes encryptionKey_;
  std::atomic<std::uint64_t> generation_;
  bool pausedBeforeRekey_ = false;
};

}  // namespace ob
