#include <gtest/gtest.h>

#include <filesystem>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Connection/SQLCipherManager.h"

namespace ob {
namespace {

namespace fs = std::filesystem;
using Code = SQLCipherError::Code;

class PauseResumeTest : public ::testing::Test {
 protected:
  testing::TempFolder dir;
  std::string path = dir.file("main.db");

  static std::int64_t count(SQLCipherManager& m) {
    return *m.executeQuery("SELECT count(*) AS n FROM t")[0]["n"].integer();
  }
};

TEST_F(PauseResumeTest, PauseCheckpointsSoTheMainFileAloneHoldsTheData) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  m->createTable("t", {"id INTEGER PRIMARY KEY", "v TEXT"});
  for (int i = 0; i < 50; ++i) m->insert("t", {"id", "v"}, {i, "row"});
  ASSERT_TRUE(fs::exists(path + "-wal"));

  SQLCipherManager::pauseAllForBackground();
  EXPECT_TRUE(m->isPaused());
  EXPECT_THROW(m->execute("SELECT 1"), SQLCipherError);
  EXPECT_TRUE(!fs::exists(path + "-wal") || fs::file_size(path + "-wal") == 0);

  // A copy of the main file alone, as the export takes it, holds every committed row.
  const std::string copy = dir.file("copy.db");
  fs::copy_file(path, copy);
  auto c = SQLCipherManager::open(copy, testing::fixedKey(1));
  EXPECT_EQ(count(*c), 50);
  c->closeDatabase();

  SQLCipherManager::resumeAllFromBackground();
  EXPECT_FALSE(m->isPaused());
  EXPECT_EQ(count(*m), 50);
  m->insert("t", {"id", "v"}, {99, "after"});
  EXPECT_EQ(count(*m), 51);
}

TEST_F(PauseResumeTest, PauseTwiceIsOnePauseAndResumeOfAnOpenManagerDoesNothing) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  m->resumeFromBackground();
  EXPECT_FALSE(m->isPaused());
  m->pauseForBackground();
  m->pauseForBackground();
  EXPECT_TRUE(m->isPaused());
  m->resumeFromBackground();
  EXPECT_TRUE(m->verifyConnection());
}

TEST_F(PauseResumeTest, ClosedWhilePausedStaysClosed) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  m->pauseForBackground();
  m->closeDatabase();
  m->resumeFromBackground();
  EXPECT_TRUE(m->isClosed());
  EXPECT_THROW(m->verifyConnection(), SQLCipherError);
}

TEST_F(PauseResumeTest, ResumeAfterRekeyUsesTheNewKey) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  m->createTable("t", {"id INTEGER PRIMARY KEY"});
  m->insert("t", {"id"}, {1});
  m->changeKey(testing::fixedKey(2));
  m->pauseForBackground();
  m->resumeFromBackground();
  ASSERT_FALSE(m->isPaused());
  EXPECT_EQ(count(*m), 1);
}

TEST_F(PauseResumeTest, ResumeAfterTheFileWasReplaced) {
  auto m = SQLCipherManager::open(path, testing::fixedKey(1));
  m->createTable("t", {"id INTEGER PRIMARY KEY"});
  m->pauseForBackground();

  // Same key: reopens.
  const std::string same = dir.file("same.db");
  {
    auto other = SQLCipherManager::open(same, testing::fixedKey(1));
    other->createTable("t", {"id INTEGER PRIMARY KEY"});
    other->insert("t", {"id"}, {7});
    other->closeDatabase();
  }
  fs::copy_file(same, path, fs::copy_options::overwrite_existing);
  m->resumeFromBackground();
  ASSERT_FALSE(m->isPaused());
  EXPECT_EQ(count(*m), 1);

  // Another key: the reopen fails and the manager stays paused.
  m->pauseForBackground();
  const std::string foreign = dir.file("foreign.db");
  {
    auto other = SQLCipherManager::open(foreign, testing::fixedKey(5));
    other->createTable("t", {"id INTEGER PRIMARY KEY"});
    other->closeDatabase();
  }
  fs::copy_file(foreign, path, fs::copy_options::overwrite_existing);
  m->resumeFromBackground();
  EXPECT_TRUE(m->isPaused());
  try {
    m->verifyConnection();
    FAIL();
  } catch (const SQLCipherError& e) {
    EXPECT_EQ(e.code(), Code::databaseNotOpen);
  }
}

}  // namespace
}  // namespace ob
