#include <gtest/gtest.h>

#include <filesystem>

#include "DatabaseTestSupport.h"
#include "OBCore/RemoteConfig/RemoteConfigBackendService.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

// Tests set the process-wide switch itself; it is read on every request.
class ConnectionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { OBConnectionConfig::enableCachedConnection = true; }
  void TearDown() override { OBConnectionConfig::enableCachedConnection = false; }
  testing::TempFolder dir;
  SQLCipherConnectionCache cache;
};

TEST_F(ConnectionCacheTest, ReuseOffOpensAFreshConnectionEveryTime) {
  OBConnectionConfig::enableCachedConnection = false;
  auto a = cache.getOrCreateRepository(dir.file("x.db"), testing::fixedKey(1));
  auto b = cache.getOrCreateRepository(dir.file("x.db"), testing::fixedKey(1));
  EXPECT_NE(a, b);
  a->executeSQL("CREATE TABLE t (id TEXT)");
  EXPECT_TRUE(b->executeRawSQL("SELECT * FROM t").empty());
  cache.evictAll();
  EXPECT_FALSE(a->isClosed());
  EXPECT_EQ(cache.cachedCount(), 0u);
}

TEST_F(ConnectionCacheTest, ReuseOnSharesByNormalisedPathAndReopensOnKeyChange) {
  const std::string real = dir.file("x.db");
  auto a = cache.getOrCreateRepository(real, testing::fixedKey(1));
  fs::create_symlink(real, dir.file("link.db"));
  EXPECT_EQ(cache.getOrCreateRepository(dir.file("link.db"), testing::fixedKey(1)), a);
  EXPECT_EQ(cache.getOrCreateRepository(dir.path().string() + "/./sub/../x.db", testing::fixedKey(1)), a);

  // After a rekey the entry follows the new key; the old key no longer reaches it.
  a->changeKey(testing::fixedKey(2));
  EXPECT_EQ(cache.getOrCreateRepository(real, testing::fixedKey(2)), a);
  try {
    cache.getOrCreateRepository(real, testing::fixedKey(1));
    FAIL() << "the retired key opened the file";
  } catch (const SQLCipherError& e) {
    EXPECT_EQ(e.code(), SQLCipherError::Code::keyChanged);
  }
  // A failed open leaves no entry, and the repository it replaced stays usable by its holder.
  EXPECT_EQ(cache.cachedCount(), 0u);
  EXPECT_FALSE(a->isClosed());
  EXPECT_TRUE(a->executeRawSQL("SELECT 1 AS one").size() == 1);
  auto c = cache.getOrCreateRepository(real, testing::fixedKey(2));
  EXPECT_NE(c, a);
  EXPECT_FALSE(c->isClosed());
}

TEST_F(ConnectionCacheTest, EvictionLeavesHoldersConnectedAndAClosedEntryIsReopened) {
  const std::string path = dir.file("held.db");
  auto held = cache.getOrCreateRepository(path, testing::fixedKey(1));
  held->executeSQL("CREATE TABLE t (id TEXT)");
  std::weak_ptr<LiveSQLCipherRepository> watch = held;
  cache.evict(path);
  EXPECT_FALSE(held->isClosed());  // another component still uses it
  held->executeSQL("INSERT INTO t VALUES ('a')", Bindings{});
  held.reset();
  EXPECT_TRUE(watch.expired());  // closed when its last user let go

  // One holder closing the shared repository does not hand a closed one to the next.
  auto first = cache.getOrCreateRepository(path, testing::fixedKey(1));
  first->close();
  auto next = cache.getOrCreateRepository(path, testing::fixedKey(1));
  EXPECT_NE(next, first);
  EXPECT_EQ(next->executeRawSQL("SELECT id FROM t").size(), 1u);
}

TEST_F(ConnectionCacheTest, EvictionsBySlotAndByDirectory) {
  const std::string vault = (dir.path() / "vault").string();
  const std::string sibling = (dir.path() / "vault-other").string();
  const std::string slot = vault + "/slot1";
  fs::create_directories(slot);
  fs::create_directories(sibling);
  auto data = cache.getSlotDataRepository(slot, testing::fixedKey(1));
  auto info = cache.getSlotInfoRepository(slot, testing::fixedKey(1));
  auto index = cache.getSlotIndexRepository(slot, testing::fixedKey(1));
  auto other = cache.getSlotDataRepository(sibling, testing::fixedKey(1));

  std::weak_ptr<LiveSQLCipherRepository> dataWatch = data, infoWatch = info, indexWatch = index,
                                         otherWatch = other;
  data.reset();
  info.reset();
  index.reset();
  other.reset();

  cache.evictSlot(slot);
  EXPECT_TRUE(dataWatch.expired());
  EXPECT_TRUE(infoWatch.expired());
  EXPECT_FALSE(indexWatch.expired());

  cache.evictAllUnder(vault);
  EXPECT_TRUE(indexWatch.expired());
  EXPECT_FALSE(otherWatch.expired());
  EXPECT_EQ(cache.cachedCount(), 1u);

  cache.evict(dir.file("never-cached.db"));
  cache.evictAll();
  EXPECT_TRUE(otherWatch.expired());
  EXPECT_EQ(cache.cachedCount(), 0u);
}

TEST(ConnectionCacheShared, ReuseIsOffUntilSwitchedOn) {
  testing::TempFolder dir;
  auto& shared = SQLCipherConnectionCache::shared();
  auto a = shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1));
  EXPECT_NE(a, shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1)));
  OBConnectionConfig::enableCachedConnection = true;
  auto b = shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1));
  EXPECT_EQ(b, shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1)));
  shared.evictAll();
  OBConnectionConfig::enableCachedConnection = false;
}

}  // namespace
}  // namespace ob
