#include "OBStorage/Database/Connection/SQLCipherManager.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Collation/SQLCipherNameCollation.h"

namespace ob {

namespace {

using Code = SQLCipherError::Code;

const CustomLogCategory& managerCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.storage", "SQLCipherManager");
  return c.get();
}
const AppLogCategory database() { return AppLogCategory::database; }

constexpr const char* kProbe = "SELECT count(*) FROM sqlite_master;";
constexpr const char* kTuning[] = {
    "PRAGMA journal_mode = WAL;",     "PRAGMA cipher_log = stderr;",      "PRAGMA busy_timeout = 30000;",
    "PRAGMA synchronous = NORMAL;",   "PRAGMA wal_autocheckpoint = 100;",
};

// SQLCipher's raw-key form: x'<hex>' with no key derivation. Built in wiping memory.
SecureBytes rawKeyText(const SecureBytes& key) {
  static constexpr char digits[] = "0123456789abcdef";
  SecureBytes text;
  text.reserve(key.size() * 2 + 3);
  text.push_back('x');
  text.push_back('\'');
  for (std::uint8_t b : key) {
    text.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
    text.push_back(static_cast<std::uint8_t>(digits[b & 0x0f]));
  }
  text.push_back('\'');
  return text;
}

void requireValidKey(const SecureBytes& key) {
  if (key.size() != SQLCipherManager::keyLength) throw SQLCipherError(Code::invalidKey);
}

// The registry outlives every other static: a repository released during process exit
// (by a static cache or a worker thread) still unregisters safely.
std::mutex& registryLock() {
  static NeverDestroyed<std::mutex> m;
  return m.get();
}
std::vector<std::weak_ptr<SQLCipherManager>>& registry() {
  static NeverDestroyed<std::vector<std::weak_ptr<SQLCipherManager>>> r;
  return r.get();
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string placeholderGroup(std::size_t n) {
  std::string g = "(";
  for (std::size_t i = 0; i < n; ++i) g += i ? ", ?" : "?";
  return g + ")";
}

void requirePlaceholders(const std::string& sql, const Bindings& bindings) {
  if (SQLCipherManager::countPlaceholders(sql) != bindings.size()) throw SQLCipherError(Code::invalidData);
}

}  // namespace

SQLCipherManager::SQLCipherManager(Passkey, std::string databasePath, SecureBytes encryptionKey,
                                   SQLiteConnection connection)
    : dbActor_(std::make_shared<DatabaseActor>(std::move(connection))),
      databasePath_(std::move(databasePath)),
      encryptionKey_(std::move(encryptionKey)) {}

SQLCipherManager::~SQLCipherManager() = default;

SQLiteConnection SQLCipherManager::openConnection(const std::string& path, const SecureBytes& key) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  SQLiteConnection db(raw);
  if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);

  SecureBytes keyText = rawKeyText(key);
  rc = sqlite3_key_v2(db.get(), "main", keyText.data(), static_cast<int>(keyText.size()));
  if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  for (const char* pragma : kTuning) {
    rc = sqlite3_exec(db.get(), pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  }
  if (!SQLCipherNameCollation::registerOn(db.get()))
    OB_LOG_WARNING(managerCategory(), "⚠️ Failed to register " + std::string(SQLCipherNameCollation::name) +
                                          " collation — name-sorted queries will fail");
  return db;
}

