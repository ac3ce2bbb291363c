#include "OBStorage/Database/Connection/SQLCipherManager.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Collation/SQLCipherNameCollation.h"
#include "OBStorage/Database/Connection/KeyGenerationMarker.h"
#include "OBStorage/Database/Connection/SQLCipherLogRouter.h"

namespace ob {

namespace {

using Code = SQLCipherError::Code;

const CustomLogCategory& managerCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.storage", "SQLCipherManager");
  return c.get();
}
const AppLogCategory database() { return AppLogCategory::database; }

constexpr int kBusyTimeoutMs = 30000;
constexpr const char* kProbe = "SELECT count(*) FROM sqlite_master;";
// The busy timeout comes first: the journal-mode statement already reads the file, and
// without it a connection opening while another checkpoints fails at once as locked.
constexpr const char* kTuning[] = {
    "PRAGMA busy_timeout = 30000;",   "PRAGMA journal_mode = WAL;",            "PRAGMA synchronous = NORMAL;",
    "PRAGMA wal_autocheckpoint = 100;",
    // Keeps the write-ahead log from staying at its largest size after a big write.
    "PRAGMA journal_size_limit = 4194304;",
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

// One lock per database file in this process, shared by rekey, reopen and resume, so a
// resume never reopens with a key a rekey is replacing.
std::shared_ptr<std::mutex> fileKeyLock(const std::string& canonicalPath) {
  static NeverDestroyed<std::mutex> guard;
  static NeverDestroyed<std::map<std::string, std::shared_ptr<std::mutex>>> locks;
  std::lock_guard g(guard.get());
  auto& slot = locks.get()[canonicalPath];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path).lexically_normal();
  return p.string();
}

// Database files are private to their owner whatever the umask: a new file is created 0600
// before SQLite opens it (SQLite gives its -wal and -shm files the main file's mode), and an
// existing one of ours that is open to others is narrowed. No descriptor of an existing file
// is opened here: closing one would drop SQLite's POSIX locks on it.
void makePrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) && st.st_uid == ::geteuid()) {
    ::chmod(path.c_str(), 0600);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string side = path + suffix;
    if (::stat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) && st.st_uid == ::geteuid())
      ::chmod(side.c_str(), 0600);
  }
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

bool startsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return text.size() == word.size() || !std::isalnum(static_cast<unsigned char>(text[word.size()]));
}

}  // namespace

// MARK: - Reader pool

// Reader connections, opened on demand up to `maxReaders`. A lease hands one connection to
// one caller; draining stops new leases, waits for the running ones and closes them all.
class SQLCipherManager::ReaderPool {
 public:
  enum class State { open, paused, suspended, closed };
  using Opener = std::function<SQLiteConnection()>;

  explicit ReaderPool(Opener opener) : opener_(std::move(opener)) {}

  class Lease {
   public:
    Lease(ReaderPool& pool, std::unique_ptr<DatabaseActor> actor, std::uint64_t epoch)
        : pool_(pool), actor_(std::move(actor)), epoch_(epoch) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.giveBack(std::move(actor_), epoch_); }
    DatabaseActor* operator->() { return actor_.get(); }

