#include <gtest/gtest.h>

#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Records/SlotSyncState.h"
#include "OBStorage/Database/Records/UserPublicKey.h"
#include "RecordTestSupport.h"

namespace ob {
namespace {

using testing::at;
using testing::sqlErrorCode;
using Code = SQLCipherError::Code;
using RecordDatabaseTest = testing::RecordDatabaseTest;

// MARK: SlotSyncState

class SlotSyncStateTest : public testing::RecordDatabaseTest {
 protected:
  void SetUp() override { repo->ensureTableExists<SlotSyncState>(); }
  SlotSyncState state{SlotSyncState::singletonId, false, std::nullopt, at("2025-01-01T00:00:00Z"),
                      at("2025-01-02T00:00:00Z")};
};

TEST_F(SlotSyncStateTest, LastSyncTimeKeepsMillisecondsAndAbsenceLeavesTheColumnAlone) {
  auto synced = state.withSyncCompleted();
  EXPECT_FALSE(state.pulledTree);
  EXPECT_TRUE(synced.pulledTree);
  repo->createOrReplace(synced);
  auto back = repo->get<SlotSyncState>(SlotSyncState::singletonId);
  ASSERT_TRUE(back && back->lastSyncTime);
  EXPECT_EQ(*back->lastSyncTime, std::chrono::time_point_cast<std::chrono::milliseconds>(*synced.lastSyncTime));

  repo->update(state.withPulledTree(true));  // no last_sync_time in the map: kept
  EXPECT_TRUE(repo->get<SlotSyncState>(SlotSyncState::singletonId)->lastSyncTime);
  repo->createOrReplace(state);  // replaced row: cleared
  EXPECT_FALSE(repo->get<SlotSyncState>(SlotSyncState::singletonId)->lastSyncTime);
}

TEST_F(SlotSyncStateTest, JsonKeysFollowTheFieldOrder) {
  const nlohmann::ordered_json j = state.withSyncCompleted();
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "pulled_tree", "last_sync_time", "created_time", "last_updated_time"}));
}

TEST_F(SlotSyncStateTest, RowReading) {
  const DatabaseRow base{{"id", "sync_state"},
                         {"created_time", "2025-01-01T00:00:00Z"},
                         {"last_updated_time", "2025-01-01T00:00:00Z"}};
  auto with = [&](const char* k, DatabaseValue v) {
    DatabaseRow r = base;
    r[k] = std::move(v);
    return r;
  };
  EXPECT_TRUE(SlotSyncState::fromDatabaseRow(with("pulled_tree", 2)).pulledTree);
  EXPECT_FALSE(SlotSyncState::fromDatabaseRow(base).pulledTree);
  EXPECT_EQ(SlotSyncState::fromDatabaseRow(with("last_sync_time", "2025-01-01T00:00:01Z")).lastSyncTime,
            at("2025-01-01T00:00:01Z"));
  EXPECT_FALSE(SlotSyncState::fromDatabaseRow(with("last_sync_time", "yesterday")).lastSyncTime);

  auto codeOf = [](const DatabaseRow& r) {
    try {
      SlotSyncState::fromDatabaseRow(r);
    } catch (const RecordError& e) {
      EXPECT_EQ(e.domain(), "SlotSyncState");
      return e.code();
    }
    return 0;
  };
  DatabaseRow noId = base;
  noId.erase("id");
  EXPECT_EQ(codeOf(noId), -1);
  EXPECT_EQ(codeOf(with("created_time", "2025-01-01T00:00:00.500Z")), -2);
}

// MARK: UserPublicKey

TEST_F(RecordDatabaseTest, UserPublicKeyRoundTripAndIdentity) {
  repo->ensureTableExists<UserPublicKey>();
  UserPublicKey derived(std::nullopt, "u1", "PUB", "v2", at("2025-03-01T10:00:00Z"), at("2025-03-02T10:00:00Z"),
                        std::nullopt);
  EXPECT_EQ(derived.id, "u1-v2");
  UserPublicKey explicitId("given", "u1", "PUB", "v3", at("2025-03-01T10:00:00Z"), at("2025-03-02T10:00:00Z"), 42);
  EXPECT_EQ(explicitId.id, "given");
  repo->create(derived);
  repo->create(explicitId);
  EXPECT_EQ(repo->get<UserPublicKey>("u1-v2"), derived);
  EXPECT_EQ(repo->get<UserPublicKey>("given")->createdByAccountId, 42);
  // UNIQUE(user_id, version)
  EXPECT_EQ(sqlErrorCode([&] {
              repo->create(UserPublicKey("other", "u1", "X", "v2", derived.createdTime, derived.lastUpdatedTime, {}));
            }),
            Code::constraintViolation);
  DatabaseRow row = derived.toDatabaseValues();
  row.erase("created_by_account_id");
  row.erase("public_key");
  EXPECT_EQ(sqlErrorCode([&] { UserPublicKey::fromDatabaseRow(row); }), Code::invalidData);
  EXPECT_DOUBLE_EQ(derived.createdTimeInterval(), 1740823200.0);
}

// MARK: SlotConfig

TEST_F(RecordDatabaseTest, SlotConfigRoundTripLosesOnlyFractions) {
  repo->ensureTableExists<SlotConfig>();
  auto c = SlotConfig::create("s", "Work", "password", "nothing", 30, VaultSyncState::syncing);
  c.vaultMongoId = "mongo";
  repo->create(c);
  auto back = repo->get<SlotConfig>("s");
  ASSERT_TRUE(back);
  auto expected = c;
  expected.createdTime = wholeSeconds(c.createdTime);
  expected.lastUpdatedTime = wholeSeconds(c.lastUpdatedTime);
  EXPECT_EQ(*back, expected);
}

