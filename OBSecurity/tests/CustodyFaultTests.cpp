// Key custody under store faults: a seed is created only on a positive "not found", never
// replaces one that could not be read, and deleted secrets stay deleted.
#include <gtest/gtest.h>

#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/FaultySecretStore.h"
#include "OBSecurity/tests/SecurityTestSupport.h"

using namespace ob;
using namespace ob::security;
using namespace ob::security::test;
namespace SecretStatus = platform::SecretStatus;

namespace {

const Bytes kSalt(16, 0x5a);
const Bytes kVaultSeed(64, 0x11), kOtherSeed(64, 0x22), kUserSeed(64, 0x33);

class CustodyTest : public SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    SecurityEnvironmentTest::SetUp();
    current = std::make_shared<FaultySecretStore>(store);
    old = std::make_shared<FaultySecretStore>(legacy);
    SecurityEnvironment::setStores(current, old);
  }
  OBSecurity& sec() { return OBSecurity::shared(); }
  platform::SecretQuery q(const std::string& account) { return {"com.ombrix", account, std::nullopt}; }
  std::string vaultKey() { return sec().vaultSeedItemKey("u", "w", "V"); }
  std::optional<Bytes> stored(platform::SecretStore& s, const std::string& account) {
    auto item = s.read(q(account));
    if (!item) return std::nullopt;
    return Bytes(item->data.begin(), item->data.end());
  }
  std::shared_ptr<FaultySecretStore> current, old;
};

// Each way a vault seed is fetched or made before a recovery key is built.
struct SeedUser {
  const char* name;
  std::function<bool(OBSecurity&)> run;  // true when it produced something
};
const SeedUser kSeedUsers[] = {
    {"recovery v1", [](OBSecurity& s) { return s.generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt).has_value(); }},
    {"recovery v2",
     [](OBSecurity& s) { return s.generateRecoveryKeyAndStoreDataV2("u", "w", "V", "pw", kSalt, "slot").has_value(); }},
};

TEST_F(CustodyTest, AFailedReadNeverReplacesTheVaultSeed) {
  for (const auto& user : kSeedUsers) {
    store->replace(q(vaultKey()), kVaultSeed, {"x", std::nullopt});
    store->replace(q(sec().userSeedItemKey("u")), kUserSeed, {"x", std::nullopt});
    // A cancelled unlock prompt, then a locked store: each read fails once.
    for (auto status : {SecretStatus::interactionNotAllowed, SecretStatus::authFailed}) {
      current->beforeRead = FaultySecretStore::failing(status);
      EXPECT_FALSE(user.run(sec())) << user.name;
      current->beforeRead = nullptr;
      EXPECT_EQ(stored(*store, vaultKey()), kVaultSeed) << user.name;
    }
    EXPECT_TRUE(user.run(sec())) << user.name;  // the next accepted prompt uses the same seed
    EXPECT_EQ(stored(*store, vaultKey()), kVaultSeed) << user.name;
  }
}

TEST_F(CustodyTest, ALegacyStoreThatCannotAnswerIsNoNotFound) {
  legacy->add(q(vaultKey()), kVaultSeed, {"x", std::nullopt});
  old->beforeRead = FaultySecretStore::failing(SecretStatus::notAvailable);
  EXPECT_FALSE(sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt));
  EXPECT_EQ(store->count(), 0u);  // nothing written
  old->beforeRead = nullptr;
  const auto key = sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt);
  ASSERT_TRUE(key);
  EXPECT_EQ(stored(*store, vaultKey()), kVaultSeed);  // migrated, not replaced
}

TEST_F(CustodyTest, ASeedCreatedMeanwhileIsReadBackAndUsed) {
  // The other program creates the seed between our "not found" and our add.
  current->beforeAdd = [&](const platform::SecretQuery& k) {
    if (!store->read(k)) store->add(k, kOtherSeed, {"x", std::nullopt});
  };
  const auto mine = sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt);
  ASSERT_TRUE(mine);
  EXPECT_EQ(stored(*store, vaultKey()), kOtherSeed);
  EXPECT_EQ(store->count(), 1u);
  current->beforeAdd = nullptr;
  EXPECT_EQ(sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt), mine);

  current->beforeAdd = [&](const platform::SecretQuery& k) {
    if (!store->read(k)) store->add(k, kUserSeed, {"x", std::nullopt});
  };
  const auto userSeed = sec().generateUserSeedAndStore("fresh");
  ASSERT_TRUE(userSeed);
  EXPECT_EQ(Bytes(userSeed->begin(), userSeed->end()), kUserSeed);
}

TEST_F(CustodyTest, TheUserSeedIsNeverReplacedByGenerating) {
  const auto first = sec().generateUserSeedAndStore("u");
  ASSERT_TRUE(first && first->size() == 64);
  EXPECT_EQ(sec().generateUserSeedAndStore("u"), first);
  current->beforeRead = FaultySecretStore::failing(SecretStatus::interactionNotAllowed);
  EXPECT_FALSE(sec().generateUserSeedAndStore("u"));
  current->beforeRead = nullptr;
  EXPECT_EQ(sec().getUserSeed("u"), first);
  EXPECT_TRUE(sec().updateUserSeed("u", kUserSeed));  // replacing stays possible, on purpose
  EXPECT_EQ(sec().getUserSeed("u"), toSecureBytes(kUserSeed));
}

TEST_F(CustodyTest, VersionOneRecoveryKeyNeedsAVaultSeed) {
  store->failWrites(SecretStatus::notAvailable);  // no seed, and none can be made
  EXPECT_FALSE(sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt));
  store->failWrites(0);
  current->beforeRead = FaultySecretStore::failing(SecretStatus::notAvailable);
  EXPECT_FALSE(sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", kSalt));
}

TEST_F(CustodyTest, DeletedSecretsNeverComeBackFromTheLegacyCopy) {
  auto kc = OBKeychain::shared();
  // Present in both stores: one delete removes both.
  legacy->add(q("both"), view("legacy"), {"x", std::nullopt});
  store->add(q("both"), view("current"), {"x", std::nullopt});
  kc->remove("both");
  EXPECT_FALSE(kc->readData("both"));
  EXPECT_FALSE(stored(*legacy, "both"));

  // A migration whose legacy delete failed is retried at the next access.
  legacy->add(q("m"), view("v1"), {"x", std::nullopt});
  old->beforeRemove = FaultySecretStore::failing(SecretStatus::interactionNotAllowed);
  EXPECT_TRUE(kc->readData("m"));
  EXPECT_TRUE(stored(*legacy, "m"));
  old->beforeRemove = nullptr;
  EXPECT_TRUE(kc->readData("m"));
  EXPECT_FALSE(stored(*legacy, "m"));

  // A replaced value whose old legacy copy could not go: the retry runs on the write.
  legacy->add(q("r"), view("old"), {"x", std::nullopt});
  old->beforeRemove = FaultySecretStore::failing(SecretStatus::interactionNotAllowed);
  kc->write(view("new"), "r", OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  old->beforeRemove = nullptr;
  kc->write(view("newer"), "r", OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  EXPECT_FALSE(stored(*legacy, "r"));

  // A delete that cannot reach the legacy copy says so instead of reporting success.
  legacy->add(q("d"), view("old"), {"x", std::nullopt});
  store->add(q("d"), view("cur"), {"x", std::nullopt});
  old->beforeRemove = FaultySecretStore::failing(SecretStatus::interactionNotAllowed);
  EXPECT_THROW(kc->remove("d"), OBKeychainError);
  old->beforeRemove = nullptr;
  kc->remove("d");
  EXPECT_FALSE(kc->readData("d"));
}

}  // namespace
