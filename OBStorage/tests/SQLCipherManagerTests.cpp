#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Connection/SQLCipherManager.h"

namespace ob {
namespace {

using testing::TempFolder;
using testing::fixedKey;
using Code = SQLCipherError::Code;

template <class F>
SQLCipherError captureError(F&& f) {
  try {
    f();
  } catch (const SQLCipherError& e) {
    return e;
  }
  ADD_FAILURE() << "expected an SQLCipherError";
  return SQLCipherError(Code::entityNotFound);
}

class SQLCipherManagerTest : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string path = dir.file("test.db");
};

TEST_F(SQLCipherManagerTest, CreatesEncryptedFileThatIsNotPlainSQLite) {
  {
    auto m = SQLCipherManager::open(path, fixedKey(1));
    m->createTable("notes", {"id TEXT PRIMARY KEY", "body TEXT"});
    m->insert("notes", {"id", "body"}, {"a", "secret words"});
    m->closeDatabase();
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(testing::fileHead(path, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(testing::fileHead(path, 1 << 16).find("secret words"), std::string::npos);

  auto again = SQLCipherManager::open(path, fixedKey(1));
  auto rows = again->query("notes", std::nullopt, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0]["body"].text(), "secret words");
}

TEST_F(SQLCipherManagerTest, WrongKeyIsReportedAsCorruptedFile) {
  SQLCipherManager::open(path, fixedKey(1))->createTable("t", {"id TEXT"});
  auto e = captureError([&] { SQLCipherManager::open(path, fixedKey(2)); });
  EXPECT_EQ(e.code(), Code::databaseCorrupted);
  EXPECT_EQ(e.localizedDescription(), "Database file is corrupted or key mismatch: file is not a database");
}

TEST_F(SQLCipherManagerTest, AFreshEmptyDatabaseIsAlreadyKeyed) {
  SQLCipherManager::open(path, fixedKey(1))->closeDatabase();
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  EXPECT_NE(testing::fileHead(path, 16), std::string("SQLite format 3\0", 16));
  SQLCipherManager::open(path, fixedKey(1))->closeDatabase();
  EXPECT_EQ(captureError([&] { SQLCipherManager::open(path, fixedKey(2)); }).code(), Code::databaseCorrupted);
}

TEST_F(SQLCipherManagerTest, RefusesEmptyOrMalformedKeysBeforeTouchingTheFile) {
  for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
    auto e = captureError([&] { SQLCipherManager::open(path, SecureBytes(size, 0x41)); });
    EXPECT_EQ(e.code(), Code::invalidKey) << size;
    EXPECT_FALSE(std::filesystem::exists(path)) << size;
  }
  auto m = SQLCipherManager::open(path, fixedKey(1));
  EXPECT_EQ(captureError([&] { m->changeKey(SecureBytes{}); }).code(), Code::invalidKey);
}

TEST_F(SQLCipherManagerTest, RekeyThenReopenWithNewKeyOnly) {
  {
    auto m = SQLCipherManager::open(path, fixedKey(1));
    m->createTable("t", {"id TEXT PRIMARY KEY"});
    m->insert("t", {"id"}, {"x"});
    m->changeKey(fixedKey(9));
    m->insert("t", {"id"}, {"y"});  // still usable after the rekey
    m->closeDatabase();
  }
  // The retired key is recognised as outdated, not as a damaged file; any other is a wrong key.
  EXPECT_EQ(captureError([&] { SQLCipherManager::open(path, fixedKey(1)); }).code(), Code::keyChanged);
  EXPECT_EQ(captureError([&] { SQLCipherManager::open(path, fixedKey(3)); }).code(), Code::databaseCorrupted);
  auto m = SQLCipherManager::open(path, fixedKey(9));
  EXPECT_EQ(m->executeQuery("SELECT id FROM t ORDER BY id").size(), 2u);
}

TEST_F(SQLCipherManagerTest, UsesWriteAheadLoggingAndTuning) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  EXPECT_EQ(*m->executeQuery("PRAGMA journal_mode;")[0]["journal_mode"].text(), "wal");
  EXPECT_EQ(*m->executeQuery("PRAGMA busy_timeout;")[0]["timeout"].integer(), 30000);
  EXPECT_EQ(*m->executeQuery("PRAGMA synchronous;")[0]["synchronous"].integer(), 1);
  EXPECT_EQ(*m->executeQuery("PRAGMA wal_autocheckpoint;")[0]["wal_autocheckpoint"].integer(), 100);
  EXPECT_EQ(*m->executeQuery("PRAGMA journal_size_limit;")[0]["journal_size_limit"].integer(), 4 * 1024 * 1024);
}

TEST(SQLCipherManagerStatic, CountsPlaceholdersOutsideLiterals) {
  struct Case {
    const char* sql;
    std::size_t count;
  } cases[] = {
      {"a = ? AND b = ?", 2},
      {"a = '?' AND b = ?", 1},
      {"a = \"?\" AND b = ?", 1},
      {"a = 'it''s ?' AND b = ?", 1},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLCipherManager::countPlaceholders(c.sql), c.count) << c.sql;
}

TEST_F(SQLCipherManagerTest, BindingsAndRowValues) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("v", {"id TEXT PRIMARY KEY", "flag INTEGER", "small INTEGER", "real REAL", "data BLOB", "none TEXT"});
  const Bytes blob{0, 1, 2, 255};
  m->insert("v", {"id", "flag", "small", "real", "data", "none"},
            {"r", true, std::int32_t{-1}, 2.5, blob, DatabaseNull{}});
  auto rows = m->query("v", std::string("id = ?"), {"r"});
  ASSERT_EQ(rows.size(), 1u);
  auto& row = rows[0];
  EXPECT_EQ(*row["flag"].integer(), 1);
  EXPECT_EQ(*row["small"].integer(), -1);
  EXPECT_DOUBLE_EQ(*row["real"].real(), 2.5);
  EXPECT_EQ(*row["data"].blob(), blob);
  EXPECT_EQ(row.count("none"), 0u);  // NULL columns are absent