   private:
    ReaderPool& pool_;
    std::unique_ptr<DatabaseActor> actor_;
    std::uint64_t epoch_;
  };

  std::unique_ptr<Lease> acquire() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] {
      return state_ != State::suspended && (state_ != State::open || !idle_.empty() || outstanding_ < maxReaders);
    });
    if (state_ != State::open) throw SQLCipherError(Code::databaseNotOpen);
    ++outstanding_;
    const std::uint64_t epoch = epoch_;
    if (!idle_.empty()) {
      auto actor = std::move(idle_.back());
      idle_.pop_back();
      return std::make_unique<Lease>(*this, std::move(actor), epoch);
    }
    guard.unlock();
    try {
      auto actor = std::make_unique<DatabaseActor>(opener_());
      return std::make_unique<Lease>(*this, std::move(actor), epoch);
    } catch (...) {
      guard.lock();
      --outstanding_;
      guard.unlock();
      changed_.notify_all();
      throw;
    }
  }

  void drain(State next) {
    std::vector<std::unique_ptr<DatabaseActor>> dropped;
    {
      std::unique_lock guard(lock_);
      if (state_ != State::closed) state_ = next;
      ++epoch_;
      changed_.wait(guard, [&] { return outstanding_ == 0; });
      dropped.swap(idle_);
    }
    changed_.notify_all();
  }

  void setOpen() {
    {
      std::lock_guard guard(lock_);
      if (state_ != State::closed) state_ = State::open;
    }
    changed_.notify_all();
  }

 private:
  void giveBack(std::unique_ptr<DatabaseActor> actor, std::uint64_t epoch) {
    std::unique_ptr<DatabaseActor> dropped;
    {
      std::lock_guard guard(lock_);
      --outstanding_;
      if (state_ == State::open && epoch == epoch_ && actor) idle_.push_back(std::move(actor));
      else dropped = std::move(actor);
    }
    changed_.notify_all();
  }

  Opener opener_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<DatabaseActor>> idle_;
  std::size_t outstanding_ = 0;
  std::uint64_t epoch_ = 0;
  State state_ = State::open;
};

// MARK: - Opening

SQLCipherManager::SQLCipherManager(Passkey, std::string databasePath, std::string canonicalPath,
                                   SecureBytes encryptionKey, SQLiteConnection connection, std::uint64_t generation)
    : dbActor_(std::make_shared<DatabaseActor>(std::move(connection))),
      databasePath_(std::move(databasePath)),
      canonicalPath_(std::move(canonicalPath)),
      encryptionKey_(std::move(encryptionKey)),
      generation_(generation) {
  readers_ = std::make_unique<ReaderPool>([this] { return openConnection(databasePath_, currentKey(), true); });
}

SQLCipherManager::~SQLCipherManager() {
  if (readers_) readers_->drain(ReaderPool::State::closed);
}