std::shared_ptr<SQLCipherManager> SQLCipherManager::open(std::string databasePath, SecureBytes encryptionKey) {
  OB_LOG_INFO(managerCategory(), "🔐 Opening SQLCipher database at: " + databasePath);
  if (encryptionKey.size() != keyLength) {
    OB_LOG_ERROR(managerCategory(), "❌ Refusing to open database without a valid 32-byte key: " + databasePath);
    throw SQLCipherError(Code::invalidKey);
  }
  try {
    SQLiteConnection db = openConnection(databasePath, encryptionKey);
    int rc = sqlite3_exec(db.get(), kProbe, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
    auto manager = std::make_shared<SQLCipherManager>(Passkey{}, std::move(databasePath), std::move(encryptionKey),
                                                      std::move(db));
    registerManager(manager);
    return manager;
  } catch (const SQLiteFailure& failure) {
    OB_LOG_ERROR(managerCategory(), "❌ Failed to access encrypted database: " + failure.localizedDescription());
    throw mapSQLiteFailure(failure, Code::executeFailed);
  }
}

// MARK: - Registry

void SQLCipherManager::registerManager(const std::shared_ptr<SQLCipherManager>& manager) {
  std::lock_guard guard(registryLock());
  auto& r = registry();
  std::erase_if(r, [](const auto& w) { return w.expired(); });
  r.push_back(manager);
}

void SQLCipherManager::unregister() {
  std::lock_guard guard(registryLock());
  std::erase_if(registry(), [this](const auto& w) {
    auto m = w.lock();
    return !m || m.get() == this;
  });
}

std::vector<std::shared_ptr<SQLCipherManager>> SQLCipherManager::liveManagers() {
  std::lock_guard guard(registryLock());
  auto& r = registry();
  std::erase_if(r, [](const auto& w) { return w.expired(); });
  std::vector<std::shared_ptr<SQLCipherManager>> live;
  for (const auto& w : r)
    if (auto m = w.lock()) live.push_back(std::move(m));
  return live;
}

// MARK: - Lifecycle

void SQLCipherManager::closeDatabase() {
  dbActor_->close();
  unregister();
  OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Database closed: " + databasePath_);
}

bool SQLCipherManager::verifyConnection() {
  try {
    dbActor_->execute("SELECT 1;");
    return true;
  } catch (const std::exception& e) {
    OB_LOG_WARNING(managerCategory(), std::string("⚠️ Connection health check failed: ") + e.what());
    throw SQLCipherError(Code::databaseNotOpen);
  }
}

SQLCipherManager::FileInfo SQLCipherManager::getDatabaseInfo() const {
  FileInfo info;
  info.path = databasePath_;
  std::error_code ec;
  info.exists = std::filesystem::exists(databasePath_, ec);
  if (info.exists) {
    auto size = std::filesystem::file_size(databasePath_, ec);
    if (ec) OB_LOG_INFO(database(), "❌ Failed to get file size: " + ec.message());
    else info.size = static_cast<std::int64_t>(size);
  }
  return info;
}

void SQLCipherManager::createTable(const std::string& name, const std::vector<std::string>& columns) {
  try {
    dbActor_->execute("CREATE TABLE IF NOT EXISTS " + name + " (" + joined(columns, ", ") + ");");
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), "❌ Failed to create table " + name + ": " + e.what());
    throw SQLCipherError(Code::tableCreationFailed);
  }
}

SecureBytes SQLCipherManager::currentKey() const {
  std::lock_guard guard(keyLock_);
  return encryptionKey_;
}

void SQLCipherManager::changeKey(const SecureBytes& newKey) {
  // An empty rekey would decrypt the file in place; refuse anything but a full raw key.
  requireValidKey(newKey);
  dbActor_->rekey(rawKeyText(newKey));
  std::lock_guard guard(keyLock_);
  encryptionKey_ = newKey;
}

// MARK: - Statements

std::size_t SQLCipherManager::countPlaceholders(std::string_view sql) {
  std::size_t count = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?') {
      ++count;
    }
  }
  return count;
}

void SQLCipherManager::probeKey(std::string_view failureMessage, Code failure) {
  try {
    dbActor_->scalar(kProbe);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string(failureMessage) + e.what());
    throw SQLCipherError(failure);
  }
}