  // An explicit column list labels the first columns of "SELECT *" only.
  auto labelled = m->query("v", std::nullopt, {}, std::vector<std::string>{"id", "flag"});
  EXPECT_EQ(labelled[0].size(), 2u);
}

TEST_F(SQLCipherManagerTest, PlaceholderAndCountMismatchesAreInvalidData) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("t", {"id TEXT PRIMARY KEY"});
  EXPECT_EQ(captureError([&] { m->execute("DELETE FROM t WHERE id = ?", Bindings{}); }).code(), Code::invalidData);
  EXPECT_EQ(captureError([&] { m->insert("t", {"id"}, {}); }).code(), Code::invalidData);
  EXPECT_EQ(captureError([&] { m->executeQuery("SELECT * FROM t WHERE id = ?", {"a", "b"}); }).code(),
            Code::invalidData);
  m->deleteFrom("t", "id = 'x'", {});  // no placeholders, no bindings: runs as written
}

// Values bind by SQLite's parameter index: numbered parameters may repeat or come out of order,
// and named ones take their values in order of first use.
TEST_F(SQLCipherManagerTest, NumberedAndNamedParametersBindByIndex) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("p", {"id TEXT PRIMARY KEY", "a TEXT", "b TEXT"});
  m->insert("p", {"id", "a", "b"}, {"1", "x", "y"});
  m->insert("p", {"id", "a", "b"}, {"2", "y", "x"});
  struct Case {
    const char* where;
    Bindings values;
    std::vector<std::string> ids;
  } cases[] = {
      {"a = ?1 OR b = ?1 ORDER BY id", {"x"}, {"1", "2"}},
      {"a = ?2 AND b = ?1", {"y", "x"}, {"1"}},
      {"a = :a AND b = :b AND :a <> :b", {"y", "x"}, {"2"}},
      {"a = @v OR b = $w", {"x", "x"}, {"1", "2"}},
      {"a = ?1 AND id = ?", {"x", "1"}, {"1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (auto& row : m->executeQuery(std::string("SELECT id FROM p WHERE ") + c.where, c.values))
      ids.push_back(*row["id"].text());
    EXPECT_EQ(ids, c.ids) << c.where;
    EXPECT_EQ(m->query("p", std::string(c.where), c.values).size(), c.ids.size()) << c.where;
  }
  m->execute("UPDATE p SET b = ?1 WHERE a = ?1", {"x"});
  EXPECT_EQ(*m->executeQuery("SELECT b FROM p WHERE id = ?1", {"1"})[0]["b"].text(), "x");
  m->deleteFrom("p", "a = :a OR b = :a", {"x"});
  EXPECT_EQ(m->executeQuery("SELECT id FROM p").size(), 0u);
}

// A statement given fewer values than it has parameters would run with NULLs and match or
// change nothing; it fails instead, whatever form its parameters take.
TEST_F(SQLCipherManagerTest, MissingOrExtraValuesFailLoudly) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("q", {"id TEXT PRIMARY KEY"});
  m->insert("q", {"id"}, {"a"});
  auto fails = [&](auto&& call, const char* what) {
    auto e = captureError(call);
    EXPECT_EQ(e.code(), Code::invalidData) << what;
    ASSERT_TRUE(e.underlying().has_value()) << what;
    EXPECT_NE(e.underlying()->description.find("bound value"), std::string::npos) << what;
  };
  fails([&] { m->executeQuery("SELECT * FROM q WHERE id = ?"); }, "query without values");
  fails([&] { m->query("q", std::string("id = ?"), {}); }, "table query without values");
  fails([&] { m->deleteFrom("q", "id = ?", {}); }, "delete without values");
  fails([&] { m->execute("DELETE FROM q WHERE id = :id"); }, "statement text with a parameter");
  fails([&] { m->executeQuery("SELECT * FROM q WHERE id = ?3", {"a"}); }, "numbered past the values");
  fails([&] { m->executeQuery("SELECT * FROM q WHERE id = ?1 OR id = ?1", {"a", "a"}); }, "one value too many");
  fails([&] { m->executeSQL("DELETE FROM q WHERE id = ?"); }, "script with a parameter");
  EXPECT_EQ(m->executeQuery("SELECT id FROM q").size(), 1u);
}

