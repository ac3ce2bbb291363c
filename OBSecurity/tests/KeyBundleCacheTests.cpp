#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>

#include "OBSecurity/Enclave/FPKeychainCache.h"
#include "OBSecurity/tests/FaultySecretStore.h"
#include "OBSecurity/tests/SecurityTestSupport.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Secrets/SoftwareEnclaveKey.h"
#include "tests/support/DeviceKeyLock.h"

using namespace ob;
using namespace ob::security;
using namespace ob::security::test;
using namespace std::chrono_literals;

namespace {

// A cipher that can be told to be missing or broken; it forwards to the real key otherwise.
class ControlledCipher final : public FPKeyBundleCipher {
 public:
  bool available = true, canCreate = true, brokenEncrypt = false;
  int creates = 0;
  bool isAvailable() override { return available; }
  bool createKeyPairIfNeeded() override {
    ++creates;
    return canCreate && FPSecureEnclaveManager::createKeyPairIfNeeded();
  }
  std::optional<Bytes> encrypt(ByteView d) override {
    return brokenEncrypt ? std::nullopt : FPSecureEnclaveManager::encrypt(d);
  }
  std::optional<SecureBytes> decrypt(ByteView d) override { return FPSecureEnclaveManager::decrypt(d); }
  FPBundleOpenResult open(ByteView d) override { return FPSecureEnclaveManager::open(d); }
};

class KeyBundleCacheTest : public SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    SecurityEnvironmentTest::SetUp();
    cipher = std::make_shared<ControlledCipher>();
    FPKeychainCache::install(cipher, std::make_shared<SharedKeychainBundleStore>(), [this] { return now; });
  }
  void TearDown() override {
    FPKeychainCache::install(nullptr, nullptr, nullptr);
    SecurityEnvironmentTest::TearDown();
  }
  VaultKeyBundle bundle() {
    VaultKeyBundle b;
    b.vaultKey = SecureBytes(32, 1);
    b.slotEncrypted = Bytes{9, 9};
    b.encapSeed = SecureBytes(64, 2);
    return b;
  }
  std::optional<platform::SecretItem> item(const std::string& domain) {
    return store->read({"com.ombrix.fp.keycache", domain, std::nullopt});
  }
  std::shared_ptr<ControlledCipher> cipher;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'800'000'000s);
};

