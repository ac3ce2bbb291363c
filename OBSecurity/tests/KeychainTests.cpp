#include <gtest/gtest.h>

#include "OBSecurity/Keychain/OBKeychain.h"
#include "OBSecurity/Keychain/OBKeychainAccessGroupManager.h"
#include "OBSecurity/Keychain/VaultKeyManager.h"
#include "OBSecurity/tests/SecurityTestSupport.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

using namespace ob;
using namespace ob::security;
using namespace ob::security::test;
namespace SecretStatus = platform::SecretStatus;

namespace {

constexpr auto kWhenUnlockedTDO = OBKeychainAccessibility::whenUnlockedThisDeviceOnly;

class KeychainTest : public SecurityEnvironmentTest {
 protected:
  std::string str(const std::optional<SecureBytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }
  platform::SecretQuery q(const std::string& account) { return {"com.ombrix", account, std::nullopt}; }
};

TEST_F(KeychainTest, LegacyItemIsMigratedOnReadAndOnlyOnceStored) {
  auto kc = OBKeychain::shared();
  legacy->add(q("k"), view("old"), {"kSecAttrAccessibleAlways", std::nullopt});

  EXPECT_EQ(str(kc->readData("k")), "old");
  auto moved = store->read(q("k"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->attributes.accessibility, platformValue(kWhenUnlockedTDO));
  EXPECT_FALSE(legacy->read(q("k")));

  // A failed migration copy keeps the legacy value and still answers.
  legacy->add(q("m"), view("keep"), {"x", std::nullopt});
  store->failWrites(SecretStatus::interactionNotAllowed);
  EXPECT_EQ(str(kc->readData("m")), "keep");
  store->failWrites(0);
  EXPECT_TRUE(legacy->read(q("m")));
  EXPECT_TRUE(kc->exists("m"));  // exists() migrates too
  EXPECT_FALSE(legacy->read(q("m")));
}

TEST_F(KeychainTest, ReadWithContextNeverMigrates) {
  auto kc = OBKeychain::shared();
  legacy->add(q("k"), view("v"), {"x", std::nullopt});
  OBKeychainAuthenticationContext ctx;
  EXPECT_EQ(str(kc->readData("k", &ctx)), "v");
  EXPECT_TRUE(legacy->read(q("k")));
  EXPECT_FALSE(store->read(q("k")));
}

TEST_F(KeychainTest, DeleteTakesTheItemFromBothStores) {
  auto kc = OBKeychain::shared();
  legacy->add(q("k"), view("legacy"), {"x", std::nullopt});
  store->add(q("k"), view("current"), {"x", std::nullopt});
  EXPECT_EQ(str(kc->readData("k")), "current");
  kc->remove("k");  // the legacy copy goes too: it would otherwise come back on the next read
  EXPECT_FALSE(legacy->read(q("k")));
  EXPECT_FALSE(kc->readData("k"));
  EXPECT_NO_THROW(kc->remove("k"));  // missing: no error
  EXPECT_NO_THROW(kc->updateAccessibility("k", kWhenUnlockedTDO));
}

TEST_F(KeychainTest, ReplacingWriteKeepsOldValueWhenTheNewOneCannotBeStored) {
  auto kc = OBKeychain::shared();
  kc->write(view("v1"), "k", OBKeychainAccessibility::whenUnlocked);
  kc->write(view("v2"), "k", OBKeychainAccessibility::afterFirstUnlock);
  EXPECT_EQ(store->count(), 1u);
  EXPECT_EQ(store->read(q("k"))->attributes.accessibility, "kSecAttrAccessibleAfterFirstUnlock");

  store->failWrites(-25308);
  try {
    kc->write(view("v3"), "k", kWhenUnlockedTDO);
    FAIL() << "write must throw";
  } catch (const OBKeychainError& e) {
    EXPECT_EQ(e.code(), OBKeychainError::Code::writeError);
    EXPECT_EQ(e.localizedDescription(), "Failed to write to keychain: -25308");
  }
  store->failWrites(0);
  EXPECT_EQ(str(kc->readData("k")), "v2");
}

TEST_F(KeychainTest, WriteWithAccessControlKeepsExistingControlAndClearAll) {
  auto kc = OBKeychain::shared();
  const OBKeychainAccessControl bio{OBKeychainAccessibility::whenPasscodeSetThisDeviceOnly, 8};
  kc->write(view("a"), "k", bio);
  kc->write(view("b"), "k", OBKeychainAccessControl{OBKeychainAccessibility::afterFirstUnlock, 0});
  auto item = store->read(q("k"));
  EXPECT_EQ(std::string(item->data.begin(), item->data.end()), "b");
  EXPECT_EQ(item->attributes.accessControl, bio.text());

  legacy->add(q("old"), view("x"), {"x", std::nullopt});
  store->failRemovals(-34);
  EXPECT_THROW(kc->clearAll(), OBKeychainError);
  EXPECT_FALSE(legacy->read(q("old")));  // the legacy sweep ran before the error
  store->failRemovals(0);
  kc->clearAll();
  EXPECT_EQ(store->count(), 0u);
}

TEST_F(KeychainTest, TokensRandomDataAndReadFailures) {
  auto kc = OBKeychain::shared();
  const auto token = kc->generateAndStoreSecureToken("t", 16, kWhenUnlockedTDO);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(kc->readString("t"), token);
  try {
    kc->generateAndStoreSecureToken("z", 0, kWhenUnlockedTDO);
    FAIL();
  } catch (const OBKeychainError& e) {
    EXPECT_EQ(e.code(), OBKeychainError::Code::secureDataGenerationFailed);
  }
  EXPECT_FALSE(kc->exists("z"));
  kc->writeSecureData("s", 32, kWhenUnlockedTDO);
  EXPECT_EQ(kc->readData("s")->size(), 32u);

  store->failReads(-25293);
  EXPECT_THROW(kc->readData("s"), OBKeychainError);
  EXPECT_FALSE(kc->exists("s"));  // errors count as absent
}

TEST_F(KeychainTest, VaultKeyItemsNeedTheApplicationGroup) {
  EXPECT_EQ(OBKeychain::vaultKeyItemName("u1", "w1", "My.Vault"), "vault.key.u1.w1.My.Vault");
  EXPECT_EQ(OBKeychain::vaultKey("u1", "w1", "My.Vault"), "u1.w1.My.Vault.vaultKey");
  try {
    OBKeychain::shared()->storeVaultKey(view("k"), "u", "w", "v");
    FAIL();
  } catch (const OBKeychainError& e) {
    EXPECT_EQ(e.localizedDescription(), "Keychain access group is not configured");
  }
  EXPECT_EQ(store->count(), 0u);
  auto other = OBKeychain::create("com.ombrix.vault", "group.other");
  try {
    other->retrieveVaultKey("u", "w", "v");
    FAIL();
  } catch (const OBKeychainError& e) {
    EXPECT_EQ(e.localizedDescription(), "Access group mismatch. Expected: group.com.ombrix, Actual: group.other");
  }
  auto kc = OBKeychainAccessGroupManager::createKeychain(OBKeychainAccessGroupManager::AccessGroupType::vaultKeys);
  EXPECT_EQ(kc->serviceName(), "com.ombrix.vault");
  kc->storeVaultKey(view("key"), "u", "w", "v");
  EXPECT_TRUE(store->read({"com.ombrix.vault", "vault.key.u.w.v", "group.com.ombrix"}));
  kc->deleteVaultKeys("u", "w", "v", std::string("slot-a"));
  EXPECT_FALSE(kc->retrieveVaultKey("u", "w", "v"));
  EXPECT_NO_THROW(kc->deleteVaultKeys("u", "w", "v"));
}

TEST_F(KeychainTest, BiometryBoundVaultKeyIsRefused) {
  // The Secret Service has no user-presence check: nothing is stored under a promise it
  // cannot keep.
  auto kc = OBKeychainAccessGroupManager::createKeychain(OBKeychainAccessGroupManager::AccessGroupType::vaultKeys);
  try {
    kc->storeVaultKeyWithBiometrics(view("key"), "u", "w", "v");
    FAIL();
  } catch (const OBKeychainError& e) {
    EXPECT_EQ(e.code(), OBKeychainError::Code::invalidData);
    EXPECT_NE(e.localizedDescription().find("Biometric protection is not available"), std::string::npos);
  }
  EXPECT_EQ(store->count(), 0u);
  EXPECT_FALSE(kc->retrieveVaultKeyWithBiometrics("u", "w", "v", nullptr));
}

TEST_F(KeychainTest, AccessGroupManagerNamesAndValidation) {
  using M = OBKeychainAccessGroupManager;
  EXPECT_EQ(M::createKeychain(M::AccessGroupType::userCredentials)->serviceName(), "com.ombrix.auth");
  EXPECT_FALSE(M::createCustomKeychain("svc", false)->accessGroup());
  EXPECT_EQ(M::generateUserCredentialKey("u7", "refresh"), "auth.refresh.u7");
  EXPECT_EQ(M::generateVaultKey("u", "w", "v"), OBKeychain::vaultKeyItemName("u", "w", "v"));
  EXPECT_NO_THROW(M::validateAppGroupConfiguration());
  appGroup = "";
  EXPECT_EQ(M::createKeychain(M::AccessGroupType::vaultKeys)->accessGroup(), std::optional<std::string>(""));
  try { M::validateAppGroupConfiguration(); FAIL(); } catch (const OBKeychainAccessGroupError& e) {
    EXPECT_EQ(e.localizedDescription(), "App group identifier is not configured");
  }
  appGroup = "TEAM.group.x";
  try { M::validateAppGroupConfiguration(); FAIL(); } catch (const OBKeychainAccessGroupError& e) {
    EXPECT_EQ(e.localizedDescription(), "Invalid app group format: TEAM.group.x");
  }
}

TEST_F(KeychainTest, VaultKeyManagerCachesAndClearsExactlyOneVaultName) {
  VaultKeyManager m(OBKeychainAccessGroupManager::createKeychain(OBKeychainAccessGroupManager::AccessGroupType::vaultKeys));
  m.storeVaultKey(view("k-fin"), "u", "w", "Finance");
  m.storeVaultKey(view("k-fin2"), "u", "w", "Finance2");
  m.storeVaultKey(view("k-a"), "u", "w", "a");
  // the keychain holds them too; remove the items so only the cache can answer
  store->remove({"com.ombrix.vault", std::nullopt, std::nullopt});
  m.clearCache("Finance");
  EXPECT_FALSE(m.retrieveVaultKey("u", "w", "Finance", true));
  EXPECT_TRUE(m.retrieveVaultKey("u", "w", "Finance2", true));   // not a substring match
  EXPECT_TRUE(m.retrieveVaultKey("u", "w", "a", true));
  m.clearCache("vault");                                          // matches no vault name
  EXPECT_TRUE(m.retrieveVaultKey("u", "w", "a", true));
  EXPECT_FALSE(m.retrieveVaultKey("u", "w", "a", false));         // flag cleared: keychain only
  m.clearCache();
  EXPECT_FALSE(m.retrieveVaultKey("u", "w", "a", true));

  store->failWrites(-25291);
  EXPECT_THROW(m.storeVaultKey(view("x"), "u", "w", "b"), OBKeychainError);
  store->failWrites(0);
  EXPECT_FALSE(m.retrieveVaultKey("u", "w", "b", true));  // the cache was not touched
}

// The same keychain behaviour on the real Secret Service, with its legacy schema.
TEST(SecretServiceKeychain, WriteReadMigrateDelete) {
  auto current = std::make_shared<platform::LibsecretSecretStore>();
  auto legacy = std::make_shared<platform::LibsecretSecretStore>(platform::LibsecretSecretStore::kLegacySchema);
  ASSERT_TRUE(current->isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  OBKeychain kc("com.ombrix.test.keychain", std::nullopt, current, legacy);
  kc.clearAll();
  kc.write(view("v1"), "k", kWhenUnlockedTDO);
  kc.write(view("v2"), "k", OBKeychainAccessibility::afterFirstUnlock);
  EXPECT_EQ(kc.readString("k"), std::optional<std::string>("v2"));
  legacy->add({"com.ombrix.test.keychain", "old", std::nullopt}, view("legacy"), {"x", std::nullopt});
  EXPECT_EQ(kc.readString("old"), std::optional<std::string>("legacy"));
  EXPECT_FALSE(legacy->read({"com.ombrix.test.keychain", "old", std::nullopt}));
  EXPECT_EQ(current->read({"com.ombrix.test.keychain", "old", std::nullopt})->attributes.accessibility,
            platformValue(kWhenUnlockedTDO));
  kc.remove("k");
  EXPECT_FALSE(kc.readData("k"));
  kc.clearAll();
  EXPECT_FALSE(kc.exists("old"));
}

}  // namespace