TEST_F(SQLCipherManagerTest, ErrorsAreClassifiedByResultCode) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  // A column named "locked" must not turn a UNIQUE failure into a lock error.
  m->createTable("t", {"locked TEXT PRIMARY KEY"});
  m->insert("t", {"locked"}, {"a"});
  auto dup = captureError([&] { m->insert("t", {"locked"}, {"a"}); });
  EXPECT_EQ(dup.code(), Code::constraintViolation);
  EXPECT_NE(dup.message().find("UNIQUE constraint failed: t.locked"), std::string::npos);

  auto syntax = captureError([&] { m->execute("SELEC nonsense"); });
  EXPECT_EQ(syntax.code(), Code::executeFailed);
  EXPECT_EQ(captureError([&] { m->executeQuery("SELECT * FROM missing"); }).code(), Code::queryFailed);

  // Another connection holding the write lock beyond the busy timeout gives databaseLocked.
  auto other = SQLCipherManager::open(path, fixedKey(1));
  other->execute("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE;");
  m->execute("PRAGMA busy_timeout = 0;");
  EXPECT_EQ(captureError([&] { m->execute("INSERT INTO t VALUES ('b')", Bindings{}); }).code(),
            Code::databaseLocked);
  other->execute("ROLLBACK;");
}

TEST_F(SQLCipherManagerTest, ClosedOrPausedConnectionReportsNotOpenForEveryCall) {
  // "Retry later" must never read as a wrong key or a failed query.
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("t", {"id TEXT"});
  for (bool close : {false, true}) {
    if (close) m->closeDatabase();
    else m->pauseForBackground();
    std::vector<std::function<void()>> calls = {
        [&] { m->execute("SELECT 1"); },
        [&] { m->execute("DELETE FROM t WHERE id = ?", {"a"}); },
        [&] { m->insert("t", {"id"}, {"a"}); },
        [&] { m->insertOrReplace("t", {"id"}, {"a"}); },
        [&] { m->insertOrReplaceRows("t", {DatabaseValues{{"id", "a"}}}); },
        [&] { m->query("t", std::nullopt, {}); },
        [&] { m->executeQuery("SELECT * FROM t"); },
        [&] { m->deleteFrom("t", "id = ?", {"a"}); },
        [&] { m->verifyConnection(); },
        [&] { m->createTable("u", {"id TEXT"}); },
        [&] { m->executeSQL("CREATE TABLE v (id TEXT)"); },
        [&] { m->transaction([] {}); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
      auto e = captureError(calls[i]);
      EXPECT_EQ(e.code(), Code::databaseNotOpen) << "call " << i << (close ? " closed" : " paused");
      EXPECT_EQ(e.localizedDescription(), "Database is not open");
    }
    if (!close) m->resumeFromBackground();
  }
  m->closeDatabase();  // twice is harmless
}

TEST_F(SQLCipherManagerTest, KeyFailuresComeOnlyFromNotADatabase) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("t", {"id TEXT PRIMARY KEY"});
  // Ordinary statement failures keep their own cases.
  EXPECT_EQ(captureError([&] { m->query("t", std::string("nope = 1"), {}); }).code(), Code::queryFailed);
  EXPECT_EQ(captureError([&] { m->insert("t", {"nope"}, {"a"}); }).code(), Code::insertFailed);
  // A table creation that meets another writer's lock is a lock, not a creation failure.
  auto other = SQLCipherManager::open(path, fixedKey(1));
  other->execute("BEGIN IMMEDIATE;");
  m->execute("PRAGMA busy_timeout = 0;");
  EXPECT_EQ(captureError([&] { m->createTable("u", {"id TEXT"}); }).code(), Code::databaseLocked);
  other->execute("ROLLBACK;");
}