TEST_F(KeyBundleCacheTest, SaveCreatesTheKeyWrapsAndLoadsBack) {
  FPKeychainCache::save(bundle(), "domain-1");  // no key yet: created on the retry
  EXPECT_EQ(cipher->creates, 1);
  auto stored = item("domain-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessGroup, std::optional<std::string>("group.com.ombrix"));
  EXPECT_EQ(stored->attributes.accessibility, "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly");
  const std::string blob(stored->data.begin(), stored->data.end());
  EXPECT_EQ(blob.find("vaultKey"), std::string::npos);  // never in the clear

  const auto loaded = FPKeychainCache::load("domain-1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->vaultKey, SecureBytes(32, 1));
  EXPECT_EQ(loaded->encapSeed, std::optional<SecureBytes>(SecureBytes(64, 2)));
  EXPECT_TRUE(item("domain-1"));  // a load leaves the item

  FPSecureEnclaveManager::deleteKeyPair();  // the key is replaced: old bundles are void
  FPSecureEnclaveManager::createKeyPairIfNeeded();
  EXPECT_FALSE(FPKeychainCache::load("domain-1"));
  EXPECT_FALSE(item("domain-1"));
}

TEST_F(KeyBundleCacheTest, RefusesToStorePlaintext) {
  FPKeychainCache::save(bundle(), "d");
  cipher->brokenEncrypt = true;
  cipher->available = false;
  try {
    FPKeychainCache::save(bundle(), "d");
    FAIL();
  } catch (const FPKeychainCacheError& e) {
    EXPECT_EQ(e.code(), FPKeychainCacheError::Code::secureEnclaveUnavailable);
  }
  cipher->available = true;
  try {
    FPKeychainCache::save(bundle(), "d");
    FAIL();
  } catch (const FPKeychainCacheError& e) {
    EXPECT_EQ(e.code(), FPKeychainCacheError::Code::encryptFailed);
  }
  cipher->brokenEncrypt = false;
  EXPECT_TRUE(FPKeychainCache::load("d"));  // the earlier item is untouched

  store->failWrites(-25291);
  try {
    FPKeychainCache::save(bundle(), "d");
    FAIL();
  } catch (const FPKeychainCacheError& e) {
    EXPECT_EQ(e.code(), FPKeychainCacheError::Code::keychainWrite);
    EXPECT_EQ(e.status(), -25291);
  }
}

TEST_F(KeyBundleCacheTest, ExpiryStaleEntriesAndDeletion) {
  auto b = bundle();
  b.lockAtDate = now - 1s;
  FPKeychainCache::save(b, "old");
  EXPECT_FALSE(FPKeychainCache::load("old"));
  EXPECT_FALSE(item("old"));
  b.lockAtDate = now;  // equal is not expired
  FPKeychainCache::save(b, "edge");
  EXPECT_TRUE(FPKeychainCache::load("edge"));

  // not wrapped at all: deleted
  store->add({"com.ombrix.fp.keycache", "plain", "group.com.ombrix"}, view("{\"vaultKey\":\"\"}"), {"x", std::nullopt});
  EXPECT_FALSE(FPKeychainCache::load("plain"));
  EXPECT_FALSE(item("plain"));
  // wrapped, but lacking isSharedVault: deleted
  auto wrapped = FPSecureEnclaveManager::encrypt(view(R"({"vaultKey":"","slotEncrypted":""})"));
  store->add({"com.ombrix.fp.keycache", "partial", "group.com.ombrix"}, *wrapped, {"x", std::nullopt});
  EXPECT_FALSE(FPKeychainCache::load("partial"));
  EXPECT_FALSE(item("partial"));

  FPKeychainCache::deleteAll();
  EXPECT_FALSE(item("edge"));
  EXPECT_NO_THROW(FPKeychainCache::remove("none"));
}

TEST_F(KeyBundleCacheTest, ATransientReadOfTheDeviceKeyDeletesNothing) {
  auto faulty = std::make_shared<FaultySecretStore>(store);
  SecurityEnvironment::setStores(faulty, legacy);
  FPKeychainCache::save(bundle(), "d");
  for (auto status : {platform::SecretStatus::interactionNotAllowed, platform::SecretStatus::notAvailable}) {
    faulty->beforeRead = FaultySecretStore::failing(status, platform::SoftwareEnclaveKey::kDefaultTag);
    EXPECT_FALSE(FPKeychainCache::load("d"));
    faulty->beforeRead = nullptr;
    EXPECT_TRUE(item("d")) << status;
  }
  const auto loaded = FPKeychainCache::load("d");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->vaultKey, SecureBytes(32, 1));
  FPSecureEnclaveManager::deleteKeyPair();  // really absent: the bundle can never open
  EXPECT_FALSE(FPKeychainCache::load("d"));
  EXPECT_FALSE(item("d"));
}

TEST_F(KeyBundleCacheTest, AFailedSaveKeepsTheEarlierBundle) {
  auto faulty = std::make_shared<FaultySecretStore>(store);
  SecurityEnvironment::setStores(faulty, legacy);
  FPKeychainCache::save(bundle(), "d");
  auto next = bundle();
  next.vaultKey = SecureBytes(32, 9);
  const auto failWrite = FaultySecretStore::failing(platform::SecretStatus::interactionNotAllowed,
                                                    SharedKeychainBundleStore::service);
  faulty->beforeAdd = faulty->beforeReplace = faulty->beforeUpdate = failWrite;
  EXPECT_THROW(FPKeychainCache::save(next, "d"), FPKeychainCacheError);
  faulty->beforeAdd = faulty->beforeReplace = faulty->beforeUpdate = nullptr;
  auto loaded = FPKeychainCache::load("d");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->vaultKey, SecureBytes(32, 1));
  FPKeychainCache::save(next, "d");
  EXPECT_EQ(FPKeychainCache::load("d")->vaultKey, SecureBytes(32, 9));
  EXPECT_EQ(store->count(), 2u);  // the device key and one bundle
}

// A save killed between two of its store writes (here: at its second one) loses nothing: the
// domain still has a bundle afterwards. Runs on the real Secret Service, which outlives the
// killed program; the program is this binary started again in the DISABLED_ child test.
TEST(KeyBundleCrash, DISABLED_ChildSavesAndIsKilled) {
  const std::string group = std::getenv("OB_CRASH_GROUP"), domain = std::getenv("OB_CRASH_DOMAIN");
  auto live = std::make_shared<platform::LibsecretSecretStore>();
  auto faulty = std::make_shared<FaultySecretStore>(live);
  SecurityEnvironment::setStores(faulty, std::make_shared<platform::LibsecretSecretStore>(
                                             platform::LibsecretSecretStore::kLegacySchema));
  SecurityEnvironment::setAppGroupIdentifierProvider([group] { return group; });
  FPKeychainCache::install(nullptr, nullptr, nullptr);
  VaultKeyBundle first;
  first.vaultKey = SecureBytes(32, 1);
  FPKeychainCache::save(first, domain);
  int writes = 0;
  const auto killAtSecondWrite = [&](const platform::SecretQuery& q) {
    if (q.service == SharedKeychainBundleStore::service && ++writes == 2) ::raise(SIGKILL);
  };
  faulty->beforeAdd = faulty->beforeReplace = faulty->beforeUpdate = faulty->beforeRemove = killAtSecondWrite;
  VaultKeyBundle second;
  second.vaultKey = SecureBytes(32, 2);
  FPKeychainCache::save(second, domain);
  std::fflush(nullptr);
  ::_exit(0);
}

