// Faults that need a second process: a child holding the write lock or a read snapshot, a
// child re-keying the file, a child killed in the middle of a rekey.
//
// The child is this test program started again with OB_STORAGE_CHILD set: a constructor
// that runs before the test framework does the child's part and exits. Parent and child
// talk over pipes (the child writes "ready" when it holds what it was asked to hold and
// waits for a line before letting go), so no test sleeps.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "DatabaseTestSupport.h"
#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"
#include "OBStorage/Database/Connection/SQLCipherManager.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {
namespace {

namespace fs = std::filesystem;
using Code = SQLCipherError::Code;

std::string hex(const SecureBytes& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

SecureBytes unhex(const std::string& text) {
  SecureBytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// MARK: - Child side

void say(const char* line) {
  std::string s = std::string(line) + "\n";
  (void)!::write(STDOUT_FILENO, s.data(), s.size());
}

void awaitLine() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
}

void runChild(const std::string& role) {
  const std::string path = std::getenv("OB_CHILD_PATH");
  const SecureBytes key = unhex(std::getenv("OB_CHILD_KEY"));
  if (role == "hold-write") {
    auto m = SQLCipherManager::open(path, key);
    m->execute("BEGIN IMMEDIATE; INSERT INTO t (v) VALUES ('child');");
    say("ready");
    awaitLine();
    m->execute("COMMIT;");
  } else if (role == "hold-read") {
    auto m = SQLCipherManager::open(path, key);
    m->execute("BEGIN; SELECT count(*) FROM t;");  // a read snapshot on the writer
    say("ready");
    awaitLine();
    m->execute("COMMIT;");
  } else if (role == "rekey") {
    auto m = SQLCipherManager::open(path, key);
    m->changeKey(unhex(std::getenv("OB_CHILD_NEWKEY")));
    say("ready");
    awaitLine();
  } else if (role == "rekey-killed-before" || role == "rekey-killed-after") {
    // The key's owner records the pending key in a file; the child dies at the chosen step.
    const bool before = role == "rekey-killed-before";
    const std::string pendingFile = path + ".pending-key";
    auto m = SQLCipherManager::open(path, key);
    KeyChangeHooks hooks;
    hooks.persistPending = [&](const SecureBytes& k) {
      std::ofstream(pendingFile) << hex(k);
      if (before) ::raise(SIGKILL);
    };
    hooks.persistCurrent = [&](const SecureBytes&) {
      if (!before) ::raise(SIGKILL);
    };
    m->changeKey(unhex(std::getenv("OB_CHILD_NEWKEY")), hooks);
  }
}

[[maybe_unused]] const int childEntry = [] {
  if (const char* role = std::getenv("OB_STORAGE_CHILD")) {
    try {
      runChild(role);
    } catch (const std::exception& e) {
      std::string s = std::string("error ") + e.what() + "\n";
      (void)!::write(STDOUT_FILENO, s.data(), s.size());
      ::_exit(2);
    }
    ::_exit(0);
  }
  return 0;
}();

// MARK: - Parent side

class Child {
 public:
  Child(const std::string& role, const std::string& path, const SecureBytes& key,
        const SecureBytes& newKey = SecureBytes{}) {
    int toChild[2], fromChild[2];
    EXPECT_EQ(::pipe(toChild), 0);
    EXPECT_EQ(::pipe(fromChild), 0);
    const std::string keyHex = hex(key), newKeyHex = hex(newKey);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::setenv("OB_STORAGE_CHILD", role.c_str(), 1);
      ::setenv("OB_CHILD_PATH", path.c_str(), 1);
      ::setenv("OB_CHILD_KEY", keyHex.c_str(), 1);
      ::setenv("OB_CHILD_NEWKEY", newKeyHex.c_str(), 1);
      ::execl("/proc/self/exe", "storage-child", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    to_ = toChild[1];
    from_ = fromChild[0];
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, 0);
  }

  /// The child's next line ("ready", "error ...", or "" when it ended without one).
  std::string line() {
    std::string out;
    char c;
    while (::read(from_, &c, 1) == 1 && c != '\n') out += c;
    return out;
  }
  void release() { (void)!::write(to_, "go\n", 3); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool waited_ = false;
};

class TwoProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = SQLCipherManager::open(path, testing::fixedKey(1));
    m->createTable("t", {"id INTEGER PRIMARY KEY", "v TEXT"});
    for (int i = 0; i < 100; ++i) m->insert("t", {"v"}, {"row"});
    m->closeDatabase();
  }
  static std::int64_t count(SQLCipherManager& m) {
    return *m.executeQuery("SELECT count(*) AS n FROM t")[0]["n"].integer();
  }

  testing::TempFolder dir;
  std::string path = dir.file("shared.db");
};

TEST_F(TwoProcess, ReadsDoNotWaitBehindAWriterBlockedByAnotherProcess) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  Child child("hold-write", path, testing::fixedKey(1));
  ASSERT_EQ(child.line(), "ready");