void SQLCipherManager::insertRow(const std::string& table, const std::vector<std::string>& columns,
                                 const Bindings& values, bool replace) {
  if (columns.size() != values.size()) throw SQLCipherError(Code::invalidData);
  const std::string verb = replace ? "insertOrReplace" : "insert";
  probeKey("❌ Key verification failed for " + verb + ": ", Code::encryptionFailed);
  std::string sql = std::string(replace ? "INSERT OR REPLACE INTO " : "INSERT INTO ") + table + " (" +
                    joined(columns, ", ") + ") VALUES " + placeholderGroup(columns.size()) + ";";
  OB_LOG_INFO(database(), "SQLCipher " + verb + " into " + table + " — " + std::to_string(columns.size()) +
                              " column(s)");
  try {
    dbActor_->run(sql, values);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), "❌ SQLCipher " + verb + " error: " + e.what());
    throw mapSQLiteFailure(e, Code::insertFailed);
  }
}

void SQLCipherManager::insert(const std::string& table, const std::vector<std::string>& columns,
                              const Bindings& values) {
  insertRow(table, columns, values, false);
}

void SQLCipherManager::insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                       const Bindings& values) {
  insertRow(table, columns, values, true);
}

void SQLCipherManager::insertOrReplaceRows(const std::string& table, const std::vector<DatabaseValues>& rows) {
  if (rows.empty()) return;
  std::vector<std::pair<std::string, Bindings>> statements;
  try {
    const std::size_t limit = static_cast<std::size_t>(std::max(1, dbActor_->maxBoundVariables()));
    std::size_t runStart = 0;
    while (runStart < rows.size()) {
      std::vector<std::string> columns;
      for (const auto& entry : rows[runStart]) columns.push_back(entry.first);
      if (columns.empty() || columns.size() > limit) throw SQLCipherError(Code::invalidData);
      auto sameColumns = [&](const DatabaseValues& r) {
        if (r.size() != columns.size()) return false;
        std::size_t i = 0;
        for (const auto& entry : r)
          if (entry.first != columns[i++]) return false;
        return true;
      };
      std::size_t runEnd = runStart + 1;
      while (runEnd < rows.size() && sameColumns(rows[runEnd])) ++runEnd;

      const std::size_t perStatement = limit / columns.size();
      const std::string head = "INSERT OR REPLACE INTO " + table + " (" + joined(columns, ", ") + ") VALUES ";
      const std::string group = placeholderGroup(columns.size());
      for (std::size_t start = runStart; start < runEnd; start += perStatement) {
        const std::size_t end = std::min(runEnd, start + perStatement);
        std::string sql = head;
        Bindings values;
        values.reserve((end - start) * columns.size());
        for (std::size_t i = start; i < end; ++i) {
          if (i != start) sql += ", ";
          sql += group;
          for (const auto& entry : rows[i]) values.push_back(entry.second);
        }
        statements.emplace_back(std::move(sql), std::move(values));
      }
      runStart = runEnd;
    }
  } catch (const std::exception& e) {
    if (auto* own = dynamic_cast<const SQLCipherError*>(&e); own && own->code() == Code::invalidData) throw;
    OB_LOG_INFO(database(), std::string("❌ SQLCipher execute error: ") + e.what());
    throw mapSQLiteFailure(e, Code::executeFailed);
  }
  OB_LOG_INFO(database(), "SQLCipher bulk insertOrReplace into " + table + " — " + std::to_string(rows.size()) +
                              " row(s) in " + std::to_string(statements.size()) + " statement(s)");
  try {
    dbActor_->runInTransaction(statements);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher execute error: ") + e.what());
    throw mapSQLiteFailure(e, Code::executeFailed);
  }
}

std::vector<std::string> SQLCipherManager::getColumnNames(const std::string& table) {
  try {
    return dbActor_->columnNames(table);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), "❌ Failed to get column info for " + table + ": " + e.what());
    return {};
  }
}