TEST(KeyBundleCrash, AKilledSaveLeavesABundle) {
  ob::testing::DeviceKeyLock deviceKey;  // the child creates the key, this test deletes it
  auto live = std::make_shared<platform::LibsecretSecretStore>();
  ASSERT_TRUE(live->isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  const std::string group = "group.com.ombrix.crash." + std::to_string(std::random_device{}());
  std::string groupVar = "OB_CRASH_GROUP=" + group, domainVar = "OB_CRASH_DOMAIN=crash-domain";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(groupVar.data());
  envp.push_back(domainVar.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", all = "--gtest_also_run_disabled_tests",
              filter = "--gtest_filter=KeyBundleCrash.DISABLED_ChildSavesAndIsKilled";
  char* argv[] = {self.data(), all.data(), filter.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save needed two writes and was killed";

  SecurityEnvironment::setStores(live, std::make_shared<platform::LibsecretSecretStore>(
                                           platform::LibsecretSecretStore::kLegacySchema));
  SecurityEnvironment::setAppGroupIdentifierProvider([group] { return group; });
  FPKeychainCache::install(nullptr, nullptr, nullptr);
  // A busy Secret Service can fail one read; that read keeps the bundle, so ask again.
  auto loaded = FPKeychainCache::load("crash-domain");
  for (int attempt = 0; !loaded && attempt < 5; ++attempt) loaded = FPKeychainCache::load("crash-domain");
  ASSERT_TRUE(loaded) << "the domain lost its bundle";
  EXPECT_EQ(loaded->vaultKey, SecureBytes(32, 2));
  FPKeychainCache::deleteAll();
  FPSecureEnclaveManager::deleteKeyPair();
  SecurityEnvironment::reset();
}

TEST(VaultKeyBundleJson, FormsAndErrors) {
  VaultKeyBundle b;
  EXPECT_EQ(b.toJson(), R"({"vaultKey":"","slotEncrypted":"","isSharedVault":false})");
  b.lockAtDate = std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 10));
  b.isDriveSharing = true;
  b.slotName = "s";
  const auto back = VaultKeyBundle::fromJson(view(b.toJson()));
  EXPECT_EQ(back.lockAtDate, b.lockAtDate);
  EXPECT_EQ(back.isDriveSharing, std::optional<bool>(true));
  EXPECT_EQ(back.slotName, std::optional<std::string>("s"));
  const auto nulls = VaultKeyBundle::fromJson(
      view(R"({"isSharedVault":true,"slotEncrypted":"AQ==","vaultKey":"Ag\/A","rootDek":null})"));
  EXPECT_FALSE(nulls.rootDek);
  for (const char* bad : {R"({"vaultKey":"","slotEncrypted":""})", R"({"vaultKey":1,"slotEncrypted":"","isSharedVault":true})",
                          R"({"vaultKey":"%","slotEncrypted":"","isSharedVault":true})", "{\"vaultKey\":\"SECRETKEY"}) {
    try {
      VaultKeyBundle::fromJson(view(bad));
      FAIL() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
  }
}

TEST(SecretServiceKeyBundleCache, SaveLoadOnTheSecretService) {
  ob::testing::DeviceKeyLock deviceKey;
  auto store = std::make_shared<platform::LibsecretSecretStore>();
  ASSERT_TRUE(store->isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  SecurityEnvironment::setStores(store, std::make_shared<platform::LibsecretSecretStore>(
                                            platform::LibsecretSecretStore::kLegacySchema));
  SecurityEnvironment::setAppGroupIdentifierProvider([] { return std::string("group.com.ombrix.test"); });
  FPKeychainCache::install(nullptr, nullptr, nullptr);
  VaultKeyBundle b;
  b.vaultKey = SecureBytes(32, 7);
  FPKeychainCache::save(b, "secret-service-domain");
  const auto loaded = FPKeychainCache::load("secret-service-domain");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->vaultKey, b.vaultKey);
  FPKeychainCache::deleteAll();
  EXPECT_FALSE(FPKeychainCache::load("secret-service-domain"));
  FPSecureEnclaveManager::deleteKeyPair();
  SecurityEnvironment::reset();
}

}  // namespace
