#include <gtest/gtest.h>

#include <filesystem>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

class ConnectionCacheTest : public ::testing::Test {
 protected:
  testing::TempFolder dir;
  bool reuse = true;
  SQLCipherConnectionCache cache{[this] { return reuse; }};
};

TEST_F(ConnectionCacheTest, ReuseOffOpensAFreshConnectionEveryTime) {
  reuse = false;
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

  a->changeKey(testing::fixedKey(2));
  auto b = cache.getOrCreateRepository(real, testing::fixedKey(2));
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->isClosed());

  // A failed open after a key change leaves no entry; the right key then opens afresh.
  EXPECT_THROW(cache.getOrCreateRepository(real, testing::fixedKey(3)), SQLCipherError);
  EXPECT_TRUE(b->isClosed());
  EXPECT_EQ(cache.cachedCount(), 0u);
  auto c = cache.getOrCreateRepository(real, testing::fixedKey(2));
  EXPECT_FALSE(c->isClosed());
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

  cache.evictSlot(slot);
  EXPECT_TRUE(data->isClosed());
  EXPECT_TRUE(info->isClosed());
  EXPECT_FALSE(index->isClosed());

  cache.evictAllUnder(vault);
  EXPECT_TRUE(index->isClosed());
  EXPECT_FALSE(other->isClosed());
  EXPECT_EQ(cache.cachedCount(), 1u);

  cache.evict(dir.file("never-cached.db"));
  cache.evictAll();
  EXPECT_TRUE(other->isClosed());
  EXPECT_EQ(cache.cachedCount(), 0u);
}

TEST(ConnectionCacheShared, ReuseIsOffUntilSwitchedOn) {
  testing::TempFolder dir;
  auto& shared = SQLCipherConnectionCache::shared();
  auto a = shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1));
  EXPECT_NE(a, shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1)));
  SQLCipherConnectionCache::setSharedReuseSwitch([] { return true; });
  auto b = shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1));
  EXPECT_EQ(b, shared.getOrCreateRepository(dir.file("s.db"), testing::fixedKey(1)));
  shared.evictAll();
  SQLCipherConnectionCache::setSharedReuseSwitch(nullptr);
}

}  // namespace
}  // namespace ob
