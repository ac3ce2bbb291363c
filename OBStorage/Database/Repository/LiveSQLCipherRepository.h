#pragma once
// The repository over one SQLCipherManager it owns.
//
// Open from the moment `open` returns; `close()` is final (later operations fail with
// `databaseNotOpen` from the connection). Releasing the last reference closes an open
// repository. Safe to share between threads: the connection serialises every statement.
// `perform` runs a block of repository work on a background executor (the core's shared task
// pool unless given another) and hands back a future, keeping the repository alive until the
// work is done.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBStorage/Database/Connection/SQLCipherManager.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob {

class LiveSQLCipherRepository final : public SQLCipherRepositoryProtocol,
                                      public std::enable_shared_from_this<LiveSQLCipherRepository> {
  struct Passkey {};

 public:
  /// Opens or creates the database (see SQLCipherManager::open for the failures).
  /// `executor` runs `perform` work; null means `TaskPool::shared()`, reached only when work
  /// is first submitted. Work must not block on other work of the same executor.
  static std::shared_ptr<LiveSQLCipherRepository> open(std::string databasePath, SecureBytes encryptionKey,
                                                       Executor* executor = nullptr);
  /// Opens with the current key, else with the pending key of an interrupted rekey, telling
  /// `settle` which one opened the file (see SQLCipherManager::open).
  static std::shared_ptr<LiveSQLCipherRepository> open(std::string databasePath, SecureBytes currentKey,
                                                       std::optional<SecureBytes> pendingKey,
                                                       const std::function<void(KeySettlement)>& settle,
                                                       Executor* executor = nullptr);

  LiveSQLCipherRepository(Passkey, std::shared_ptr<SQLCipherManager> manager, Executor* executor);
  ~LiveSQLCipherRepository() override;

  void close();
  bool isClosed() const noexcept { return isClosed_.load(); }
  bool isConnectionHealthy() { return manager_->verifyConnection(); }
  SQLCipherManager& sqlCipherManager() noexcept { return *manager_; }

  /// Runs `work(*this)` on the executor; the future carries its result or its exception.
  /// The work and the repository are released before the future becomes ready, so a caller
  /// that holds the last other reference sees it closed once the result arrives, and no
  /// worker still holds the connection after the caller has moved on (for instance to remove
  /// the database folder, or to exit).
  template <class F>
  auto perform(F&& work) -> std::future<std::invoke_result_t<F&, LiveSQLCipherRepository&>> {
    using R = std::invoke_result_t<F&, LiveSQLCipherRepository&>;
    using Work = std::decay_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    (executor_ ? *executor_ : TaskPool::shared()).post([self = shared_from_this(), w = std::forward<F>(work), promise]() mutable {
      auto keep = std::move(self);
      std::optional<Work> run(std::move(w));
      auto release = [&] {
        run.reset();
        keep.reset();
      };
      try {
        if constexpr (std::is_void_v<R>) {
          (*run)(*keep);
          release();
          promise->set_value();
        } else {
          R result = (*run)(*keep);
          release();
          promise->set_value(std::move(result));
        }
      } catch (...) {
        release();
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  void createTable(const std::string& name, const std::vector<std::string>& schema) override;
  /// Coordinated rekey of the file (every connection of this process follows the new key).
  void changeKey(const SecureBytes& newKey) override;
  /// The same, letting the key's owner record the new key as pending, then as current.
  void changeKey(const SecureBytes& newKey, const KeyChangeHooks& hooks);
  /// After `keyChanged`: continues on connections opened with the current key.
  void reopen(const SecureBytes& currentKey) { manager_->reopen(currentKey); }
  /// A consistent copy of the database under the same key (see SQLCipherManager::backupTo).
  void backupTo(const std::string& destinationPath) { manager_->backupTo(destinationPath); }
  void inTransaction(const std::function<void(SQLCipherRepositoryProtocol&)>& block) override;
  DatabaseInfo getDatabaseInfo() override;
  void insertValues(const std::string& table, const DatabaseValues& values, bool replace) override;
  std::vector<DatabaseRow> selectRows(const std::string& table, const std::optional<std::string>& whereClause,
                                      const Bindings& bindings) override;
  void deleteRows(const std::string& table, const std::string& whereClause, const Bindings& bindings) override;
  void upsertRows(const std::string& table, const std::vector<DatabaseValues>& rows) override;
  void upsertRowStream(const std::string& table, std::size_t count,
                       const std::function<DatabaseValues(std::size_t)>& rowAt) override;
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql) override;
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql, const Bindings& bindings) override;
  void executeSQL(const std::string& sql) override;
  void executeSQL(const std::string& sql, const Bindings& bindings) override;

 private:
  std::shared_ptr<SQLCipherManager> manager_;
  Executor* executor_;
  std::atomic<bool> isClosed_{false};
};

}  // namespace ob