SQLiteConnection SQLCipherManager::openConnection(const std::string& path, const SecureBytes& key, bool reader) {
  makePrivate(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  SQLiteConnection db(raw);
  if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  SQLCipherLogRouter::install(db.get());

  SecureBytes keyText = rawKeyText(key);
  rc = sqlite3_key_v2(db.get(), "main", keyText.data(), static_cast<int>(keyText.size()));
  if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  for (const char* pragma : kTuning) {
    rc = sqlite3_exec(db.get(), pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  }
  if (reader) {
    // A reader that is handed a writing statement by mistake fails instead of writing.
    rc = sqlite3_exec(db.get(), "PRAGMA query_only = 1;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  }
  if (!SQLCipherNameCollation::registerOn(db.get()))
    OB_LOG_WARNING(managerCategory(), "⚠️ Failed to register " + std::string(SQLCipherNameCollation::name) +
                                          " collation — name-sorted queries will fail");
  return db;
}

std::shared_ptr<SQLCipherManager> SQLCipherManager::openWithKey(std::string databasePath, SecureBytes encryptionKey) {
  OB_LOG_INFO(managerCategory(), "🔐 Opening SQLCipher database at: " + databasePath);
  if (encryptionKey.size() != keyLength) {
    OB_LOG_ERROR(managerCategory(), "❌ Refusing to open database without a valid 32-byte key: " + databasePath);
    throw SQLCipherError(Code::invalidKey);
  }
  try {
    // No process opens the file half-way through another's rekey.
    auto markerLock = KeyGenerationMarker::lockShared(databasePath, kBusyTimeoutMs);
    const std::uint64_t generation = KeyGenerationMarker::read(databasePath).generation;
    SQLiteConnection db = openConnection(databasePath, encryptionKey);
    int rc = sqlite3_exec(db.get(), kProbe, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
    std::string canonicalPath = canonical(databasePath);
    auto manager = std::make_shared<SQLCipherManager>(Passkey{}, std::move(databasePath), std::move(canonicalPath),
                                                      std::move(encryptionKey), std::move(db), generation);
    registerManager(manager);
    return manager;
  } catch (const SQLiteFailure& failure) {
    OB_LOG_ERROR(managerCategory(), "❌ Failed to access encrypted database: " + failure.localizedDescription());
    if (failure.resultCode() == SQLITE_NOTADB) {
      const auto marker = KeyGenerationMarker::read(databasePath);
      if (!marker.retiredKeyFingerprint.empty() &&
          constantTimeEquals(marker.retiredKeyFingerprint, KeyGenerationMarker::fingerprint(encryptionKey)))
        throw SQLCipherError(Code::keyChanged);
    }
    throw mapSQLiteFailure(failure, Code::executeFailed);
  }
}

std::shared_ptr<SQLCipherManager> SQLCipherManager::open(std::string databasePath, SecureBytes encryptionKey) {
  return openWithKey(std::move(databasePath), std::move(encryptionKey));
}

std::shared_ptr<SQLCipherManager> SQLCipherManager::open(std::string databasePath, SecureBytes currentKey,
                                                         std::optional<SecureBytes> pendingKey,
                                                         const std::function<void(KeySettlement)>& settle) {
  std::shared_ptr<SQLCipherManager> manager;
  KeySettlement used = KeySettlement::currentKey;
  try {
    manager = openWithKey(databasePath, std::move(currentKey));
  } catch (const SQLCipherError& e) {
    const bool wrongKey = e.code() == Code::databaseCorrupted || e.code() == Code::keyChanged;
    if (!pendingKey || !wrongKey) throw;
    // A rekey that stopped after the file was re-keyed but before its key was recorded as
    // current: the file is whole under the pending key.
    try {
      manager = openWithKey(std::move(databasePath), std::move(*pendingKey));
    } catch (const std::exception&) {
      throw e;
    }
    used = KeySettlement::pendingKey;
  }
  if (settle) settle(used);
  return manager;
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

std::vector<std::shared_ptr<SQLCipherManager>> SQLCipherManager::siblings() {
  std::vector<std::shared_ptr<SQLCipherManager>> same;
  for (auto& m : liveManagers())
    if (m->canonicalPath_ == canonicalPath_ && !m->isClosed()) same.push_back(std::move(m));
  return same;
}

// MARK: - Lifecycle

void SQLCipherManager::closeDatabase() {
  readers_->drain(ReaderPool::State::closed);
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
    if (dynamic_cast<const SQLiteFailure*>(&e) && keyChangedElsewhere()) throw SQLCipherError(Code::keyChanged);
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
    if (const auto* own = dynamic_cast<const SQLCipherError*>(&e)) throw *own;
    if (keyChangedElsewhere()) throw SQLCipherError(Code::keyChanged);
    if (const auto* lib = dynamic_cast<const SQLiteFailure*>(&e);
        lib && (lib->resultCode() == SQLITE_BUSY || lib->resultCode() == SQLITE_LOCKED))
      throw SQLCipherError(Code::databaseLocked);
    throw SQLCipherError(Code::tableCreationFailed);
  }
}

SecureBytes SQLCipherManager::currentKey() const {
  std::lock_guard guard(keyLock_);
  return encryptionKey_;
}

bool SQLCipherManager::usesKey(const SecureBytes& key) const {
  std::lock_guard guard(keyLock_);
  return constantTimeEquals(encryptionKey_, key);
}

bool SQLCipherManager::keyChangedElsewhere() const {
  return KeyGenerationMarker::read(databasePath_).generation != generation_.load();
}

void SQLCipherManager::fail(const std::exception& e, std::string_view logPrefix, Code fallback,
                            KeyFailure keyFailure) {
  OB_LOG_INFO(database(), std::string(logPrefix) + e.what());
  if (const auto* own = dynamic_cast<const SQLCipherError*>(&e)) throw *own;
  if (const auto* lib = dynamic_cast<const SQLiteFailure*>(&e)) {
    if (keyChangedElsewhere()) throw SQLCipherError(Code::keyChanged);
    if (lib->resultCode() == SQLITE_NOTADB && keyFailure != KeyFailure::none)
      throw SQLCipherError(keyFailure == KeyFailure::encryption ? Code::encryptionFailed : Code::decryptionFailed);
  }
  throw mapSQLiteFailure(e, fallback);
}

// MARK: - Rekey

void SQLCipherManager::suspendForRekey() {
  pausedBeforeRekey_ = dbActor_->isPaused();
  readers_->drain(ReaderPool::State::suspended);
  dbActor_->suspend();
}

void SQLCipherManager::endRekeySuspension(bool reopenConnection) {
  SQLiteConnection db;
  if (reopenConnection && !pausedBeforeRekey_) {
    try {
      db = openConnection(databasePath_, currentKey());
    } catch (const std::exception& e) {
      OB_LOG_ERROR(managerCategory(), std::string("❌ [SQLCipherManager] Failed to resume connection: ") + e.what());
    }
  }
  const bool paused = !db;
  dbActor_->endSuspension(std::move(db), paused);
  if (!paused) readers_->setOpen();
  else readers_->drain(ReaderPool::State::paused);
}

void SQLCipherManager::changeKey(const SecureBytes& newKey, const KeyChangeHooks& hooks) {
  // An empty rekey would decrypt the file in place; refuse anything but a full raw key.
  requireValidKey(newKey);
  if (dbActor_->isHeldByCurrentThread()) throw SQLCipherError(Code::invalidData);  // not inside a transaction

  auto inProcess = fileKeyLock(canonicalPath_);
  std::lock_guard fileGuard(*inProcess);
  auto marker = KeyGenerationMarker::lockExclusive(databasePath_, kBusyTimeoutMs);
  const SecureBytes oldKey = currentKey();
  auto managers = siblings();
  for (auto& m : managers) m->suspendForRekey();

  bool rekeyed = false;
  try {
    if (hooks.persistPending) hooks.persistPending(newKey);
    SQLiteConnection db = openConnection(databasePath_, oldKey);
    int rc = sqlite3_exec(db.get(), kProbe, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
    const SecureBytes keyText = rawKeyText(newKey);
    rc = sqlite3_rekey_v2(db.get(), "main", keyText.data(), static_cast<int>(keyText.size()));
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
    rekeyed = true;
    // Best effort: the main file alone then holds everything under the new key.
    sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  } catch (const std::exception& e) {
    if (!rekeyed) {
      for (auto& m : managers) m->endRekeySuspension(true);
      OB_LOG_ERROR(managerCategory(), std::string("❌ [SQLCipherManager] Rekey failed: ") + e.what());
      if (dynamic_cast<const SQLiteFailure*>(&e)) throw mapSQLiteFailure(e, Code::executeFailed);
      throw;
    }
  }

  auto state = KeyGenerationMarker::read(databasePath_);
  state.generation += 1;
  state.retiredKeyFingerprint = KeyGenerationMarker::fingerprint(oldKey);
  for (auto& m : managers) {
    {
      std::lock_guard guard(m->keyLock_);
      m->encryptionKey_ = newKey;
    }
    m->generation_.store(state.generation);
  }
  try {
    KeyGenerationMarker::write(marker, state);
  } catch (const std::exception& e) {
    // Other processes then see a wrong key rather than a changed one; the file is sound.
    OB_LOG_ERROR(managerCategory(), std::string("❌ [SQLCipherManager] Key marker not updated: ") + e.what());
  }
  for (auto& m : managers) m->endRekeySuspension(true);
  OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Re-keyed: " + databasePath_);
  if (hooks.persistCurrent) hooks.persistCurrent(newKey);
}

void SQLCipherManager::reopen(const SecureBytes& key) {
  requireValidKey(key);
  auto inProcess = fileKeyLock(canonicalPath_);
  std::lock_guard fileGuard(*inProcess);
  SQLiteConnection db;
  std::uint64_t generation = 0;
  try {
    auto markerLock = KeyGenerationMarker::lockShared(databasePath_, kBusyTimeoutMs);
    generation = KeyGenerationMarker::read(databasePath_).generation;
    db = openConnection(databasePath_, key);
    int rc = sqlite3_exec(db.get(), kProbe, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSQLiteFailure(db.get(), rc);
  } catch (const SQLiteFailure& failure) {
    OB_LOG_ERROR(managerCategory(), "❌ Failed to access encrypted database: " + failure.localizedDescription());
    throw mapSQLiteFailure(failure, Code::executeFailed);
  }
  if (dbActor_->isClosed()) throw SQLCipherError(Code::databaseNotOpen);
  readers_->drain(ReaderPool::State::suspended);
  dbActor_->suspend();
  {
    std::lock_guard guard(keyLock_);
    encryptionKey_ = key;
  }
  generation_.store(generation);
  dbActor_->endSuspension(std::move(db), false);
  readers_->setOpen();
  OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Reopened with the current key: " + databasePath_);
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

bool SQLCipherManager::routesToReader(const std::string& sql) const {
  if (dbActor_->isHeldByCurrentThread()) return false;  // a transaction reads its own writes
  std::size_t start = sql.find_first_not_of(" \t\r\n(");
  if (start == std::string::npos) return false;
  std::string_view text(sql.data() + start, sql.size() - start);
  return startsWithWord(text, "SELECT") || startsWithWord(text, "WITH");
}

void SQLCipherManager::transaction(const std::function<void()>& block) {
  try {
    dbActor_->transaction(block);
  } catch (const SQLiteFailure& e) {  // BEGIN or COMMIT; the block's own errors pass unchanged
    fail(e, "❌ SQLCipher transaction error: ", Code::executeFailed);
  }
}

void SQLCipherManager::insert(const std::string& table, const std::vector<std::string>& columns,
                              const Bindings& values) {
  if (columns.size() != values.size()) throw SQLCipherError(Code::invalidData);
  const std::string sql = "INSERT INTO " + table + " (" + joined(columns, ", ") + ") VALUES " +
                          placeholderGroup(columns.size()) + ";";
  OB_LOG_INFO(database(), "SQLCipher insert into " + table + " — " + std::to_string(columns.size()) + " column(s)");
  try {
    dbActor_->run(sql, values);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher insert error: ", Code::insertFailed, KeyFailure::encryption);
  }
}

void SQLCipherManager::insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                       const Bindings& values) {
  if (columns.size() != values.size()) throw SQLCipherError(Code::invalidData);
  const std::string sql = "INSERT OR REPLACE INTO " + table + " (" + joined(columns, ", ") + ") VALUES " +
                          placeholderGroup(columns.size()) + ";";
  OB_LOG_INFO(database(), "SQLCipher insertOrReplace into " + table + " — " + std::to_string(columns.size()) +
                              " column(s)");
  try {
    dbActor_->run(sql, values);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher insertOrReplace error: ", Code::insertFailed, KeyFailure::encryption);
  }
}

void SQLCipherManager::insertOrReplaceRows(const std::string& table, const std::vector<DatabaseValues>& rows) {
  insertOrReplaceRowStream(table, rows.size(), [&](std::size_t i) { return rows[i]; });
}

void SQLCipherManager::insertOrReplaceRowStream(const std::string& table, std::size_t count,
                                                const std::function<DatabaseValues(std::size_t)>& rowAt) {
  if (count == 0) return;
  OB_LOG_INFO(database(), "SQLCipher bulk insertOrReplace into " + table + " — " + std::to_string(count) + " row(s)");
  try {
    dbActor_->transaction([&] {
      // One kept single-row statement per column set; consecutive rows usually share one.
      std::vector<std::string> columns;
      std::string sql;
      for (std::size_t i = 0; i < count; ++i) {
        const DatabaseValues row = rowAt(i);
        if (row.empty()) throw SQLCipherError(Code::invalidData);
        bool same = row.size() == columns.size();
        if (same) {
          std::size_t c = 0;
          for (const auto& entry : row)
            if (entry.first != columns[c++]) {
              same = false;
              break;
            }
        }
        if (!same) {
          columns.clear();
          for (const auto& entry : row) columns.push_back(entry.first);
          sql = "INSERT OR REPLACE INTO " + table + " (" + joined(columns, ", ") + ") VALUES " +
                placeholderGroup(columns.size()) + ";";
        }
        dbActor_->runRow(sql, row);
      }
    });
  } catch (const SQLCipherError&) {
    throw;
  } catch (const SQLiteFailure& e) {
    fail(e, "❌ SQLCipher execute error: ", Code::executeFailed, KeyFailure::encryption);
  }
}

std::vector<std::string> SQLCipherManager::getColumnNames(const std::string& table) {
  try {
    if (dbActor_->isHeldByCurrentThread()) return dbActor_->columnNames(table);
    auto lease = readers_->acquire();
    return (*lease)->columnNames(table);
  } catch (const std::exception& e) {
    OB_LOG_INFO(database(), "❌ Failed to get column info for " + table + ": " + e.what());
    return {};
  }
}

std::vector<DatabaseRow> SQLCipherManager::query(const std::string& table,
                                                 const std::optional<std::string>& whereClause,
                                                 const Bindings& bindings,
                                                 const std::optional<std::vector<std::string>>& columns) {
  std::string sql = "SELECT * FROM " + table;
  if (whereClause) sql += " WHERE " + *whereClause;
  try {
    // Rows of "SELECT *" carry the table's declared column names, kept with the statement.
    if (dbActor_->isHeldByCurrentThread())
      return columns ? dbActor_->query(sql, bindings, *columns) : dbActor_->query(sql, bindings);
    auto lease = readers_->acquire();
    return columns ? (*lease)->query(sql, bindings, *columns) : (*lease)->query(sql, bindings);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher query error: ", Code::queryFailed, KeyFailure::decryption);
  }
}

void SQLCipherManager::deleteFrom(const std::string& table, const std::string& whereClause,
                                  const Bindings& bindings) {
  std::string sql = "DELETE FROM " + table + " WHERE " + whereClause;
  try {
    if (!bindings.empty()) dbActor_->run(sql, bindings);
    else dbActor_->execute(sql);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher delete error: ", Code::deleteFailed);
  }
}

void SQLCipherManager::execute(const std::string& sql) {
  try {
    dbActor_->execute(sql);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher execute error: ", Code::executeFailed);
  }
}

void SQLCipherManager::execute(const std::string& sql, const Bindings& bindings) {
  try {
    dbActor_->run(sql, bindings);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher execute error: ", Code::executeFailed);
  }
}

std::vector<DatabaseRow> SQLCipherManager::executeQuery(const std::string& sql) {
  return executeQuery(sql, Bindings{});
}

std::vector<DatabaseRow> SQLCipherManager::executeQuery(const std::string& sql, const Bindings& bindings) {
  try {
    if (routesToReader(sql)) {
      auto lease = readers_->acquire();
      if ((*lease)->isReadOnlyStatement(sql)) return (*lease)->query(sql, bindings);
    }
    return dbActor_->query(sql, bindings);
  } catch (const std::exception& e) {
    fail(e, "❌ SQLCipher query error: ", Code::queryFailed);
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
    if (const auto* own = dynamic_cast<const SQLCipherError*>(&e)) throw *own;
    if (keyChangedElsewhere()) throw SQLCipherError(Code::keyChanged);
    throw SQLCipherError(Code::tableCreationFailed);
  }
}

// MARK: - Copies

void SQLCipherManager::backupTo(const std::string& destinationPath) {
  const std::string partial = destinationPath + ".partial";
  auto removeSide = [](const std::string& p) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(p + suffix, ec);
  };
  removeSide(partial);
  const SecureBytes key = currentKey();
  try {
    makePrivate(partial);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    SQLiteConnection out(raw);
    if (rc != SQLITE_OK) throwSQLiteFailure(out.get(), rc);
    const SecureBytes keyText = rawKeyText(key);
    rc = sqlite3_key_v2(out.get(), "main", keyText.data(), static_cast<int>(keyText.size()));
    if (rc != SQLITE_OK) throwSQLiteFailure(out.get(), rc);
    auto copy = [&](sqlite3* source) {
      sqlite3_backup* backup = sqlite3_backup_init(out.get(), "main", source, "main");
      if (!backup) throwSQLiteFailure(out.get(), sqlite3_errcode(out.get()));
      int step = sqlite3_backup_step(backup, -1);
      int finish = sqlite3_backup_finish(backup);
      if (step != SQLITE_DONE) throwSQLiteFailure(out.get(), step);
      if (finish != SQLITE_OK) throwSQLiteFailure(out.get(), finish);
    };
    if (dbActor_->isHeldByCurrentThread()) {
      dbActor_->withConnection(copy);
    } else {
      auto lease = readers_->acquire();
      (*lease)->withConnection(copy);
    }
    // Everything into the copy's main file before it is closed and moved into place.
    sqlite3_wal_checkpoint_v2(out.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    out.reset();
    std::error_code ec;
    std::filesystem::rename(partial, destinationPath, ec);
    if (ec) throw SQLCipherError(Code::executeFailed, SQLCipherError::Underlying{ec.message(), 0, 0});
    removeSide(partial);
  } catch (const std::exception& e) {
    removeSide(partial);
    fail(e, "❌ SQLCipher backup error: ", Code::executeFailed);
  }
}

// MARK: - Pause and resume

bool SQLCipherManager::pauseForBackground() {
  if (dbActor_->isClosed() || dbActor_->isPaused()) return true;
  // Readers first: their connections let go of the file before the checkpoint.
  readers_->drain(ReaderPool::State::paused);
  bool checkpointed = true;
  dbActor_->pause(&checkpointed);
  // A rekey that ended while this pause waited may have reopened the readers.
  if (dbActor_->isPaused()) readers_->drain(ReaderPool::State::paused);
  return checkpointed;
}

void SQLCipherManager::resumeFromBackground() {
  if (dbActor_->isClosed() || !dbActor_->isPaused()) return;
  auto inProcess = fileKeyLock(canonicalPath_);
  std::lock_guard fileGuard(*inProcess);
  try {
    SQLiteConnection db = openConnection(databasePath_, currentKey());
    generation_.store(KeyGenerationMarker::read(databasePath_).generation);
    dbActor_->resume(std::move(db));
    if (!dbActor_->isPaused()) readers_->setOpen();
    OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Resumed: " + databasePath_);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(managerCategory(), std::string("❌ [SQLCipherManager] Failed to resume connection: ") + e.what());
  }
}

bool SQLCipherManager::pauseAllForBackground() {
  auto managers = liveManagers();
  OB_LOG_INFO(managerCategory(), "🔐 [SQLCipherManager] Pausing " + std::to_string(managers.size()) +
                                     " connections for background");
  bool all = true;
  for (auto& m : managers) all = m->pauseForBackground() && all;
  if (!all)
    OB_LOG_WARNING(managerCategory(),
                   "⚠️ [SQLCipherManager] Some write-ahead logs were not checkpointed; copy databases with a backup");
  return all;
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
