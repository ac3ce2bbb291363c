// The per-vault key database on real SQLCipher files in a temporary OMBRIX_HOME.
#include <gtest/gtest.h>

#include <set>

#include "OBVault/tests/VaultTestSupport.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::vault::test {
namespace {

class KeyDatabaseTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    std::filesystem::create_directories(vault()->getVaultDirectory("KV"));
    db = KeyOmbrixDatabaseService::open("KV");
  }
  void TearDown() override {
    db.reset();
    VaultTest::TearDown();
  }
  KeySlotConfig row(const std::string& slot) {
    return KeySlotConfig("mine", currentTime(), currentTime(), slot, "c2FsdA==", "AES-256-GCM", "ZGVr", "Y3Q=");
  }
  std::shared_ptr<KeyOmbrixDatabaseService> db;
};

TEST_F(KeyDatabaseTest, StoreRewritesEveryRowWithFreshIdsAndTheFixedInstant) {
  db->saveSlotConfigWithDummies(row("a"));
  auto first = db->getAllSlotConfigs();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].id, "mine");
  EXPECT_EQ(first[0].createdTime, KeySlotConfig::storedTimestamp());
  for (auto s : {"b", "c", "d"}) db->saveSlotConfigWithDummies(row(s));
  auto all = db->getAllSlotConfigs();
  ASSERT_EQ(all.size(), 4u);
  std::set<std::string> slots;
  for (const auto& r : all) {
    slots.insert(r.slot);
    EXPECT_NE(r.id, first[0].id);
  }
  EXPECT_EQ(slots, (std::set<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(db->getSlotConfigBySlot("c")->slot, "c");
  EXPECT_FALSE(db->getSlotConfigBySlot("c' OR '1'='1"));
}

TEST_F(KeyDatabaseTest, AStoreFailingMidwayLeavesEveryRow) {
  for (auto s : {"a", "b", "c"}) db->saveSlotConfigWithDummies(row(s));
  int inserted = 0;
  hooks::setCheckpointHandler([&](std::string_view step) {
    if (step == "keydb.store.inserted" && ++inserted == 2) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(db->saveSlotConfigWithDummies(row("d")), std::runtime_error);
  hooks::setCheckpointHandler(nullptr);
  auto after = KeyOmbrixDatabaseService::open("KV")->getAllSlotConfigs();
  ASSERT_EQ(after.size(), 3u);
  std::set<std::string> slots;
  for (const auto& r : after) slots.insert(r.slot);
  EXPECT_EQ(slots, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(KeyDatabaseTest, DummiesHaveTheShapeOfRealRows) {
  auto d = db->buildDummySlots(1, "c2FsdA==");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].slot.size(), 684u);
  EXPECT_EQ(d[0].encryptedDekByVault.size(), 80u);
  EXPECT_EQ(d[0].encapCipherTextByVault.size(), 1452u);
  EXPECT_EQ(d[0].salt, "c2FsdA==");
  ASSERT_TRUE(d[0].vaultRecoveryKeyEncrypted);
  EXPECT_EQ(d[0].vaultRecoveryKeyEncrypted->size(), 832u);
  EXPECT_EQ(std::count(d[0].vaultRecoveryKeyEncrypted->begin(), d[0].vaultRecoveryKeyEncrypted->end(), '\n'), 18);
}

TEST_F(KeyDatabaseTest, SelfHealMovesTheSlotToTheNewKeyOrLeavesItWhole) {
  Bytes oldKey(32, 1), newKey(32, 2);
  auto sealed = AESCBindgen::encrypt(view("slot record"), oldKey);
  db->saveSlotConfigWithDummies(row(base64Encode(sealed)));
  EXPECT_ANY_THROW(db->reencryptAndPersistSlotData(sealed, Bytes(32, 9), newKey));
  EXPECT_EQ(db->getAllSlotConfigs()[0].slot, base64Encode(sealed));
  auto healed = db->reencryptAndPersistSlotData(sealed, oldKey, newKey);
  auto rowsAfter = db->getAllSlotConfigs();
  ASSERT_EQ(rowsAfter.size(), 1u);
  EXPECT_EQ(rowsAfter[0].slot, base64Encode(healed));
  EXPECT_EQ(AESCBindgen::decrypt(healed, newKey), toSecureBytes(view("slot record")));
  EXPECT_THROW(db->reencryptAndPersistSlotData(Bytes{1, 2}, oldKey, newKey), DatabaseError);
}

TEST_F(KeyDatabaseTest, ClosedServicesFailAndTheCacheReopensThem) {
  db->closeDatabase();
  db->closeDatabase();
  EXPECT_THROW(db->getAllSlotConfigs(), DatabaseError);
  auto& cache = KeyOmbrixDBCache::shared();
  auto a = cache.get("KV");
  a->closeDatabase();
  auto b = cache.get("KV");
  EXPECT_NO_THROW(b->getAllSlotConfigs());
  cache.evict("nothing");
  cache.evictAll();
  EXPECT_FALSE(b->repository());
  // A blank workspace id is no workspace id.
  EXPECT_EQ(KeyOmbrixDatabaseService::databasePath("KV", std::string("  ")), KeyOmbrixDatabaseService::databasePath("KV"));
}

TEST_F(KeyDatabaseTest, NoUserKeyOpensNothing) {
  install(std::make_shared<FixedSession>(User{"nobody"}, workspaceId, workspace.string()));
  EXPECT_THROW(KeyOmbrixDatabaseService::open("KV2"), DatabaseError);
}

}  // namespace
}  // namespace ob::vault::test