TEST_F(SQLCipherManagerTest, RegistryDropsFreedAndClosedManagers) {
  auto before = SQLCipherManager::liveManagers().size();
  auto a = SQLCipherManager::open(path, fixedKey(1));
  {
    auto b = SQLCipherManager::open(path, fixedKey(1));
    EXPECT_EQ(SQLCipherManager::liveManagers().size(), before + 2);
  }
  EXPECT_EQ(SQLCipherManager::liveManagers().size(), before + 1);
  a->closeDatabase();
  EXPECT_EQ(SQLCipherManager::liveManagers().size(), before);
}

TEST_F(SQLCipherManagerTest, DatabaseInfoReportsTheFile) {
  auto m = SQLCipherManager::open(path, fixedKey(1));
  m->createTable("t", {"id TEXT"});
  auto info = m->getDatabaseInfo();
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.path, path);
  EXPECT_GT(info.size, 0);
}

TEST(SQLCipherManagerStatic, SecureKeysAreRandom) {
  auto a = SQLCipherManager::generateSecureKey();
  auto b = SQLCipherManager::generateSecureKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ob

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "OBCore/Logging/AppLogger.h"

namespace ob {
namespace {

TEST_F(SQLCipherManagerTest, SQLCipherOwnLogReachesTheAppLoggerAsWarningsNotStandardError) {
  SQLCipherManager::open(path, fixedKey(1))->createTable("t", {"id TEXT"});

  const bool wasEnabled = AppLogger::shared().enableLogger();
  AppLogger::shared().setEnableLogger(true);
  // Shared with the sink: the relay thread may still be passing a line when the test ends.
  struct Captured {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, LogLevel>> lines;
  };
  auto captured = std::make_shared<Captured>();
  AppLogger::shared().replaceSinks(nullptr, [captured](std::string_view text, LogLevel level) {
    std::lock_guard g(captured->lock);
    captured->lines.emplace_back(std::string(text), level);
    captured->arrived.notify_all();
  });
  int saved = ::dup(STDERR_FILENO);
  int capture[2];
  ASSERT_EQ(::pipe2(capture, O_NONBLOCK), 0);
  ::dup2(capture[1], STDERR_FILENO);

  EXPECT_THROW(SQLCipherManager::open(path, fixedKey(2)), SQLCipherError);  // SQLCipher logs the HMAC failure

  bool routed;
  {
    std::unique_lock g(captured->lock);
    // Waits for an event from the relay thread, bounded only in case it never comes.
    routed = captured->arrived.wait_for(g, std::chrono::seconds(20), [&] {
      for (const auto& [text, level] : captured->lines)
        if (text.find("[SQLCipher]") != std::string::npos && level == LogLevel::warning) return true;
      return false;
    });
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  char buffer[4096];
  const ssize_t n = ::read(capture[0], buffer, sizeof(buffer));
  ::close(capture[0]);
  ::close(capture[1]);
  AppLogger::shared().replaceSinks(nullptr, [](std::string_view, LogLevel) {});
  AppLogger::shared().setEnableLogger(wasEnabled);
  EXPECT_TRUE(routed);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u).find("CORE"), std::string::npos);
}

}  // namespace
}  // namespace ob
