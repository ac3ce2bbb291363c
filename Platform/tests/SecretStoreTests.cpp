// The same contract checked against the in-memory store and the real Secret Service. The
// Secret Service cases need a session bus with gnome-keyring (scripts/with-secret-service.sh);
// without one they fail, on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "Platform/Secrets/InMemorySecretStore.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

using namespace ob;
using namespace ob::platform;

namespace {

std::string uniqueService() {
  static std::mt19937_64 rng{std::random_device{}()};
  return "com.ombrix.test." + std::to_string(rng());
}

SecretAttributes attrs(const std::string& a) { return SecretAttributes{a, std::nullopt}; }

struct InMemoryFactory {
  static std::unique_ptr<SecretStore> make(const char*) { return std::make_unique<InMemorySecretStore>(); }
};
struct LibsecretFactory {
  static std::unique_ptr<SecretStore> make(const char* schema) {
    return std::make_unique<LibsecretSecretStore>(schema);
  }
};

template <class F>
class SecretStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    store = F::make(LibsecretSecretStore::kDefaultSchema);
    ASSERT_TRUE(store->isAvailable())
        << "no Secret Service on the session bus: run the tests under scripts/with-secret-service.sh";
    service = uniqueService();
  }
  void TearDown() override {
    if (store && store->isAvailable()) store->remove({service, std::nullopt, std::nullopt});
  }
  SecretQuery key(const std::string& account, std::optional<std::string> group = std::nullopt) {
    return {service, account, std::move(group)};
  }
  std::unique_ptr<SecretStore> store;
  std::string service;
};

using Stores = ::testing::Types<InMemoryFactory, LibsecretFactory>;
TYPED_TEST_SUITE(SecretStoreContract, Stores);

TYPED_TEST(SecretStoreContract, AddReadRemoveAndNotFoundIsNoError) {
  auto& s = *this->store;
  EXPECT_FALSE(s.read(this->key("a")).has_value());
  EXPECT_EQ(s.remove(this->key("a")), 0u);
  EXPECT_FALSE(s.update(this->key("a"), view("x"), std::nullopt));

  const Bytes value{0x00, 0xff, 0x10, 0x00, 0x7f};  // binary, with NUL bytes
  s.add(this->key("a"), value, attrs("whenUnlockedThisDeviceOnly"));
  auto item = s.read(this->key("a"));
  ASSERT_TRUE(item);
  EXPECT_EQ(Bytes(item->data.begin(), item->data.end()), value);
  EXPECT_EQ(item->attributes.accessibility, "whenUnlockedThisDeviceOnly");
  EXPECT_FALSE(item->attributes.accessControl);

  try {
    s.add(this->key("a"), value, attrs("whenUnlocked"));
    FAIL() << "a second add of the same item must fail";
  } catch (const SecretStoreError& e) {
    EXPECT_EQ(e.status(), SecretStatus::duplicateItem);
  }
  EXPECT_EQ(s.remove(this->key("a")), 1u);
  EXPECT_FALSE(s.read(this->key("a")));
}

TYPED_TEST(SecretStoreContract, ReplaceKeepsOneItemWithTheNewAttributes) {
  auto& s = *this->store;
  s.replace(this->key("k"), view("one"), attrs("whenUnlocked"));
  s.replace(this->key("k"), view("two"), attrs("afterFirstUnlockThisDeviceOnly"));
  auto item = s.read(this->key("k"));
  ASSERT_TRUE(item);
  EXPECT_EQ(std::string(item->data.begin(), item->data.end()), "two");
  EXPECT_EQ(item->attributes.accessibility, "afterFirstUnlockThisDeviceOnly");
  EXPECT_EQ(s.remove(this->key("k")), 1u);  // exactly one item was left

  // update changes only what it is given
  s.add(this->key("u"), view("v1"), SecretAttributes{"whenUnlocked", "biometryCurrentSet"});
  EXPECT_TRUE(s.update(this->key("u"), view("v2"), std::nullopt));
  item = s.read(this->key("u"));
  ASSERT_TRUE(item);
  EXPECT_EQ(std::string(item->data.begin(), item->data.end()), "v2");
  EXPECT_EQ(item->attributes.accessControl, std::optional<std::string>("biometryCurrentSet"));
  EXPECT_TRUE(s.update(this->key("u"), std::nullopt, attrs("afterFirstUnlock")));
  item = s.read(this->key("u"));
  EXPECT_EQ(item->attributes.accessibility, "afterFirstUnlock");
  EXPECT_EQ(std::string(item->data.begin(), item->data.end()), "v2");
}

TYPED_TEST(SecretStoreContract, AccessGroupsAndServiceWideQueries) {
  auto& s = *this->store;
  s.add(this->key("a", "group.one"), view("1"), attrs("x"));
  s.add(this->key("b", "group.two"), view("2"), attrs("x"));
  s.add(this->key("c"), view("3"), attrs("x"));

  EXPECT_TRUE(s.read(this->key("a")));                    // no group: any group
  EXPECT_TRUE(s.read(this->key("a", "group.one")));
  EXPECT_FALSE(s.read(this->key("a", "group.two")));      // another group: nothing
  EXPECT_EQ(s.read(this->key("b"))->accessGroup, std::optional<std::string>("group.two"));
  EXPECT_FALSE(s.read(this->key("c", "")));               // an empty group is a group

  // a query of another service sees nothing of this one
  EXPECT_FALSE(s.read({this->service + ".other", "a", std::nullopt}));
  EXPECT_EQ(s.remove({this->service, std::nullopt, "group.one"}), 1u);
  EXPECT_EQ(s.remove({this->service, std::nullopt, std::nullopt}), 2u);
  EXPECT_EQ(s.remove({this->service, std::nullopt, std::nullopt}), 0u);
}

TEST(LibsecretSecretStore, SchemasAreSeparateStores) {
  LibsecretSecretStore current, legacy(LibsecretSecretStore::kLegacySchema);
  ASSERT_TRUE(current.isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  const auto service = uniqueService();
  legacy.add({service, "k", std::nullopt}, view("old"), attrs("x"));
  EXPECT_FALSE(current.read({service, "k", std::nullopt}));
  ASSERT_TRUE(legacy.read({service, "k", std::nullopt}));
  EXPECT_EQ(legacy.remove({service, std::nullopt, std::nullopt}), 1u);
}

TEST(LibsecretSecretStoreDeathTest, WithoutSecretServiceWritesFailWithNotAvailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A bus address nobody listens on: the store must refuse, never fall back.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-no-bus", 1);
        LibsecretSecretStore store;
        int code = 3;
        try {
          store.replace({"com.ombrix.test.nobus", "k", std::nullopt}, view("v"), attrs("x"));
          code = 2;
        } catch (const SecretStoreError& e) {
          code = e.status() == SecretStatus::notAvailable ? 0 : 1;
        }
        std::exit(code != 0 ? code : (store.isAvailable() ? 4 : 0));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InMemorySecretStore, InjectedWriteFailureKeepsTheOldValue) {
  InMemorySecretStore s;
  s.replace({"svc", "k", std::nullopt}, view("old"), attrs("x"));
  s.failWrites(SecretStatus::interactionNotAllowed);
  EXPECT_THROW(s.replace({"svc", "k", std::nullopt}, view("new"), attrs("x")), SecretStoreError);
  s.failWrites(0);
  auto item = s.read({"svc", "k", std::nullopt});
  EXPECT_EQ(std::string(item->data.begin(), item->data.end()), "old");
}

}  // namespace