TEST(SlotConfigRecord, RowFallbacks) {
  const DatabaseRow base{{"id", "s"}, {"name", "N"}, {"created_time", "2025-01-31T09:15:00Z"}};
  auto c = SlotConfig::fromDatabaseRow(base);
  EXPECT_EQ(c.lastUpdatedTime, c.createdTime);
  EXPECT_EQ(c.unlockMethod, "password");
  EXPECT_EQ(c.behaviorOnUnlock, "ask_to_open");
  EXPECT_EQ(c.timeToUnlock, 10);
  EXPECT_EQ(c.syncState, VaultSyncState::offline);
  EXPECT_FALSE(c.mounted);
  EXPECT_FALSE(c.vaultMongoId);

  struct Case {
    const char* column;
    DatabaseValue value;
    std::function<bool(const SlotConfig&)> check;
  } cases[] = {
      {"last_updated_time", "", [](auto& r) { return r.lastUpdatedTime == r.createdTime; }},
      {"sync_state", 0, [](auto& r) { return r.syncState == VaultSyncState::offline; }},
      {"sync_state", "SYNCING", [](auto& r) { return r.syncState == VaultSyncState::syncing; }},
      {"sync_state", "paused", [](auto& r) { return r.syncState == VaultSyncState::offline; }},
      {"mounted", 1, [](auto& r) { return r.mounted; }},
      {"mounted", 0, [](auto& r) { return !r.mounted; }},
      {"behavior_on_unlock", "weird",
       [](auto& r) { return r.behaviorOnUnlock == "weird" && r.getBehaviorOnUnlock() == SlotUnlockBehavior::asktoOpen; }},
  };
  for (const auto& k : cases) {
    DatabaseRow row = base;
    row[k.column] = k.value;
    EXPECT_TRUE(k.check(SlotConfig::fromDatabaseRow(row))) << k.column;
  }
  for (const char* required : {"id", "name", "created_time"}) {
    DatabaseRow row = base;
    row.erase(required);
    EXPECT_EQ(sqlErrorCode([&] { SlotConfig::fromDatabaseRow(row); }), Code::invalidData) << required;
  }
  DatabaseRow unparsable = base;
  unparsable["created_time"] = "2025-01-31";
  EXPECT_EQ(sqlErrorCode([&] { SlotConfig::fromDatabaseRow(unparsable); }), Code::invalidData);
}

TEST(SlotConfigRecord, CopiesAndSettings) {
  auto c = SlotConfig::create("s", "N", "password", "ask_to_open", 10, VaultSyncState::ok);
  c.lastUpdatedTime = at("2020-01-01T00:00:00Z");
  c.vaultMongoId = "m";
  auto u = c.updated();
  EXPECT_GT(u.lastUpdatedTime, c.lastUpdatedTime);
  EXPECT_EQ(u.vaultMongoId, "m");
  SlotConfig::Changes clear, set;
  clear.vaultMongoId = std::optional<std::string>("");
  set.vaultMongoId = std::optional<std::string>("n");
  EXPECT_FALSE(c.updated(clear).vaultMongoId);
  EXPECT_EQ(c.updated(set).vaultMongoId, "n");

  auto before = c.lastUpdatedTime;
  c.updateSettings(std::nullopt, SlotUnlockBehavior::openImmediately, 5, VaultSyncState::offline);
  c.setBehaviorOnUnlock(SlotUnlockBehavior::nothing);
  EXPECT_EQ(c.lastUpdatedTime, before);
  EXPECT_EQ(c.behaviorOnUnlock, "nothing");
  EXPECT_EQ(c.timeToUnlock, 5);
  EXPECT_FALSE(c.isSyncEnabled());
  for (auto s : {VaultSyncState::ok, VaultSyncState::syncing, VaultSyncState::outOfQuota}) {
    c.syncState = s;
    EXPECT_TRUE(c.isSyncEnabled());
  }
}

// MARK: SlotKeyMaterial

TEST_F(RecordDatabaseTest, SlotKeyMaterialIsStrict) {
  repo->ensureTableExists<SlotKeyMaterial>();
  const Bytes key{1, 2, 3}, pub{4, 5}, priv{6};
  auto m = SlotKeyMaterial::create("slot", "v1", key, pub, priv);
  EXPECT_NE(m.id, SlotKeyMaterial::create("slot", "v2", key, pub, priv).id);
  repo->create(m);
  auto back = repo->get<SlotKeyMaterial>(m.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->createdTime, wholeSeconds(m.createdTime));
  EXPECT_EQ(toBytes(*back->getKeyMaterial()), key);
  EXPECT_EQ(base64Decode(back->signingPublicKey), pub);

  // UNIQUE(slot_id, key_version): a plain insert fails, insert-or-replace replaces.
  auto twin = SlotKeyMaterial::create("slot", "v1", key, pub, priv);
  EXPECT_EQ(sqlErrorCode([&] { repo->create(twin); }), Code::constraintViolation);
  repo->createOrReplace(twin);
  EXPECT_EQ(repo->getAll<SlotKeyMaterial>().size(), 1u);

  const DatabaseRow full = m.toDatabaseValues();
  for (const auto& [column, value] : full) {
    DatabaseRow row = full;
    row.erase(column);
    EXPECT_EQ(sqlErrorCode([&] { SlotKeyMaterial::fromDatabaseRow(row); }), Code::invalidData) << column;
  }
  m.keyMaterial = "";
  EXPECT_EQ(m.getKeyMaterial(), SecureBytes{});
  m.keyMaterial = "AQID\n";
  EXPECT_FALSE(m.getKeyMaterial());
}

}  // namespace
}  // namespace ob