std::vector<DatabaseRow> SQLCipherManager::query(const std::string& table,
                                                 const std::optional<std::string>& whereClause,
                                                 const Bindings& bindings,
                                                 const std::optional<std::vector<std::string>>& columns) {
  probeKey("❌ Key verification failed: ", Code::decryptionFailed);
  std::string sql = "SELECT * FROM " + table;
  if (whereClause) sql += " WHERE " + *whereClause;
  if (!bindings.empty()) requirePlaceholders(sql, bindings);
  const std::vector<std::string> names = columns ? *columns : getColumnNames(table);
  try {
    return dbActor_->query(sql, bindings, names);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher query error: ") + e.what());
    throw mapSQLiteFailure(e, Code::queryFailed);
  }
}

void SQLCipherManager::deleteFrom(const std::string& table, const std::string& whereClause,
                                  const Bindings& bindings) {
  std::string sql = "DELETE FROM " + table + " WHERE " + whereClause;
  if (!bindings.empty()) requirePlaceholders(sql, bindings);
  try {
    if (!bindings.empty()) dbActor_->run(sql, bindings);
    else dbActor_->execute(sql);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher delete error: ") + e.what());
    throw mapSQLiteFailure(e, Code::deleteFailed);
  }
}

void SQLCipherManager::execute(const std::string& sql) {
  try {
    dbActor_->execute(sql);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher execute error: ") + e.what());
    throw mapSQLiteFailure(e, Code::executeFailed);
  }
}

void SQLCipherManager::execute(const std::string& sql, const Bindings& bindings) {
  requirePlaceholders(sql, bindings);
  try {
    dbActor_->run(sql, bindings);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher execute error: ") + e.what());
    throw mapSQLiteFailure(e, Code::executeFailed);
  }
}

std::vector<DatabaseRow> SQLCipherManager::executeQuery(const std::string& sql) {
  try {
    return dbActor_->query(sql, {});
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher query error: ") + e.what());
    throw mapSQLiteFailure(e, Code::queryFailed);
  }
}

std::vector<DatabaseRow> SQLCipherManager::executeQuery(const std::string& sql, const Bindings& bindings) {
  requirePlaceholders(sql, bindings);
  try {
    return dbActor_->query(sql, bindings);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ SQLCipher query error: ") + e.what());
    throw mapSQLiteFailure(e, Code::queryFailed);
  }
}

void SQLCipherManager::executeSQL(const std::string& sql) {
  std::string operation = "unknown";
  auto first = sql.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) {
    auto end = sql.find_first_of(" \t\r\n", first);
    operation = sql.substr(first, end == std::string::npos ? std::string::npos : end - first);
  }
  try {
    dbActor_->execute(sql);
    OB_LOG_INFO(database(), "✅ Executed SQL: " + operation);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), std::string("❌ Failed to execute SQL: ") + e.what());
    OB_LOG_INFO(database(), "❌ SQL execution failed (operation: " + operation + ")");
    throw SQLCipherError(Code::tableCreationFailed);
  }
}

// MARK: - Pause and resume

void SQLCipherManager::pauseForBackground() { dbActor_->pause(); }

void SQLCipherManager::resumeFromBackground() {
  if (dbActor_->isClosed() || !dbActor_->isPaused()) return;
  try {
    SQLiteConnection db = openConnection(databasePath_, currentKey());
    dbActor_->resume(std::move(db));
    OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Resumed: " + databasePath_);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(managerCategory(), std::string("❌ [SQLCipherManager] Failed to resume connection: ") + e.what());
  }
}

void SQLCipherManager::pauseAllForBackground() {
  auto managers = liveManagers();
  OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Pausing " + std::to_string(managers.size()) +
                                     " connections for background");
  for (auto& m : managers) m->dbActor_->pause();
}

void SQLCipherManager::resumeAllFromBackground() {
  auto managers = liveManagers();
  OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Resuming " + std::to_string(managers.size()) +
                                     " connections from background");
  for (auto& m : managers) m->resumeFromBackground();
}

SecureBytes SQLCipherManager::generateSecureKey() {
  SecureBytes key(keyLength);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    std::fputs("Failed to generate secure random key\n", stderr);
    std::abort();
  }
  return key;
}

}  // namespace ob
