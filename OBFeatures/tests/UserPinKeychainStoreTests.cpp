#include <gtest/gtest.h>

#include "OBFeatures/Session/UserPinKeychainStore.h"
#include "Platform/Secrets/InMemorySecretStore.h"

namespace ob::features {
namespace {

// Independent fixtures: `echo -n 123456 | argon2 saltsaltsaltsalt -id -t 3 -m 16 -p 1 -l 32 -e`,
// and `sha256sum` of "1234" and "123456".
constexpr const char* kArgonRecord123456 =
    "$argon2id$v=19$m=65536,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$UrBoyvd6ukDYaPKyzJfPRhzyvsDcs4EpipE8QLcdJ+c";
constexpr const char* kSha1234 = "03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4";
constexpr const char* kSha123456 = "8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92";

class FakePinDatabase final : public UserPinDatabaseAccess {
 public:
  void initializeDatabase(const std::string&) override {
    if (fails) throw std::runtime_error("database is locked");
  }
  std::optional<std::string> getUserPin(const std::string&) override {
    if (fails) throw std::runtime_error("database is locked");
    return pin;
  }
  void deleteUserPin(const std::string&) override {
    pin.reset();
    ++deletes;
  }
  bool hasUserRow(const std::string&) override { return userRow; }
  std::optional<std::string> pin;
  bool userRow = true;
  bool fails = false;
  int deletes = 0;
};

template <class S>
std::optional<std::string> text(const std::optional<S>& s) {
  if (!s) return std::nullopt;
  return std::string(s->begin(), s->end());
}

// On the real Secret Service (run under scripts/with-secret-service.sh).
// Each test its own user: the test binaries share one Secret Service and run in parallel.
struct PinWorld {
  PinWorld() { store.remove(user); }
  ~PinWorld() {
    try {
      store.remove(user);
      store.remove(user + "-other");
    } catch (...) {
    }
  }
  std::string user = std::string("pin-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::shared_ptr<security::OBKeychain> keychain = std::make_shared<security::OBKeychain>("com.ombrix", std::nullopt);
  UserPinKeychainStore store{keychain, std::string("com.ombrix.app")};
  std::string key = UserPinKeychainStore::itemKey("com.ombrix.app", user);
};

TEST(UserPinKeychainStoreTest, AppAndExtensionComputeOneKeyHoldingOnlyTheDigest) {
  const auto app = UserPinKeychainStore::itemKey("com.ombrix.app", "user-1");
  EXPECT_EQ(app, UserPinKeychainStore::itemKey("com.ombrix.app.fileprovider", "user-1"));
  EXPECT_EQ(app, std::string("com.ombrix.app.pin.v2.") +
                     "c6c289e49e9c05b2145860387b73bcb18df43fb09a1e4a4a9713c76c88bb541b");  // sha256("user-1")
  EXPECT_NE(app, UserPinKeychainStore::itemKey("com.ombrix.app", "user-2"));
}

TEST(UserPinKeychainStoreTest, SavedPinIsAnArgonRecordThatVerifies) {
  PinWorld w;
  EXPECT_EQ(w.store.pinVersion(w.user), UserPinVersion::none);
  EXPECT_EQ(w.store.pinLength(w.user), 6);
  EXPECT_FALSE(w.store.verify("123456", w.user));
  w.store.save("123456", w.user);
  const auto item = text(w.keychain->readString(w.key));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->rfind("$argon2id$v=19$m=65536,t=3,p=1$", 0), 0u);
  EXPECT_EQ(item->find("123456"), std::string::npos);
  EXPECT_EQ(w.store.pinVersion(w.user), UserPinVersion::v6);
  EXPECT_TRUE(w.store.verify("123456", w.user));
  EXPECT_FALSE(w.store.verify("654321", w.user));
  w.store.save("123456", w.user + "-other");  // a per-user salt: the same PIN gives another record
  EXPECT_NE(text(w.keychain->readString(UserPinKeychainStore::itemKey("com.ombrix.app", w.user + "-other"))), item);
  w.store.remove(w.user + "-other");
}

TEST(UserPinKeychainStoreTest, RecordFromTheArgonToolVerifies) {
  PinWorld w;
  w.keychain->writeString(kArgonRecord123456, w.key, security::OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  EXPECT_TRUE(w.store.verify("123456", w.user));
  EXPECT_FALSE(w.store.verify("123457", w.user));
}

// Mended: a plain digest of an earlier version verifies once and is rewritten as a record.
TEST(UserPinKeychainStoreTest, PlainDigestIsUpgradedOnFirstVerify) {
  PinWorld w;
  w.keychain->writeString(kSha123456, w.key, security::OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  EXPECT_FALSE(w.store.verify("000000", w.user));
  EXPECT_EQ(text(w.keychain->readString(w.key)), kSha123456);  // a wrong PIN changes nothing
  EXPECT_TRUE(w.store.verify("123456", w.user));
  EXPECT_EQ(text(w.keychain->readString(w.key))->rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(w.store.verify("123456", w.user));
}

TEST(UserPinKeychainStoreTest, LegacyFourDigitRowsVerifyUntilANewPinIsSaved) {
  PinWorld w;
  FakePinDatabase db;
  db.pin = kSha1234;
  EXPECT_EQ(w.store.pinVersion(w.user), UserPinVersion::none);
  w.store.loadLegacyDatabasePin(w.user, db);
  EXPECT_EQ(w.store.pinVersion(w.user), UserPinVersion::legacy4);
  EXPECT_EQ(w.store.pinLength(w.user), 4);
  EXPECT_TRUE(w.store.verify("1234", w.user));
  EXPECT_FALSE(w.store.verify("1235", w.user));
  EXPECT_EQ(w.store.pinVersion(w.user), UserPinVersion::legacy4);  // verifying does not upgrade a row
  w.store.save("123456", w.user);
  EXPECT_EQ(w.store.pinVersion(w.user), UserPinVersion::v6);
  EXPECT_FALSE(w.store.verify("1234", w.user));
  w.store.loadLegacyDatabasePin(w.user, db);  // a current PIN removes the old row
  EXPECT_EQ(db.deletes, 1);
  EXPECT_FALSE(db.pin.has_value());
}

TEST(UserPinKeychainStoreTest, EmptyItemCountsAsAbsent) {
  auto mem = std::make_shared<platform::InMemorySecretStore>();
  auto kc = std::make_shared<security::OBKeychain>("com.ombrix", std::nullopt, mem,
                                                       std::make_shared<platform::InMemorySecretStore>());
  UserPinKeychainStore store(kc, std::string("com.ombrix.app"));
  kc->writeString("", UserPinKeychainStore::itemKey("com.ombrix.app", "u"),
                  security::OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  EXPECT_FALSE(store.hasPin("u"));
  EXPECT_EQ(store.pinVersion("u"), UserPinVersion::none);
}

// Mended: a policy that cannot read reports an error; only a readable "no PIN" is unusable.
TEST(UserPinPolicyTest, PoliciesAnswerOrThrow) {
  auto mem = std::make_shared<platform::InMemorySecretStore>();
  auto kc = std::make_shared<security::OBKeychain>("com.ombrix", std::nullopt, mem,
                                                       std::make_shared<platform::InMemorySecretStore>());
  UserPinKeychainStore store(kc, std::string("com.ombrix.app"));
  auto db = std::make_shared<FakePinDatabase>();
  DatabaseUserPinPolicy byDatabase(db);
  KeychainUserPinPolicy byKeychain(db, store);

  EXPECT_FALSE(byDatabase.isLocalDataUsable("u"));
  db->pin = kSha1234;
  EXPECT_TRUE(byDatabase.isLocalDataUsable("u"));
  db->fails = true;
  EXPECT_THROW(byDatabase.isLocalDataUsable("u"), std::exception);
  EXPECT_THROW(byKeychain.isLocalDataUsable("u"), std::exception);
  db->fails = false;

  db->pin.reset();
  EXPECT_FALSE(byKeychain.isLocalDataUsable("u"));
  store.save("123456", "u");
  EXPECT_TRUE(byKeychain.isLocalDataUsable("u"));
  EXPECT_FALSE(byDatabase.isLocalDataUsable("u"));  // its only PIN is in the keychain
  db->userRow = false;
  EXPECT_FALSE(byKeychain.isLocalDataUsable("u"));
  db->userRow = true;
  mem->failReads(-25308);
  EXPECT_THROW(byKeychain.isLocalDataUsable("u"), std::exception);
}

}  // namespace
}  // namespace ob::features