  std::promise<void> started;
  auto write = std::async(std::launch::async, [&] {
    started.set_value();
    m->execute("INSERT INTO t (v) VALUES ('parent')", Bindings{});  // waits for the child's lock
  });
  started.get_future().wait();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(count(*m), 100);
    EXPECT_EQ(m->query("t", std::string("id = ?"), {i + 1}).size(), 1u);
  }
  // The reads finished while the write was still held up by the child.
  EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  child.release();
  write.get();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(count(*m), 102);
}

TEST_F(TwoProcess, PauseReportsAnIncompleteCheckpointAndABackupStillHoldsEveryRow) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  Child child("hold-read", path, testing::fixedKey(1));
  ASSERT_EQ(child.line(), "ready");
  for (int i = 0; i < 2000; ++i) m->insert("t", {"v"}, {"after the snapshot"});

  // The child's snapshot keeps the log from being written back: reported, not hidden, and
  // without waiting out the busy timeout.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(m->pauseForBackground());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  m->resumeFromBackground();

  // A copy through the backup API from a live connection holds every committed row.
  const std::string copy = dir.file("copy.db");
  m->backupTo(copy);
  EXPECT_FALSE(fs::exists(copy + ".partial"));
  auto c = SQLCipherManager::open(copy, testing::fixedKey(1));
  EXPECT_EQ(count(*c), 2100);
  EXPECT_EQ(*c->executeQuery("PRAGMA integrity_check")[0]["integrity_check"].text(), "ok");

  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(m->pauseForBackground());  // nothing holds the log back any more
  m->resumeFromBackground();
}

TEST_F(TwoProcess, ARekeyByAnotherProcessIsReportedAsKeyChangedAndReopenRecovers) {
  auto repo = LiveSQLCipherRepository::open(path, testing::fixedKey(1));
  ASSERT_EQ(repo->executeRawSQL("SELECT count(*) AS n FROM t").size(), 1u);
  repo->executeSQL("INSERT INTO t (v) VALUES ('before')", Bindings{});

  Child child("rekey", path, testing::fixedKey(1), testing::fixedKey(2));
  ASSERT_EQ(child.line(), "ready");

  // Never "corrupted" (a caller could delete a healthy file for that), never a plain query failure.
  auto codeOf = [](auto&& f) {
    try {
      f();
    } catch (const SQLCipherError& e) {
      return e.code();
    }
    return Code::entityNotFound;
  };
  EXPECT_EQ(codeOf([&] { repo->executeRawSQL("SELECT count(*) AS n FROM t"); }), Code::keyChanged);
  EXPECT_EQ(codeOf([&] { repo->executeSQL("INSERT INTO t (v) VALUES ('x')", Bindings{}); }), Code::keyChanged);
  EXPECT_EQ(codeOf([&] { LiveSQLCipherRepository::open(path, testing::fixedKey(1)); }), Code::keyChanged);

  repo->reopen(testing::fixedKey(2));
  EXPECT_EQ(*repo->executeRawSQL("SELECT count(*) AS n FROM t")[0]["n"].integer(), 101);
  repo->executeSQL("INSERT INTO t (v) VALUES ('after')", Bindings{});
  child.release();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(TwoProcess, ARekeyKilledHalfWaySettlesOnTheKeyTheFileIsWholeUnder) {
  for (const char* role : {"rekey-killed-before", "rekey-killed-after"}) {
    SCOPED_TRACE(role);
    const std::string pendingFile = path + ".pending-key";
    fs::remove(pendingFile);
    const SecureBytes current = testing::fixedKey(1), next = testing::fixedKey(2);
    Child child(role, path, current, next);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << child.line();

    // The owner knows the pending key it recorded; opening tries current, then pending.
    std::string pendingHex;
    std::ifstream(pendingFile) >> pendingHex;
    ASSERT_EQ(unhex(pendingHex), next);
    std::optional<KeySettlement> settled;
    auto m = SQLCipherManager::open(path, current, unhex(pendingHex), [&](KeySettlement s) { settled = s; });
    const bool rekeyed = std::string(role) == "rekey-killed-after";
    EXPECT_EQ(settled, rekeyed ? KeySettlement::pendingKey : KeySettlement::currentKey);
    EXPECT_EQ(count(*m), 100);
    EXPECT_EQ(*m->executeQuery("PRAGMA integrity_check")[0]["integrity_check"].text(), "ok");
    if (rekeyed) m->changeKey(current);  // back to the first key for the next round
    m->closeDatabase();
  }
}

// MARK: - One process, several connections

TEST_F(TwoProcess, ARekeyCarriesEveryConnectionOfThisProcessAndTheCacheWithIt) {
  OBConnectionConfig::enableCachedConnection = true;
  SQLCipherConnectionCache cache;
  auto cached = cache.getOrCreateRepository(path, testing::fixedKey(1));
  auto other = SQLCipherManager::open(path, testing::fixedKey(1));
  auto paused = SQLCipherManager::open(path, testing::fixedKey(1));
  paused->pauseForBackground();

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {  // reads that race the rekey wait for it instead of failing
    while (!stop) {
      try {
        if (count(*other) < 100) ++failures;
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  cached->changeKey(testing::fixedKey(2));
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);

  EXPECT_EQ(count(*other), 100);
  other->insert("t", {"v"}, {"after"});
  EXPECT_TRUE(paused->isPaused());  // paused for an export stays paused...
  paused->resumeFromBackground();   // ...and resumes under the new key
  EXPECT_FALSE(paused->isPaused());
  EXPECT_EQ(count(*paused), 101);

  EXPECT_EQ(cache.getOrCreateRepository(path, testing::fixedKey(2)), cached);
  EXPECT_THROW(cache.getOrCreateRepository(path, testing::fixedKey(1)), SQLCipherError);
  OBConnectionConfig::enableCachedConnection = false;
}

TEST_F(TwoProcess, KeyChangeHooksRecordPendingThenCurrentAndAFailingPendingRecordCancels) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  std::vector<std::string> steps;
  KeyChangeHooks hooks{[&](const SecureBytes& k) { steps.push_back("pending " + hex(k).substr(0, 4)); },
                       [&](const SecureBytes& k) { steps.push_back("current " + hex(k).substr(0, 4)); }};
  m->changeKey(testing::fixedKey(2), hooks);
  const std::string k2 = hex(testing::fixedKey(2)).substr(0, 4);
  EXPECT_EQ(steps, (std::vector<std::string>{"pending " + k2, "current " + k2}));

  KeyChangeHooks refusing{[](const SecureBytes&) { throw std::runtime_error("keychain unavailable"); }, nullptr};
  EXPECT_THROW(m->changeKey(testing::fixedKey(3), refusing), std::runtime_error);
  EXPECT_EQ(count(*m), 100);  // still open under key 2
  m->closeDatabase();
  EXPECT_NO_THROW(SQLCipherManager::open(path, testing::fixedKey(2))->closeDatabase());
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

TEST_F(TwoProcess, SixteenThreadsWithPausesAndARekeyLoseNoWrite) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  auto second = SQLCipherManager::open(path, testing::fixedKey(1));
  constexpr int kThreads = 16, kPerThread = 40;
  // A statement refused while paused is retried, as the sync engine does; nothing else may fail.
  auto retrying = [](auto&& f) {
    for (;;) {
      try {
        return f();
      } catch (const SQLCipherError& e) {
        if (e.code() != Code::databaseNotOpen) throw;
        std::this_thread::yield();
      }
    }
  };
  std::atomic<int> unexpected{0};
  std::atomic<bool> writersDone{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto& db = t % 2 ? *m : *second;
      try {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string v = "w" + std::to_string(t) + "-" + std::to_string(i);
          if (i % 4 == 0)
            retrying([&] { db.insertOrReplaceRows("t", {DatabaseValues{{"v", v}}}); });
          else if (i % 4 == 1)
            retrying([&] { db.transaction([&] { db.insert("t", {"v"}, {v}); }); });
          else
            retrying([&] { db.insert("t", {"v"}, {v}); });
          retrying([&] { return count(db); });
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++unexpected;
      }
    });
  std::thread pauser([&] {
    while (!writersDone) {
      SQLCipherManager::pauseAllForBackground();
      SQLCipherManager::resumeAllFromBackground();
    }
  });
  std::thread rekeyer([&] {
    try {
      retrying([&] { m->changeKey(testing::fixedKey(2)); });
    } catch (const std::exception& e) {
      ADD_FAILURE() << "rekey: " << e.what();
      ++unexpected;
    }
  });
  for (auto& t : threads) t.join();
  rekeyer.join();
  writersDone = true;
  pauser.join();
  SQLCipherManager::resumeAllFromBackground();

  EXPECT_EQ(unexpected.load(), 0);
  m->closeDatabase();
  second->closeDatabase();
  auto check = SQLCipherManager::open(path, testing::fixedKey(2));
  EXPECT_EQ(count(*check), 100 + kThreads * kPerThread);
  EXPECT_EQ(*check->executeQuery("PRAGMA integrity_check")[0]["integrity_check"].text(), "ok");
}

}  // namespace
}  // namespace ob
