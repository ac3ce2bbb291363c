#include <gtest/gtest.h>

#include "Platform/Secrets/InMemorySecretStore.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Secrets/SoftwareEnclaveKey.h"

using namespace ob;
using namespace ob::platform;

namespace {

TEST(SoftwareEnclaveKey, WrapsAndUnwrapsOnlyWithItsOwnKey) {
  const auto a = SoftwareEnclaveKey::generatePrivateKeyDer();
  const auto b = SoftwareEnclaveKey::generatePrivateKeyDer();
  const Bytes msg{'{', '"', 'k', '"', '}'};
  const auto blob = SoftwareEnclaveKey::wrap(SoftwareEnclaveKey::publicKeyDerOf(a), msg);
  EXPECT_EQ(blob.size(), 65u + msg.size() + 16u);
  const auto plain = SoftwareEnclaveKey::unwrap(a, blob);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), msg);
  // fresh ephemeral key each time
  EXPECT_NE(blob, SoftwareEnclaveKey::wrap(SoftwareEnclaveKey::publicKeyDerOf(a), msg));

  EXPECT_THROW(SoftwareEnclaveKey::unwrap(b, blob), SoftwareEnclaveError);  // another key
  auto damaged = blob;
  damaged[70] ^= 1;
  EXPECT_THROW(SoftwareEnclaveKey::unwrap(a, damaged), SoftwareEnclaveError);
  EXPECT_THROW(SoftwareEnclaveKey::unwrap(a, Bytes(msg)), SoftwareEnclaveError);         // plain JSON
  EXPECT_THROW(SoftwareEnclaveKey::unwrap(a, ByteView(blob).first(40)), SoftwareEnclaveError);  // truncated
}

TEST(SoftwareEnclaveKey, KeyLivesInTheStoreUnderItsTagAndGroup) {
  InMemorySecretStore store;
  std::string group = "group.com.ombrix";
  SoftwareEnclaveKey key(store, [&] { return group; });
  EXPECT_FALSE(key.exists());
  EXPECT_FALSE(key.encrypt(view("x")));
  EXPECT_FALSE(key.decrypt(view("x")));
  key.create();
  auto item = store.read({"com.ombrix.fp.se.key", "com.ombrix.fp.se.key", "group.com.ombrix"});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->attributes.accessibility, "afterFirstUnlockThisDeviceOnly");
  const auto blob = key.encrypt(view("bundle"));
  ASSERT_TRUE(blob);
  auto plain = key.decrypt(*blob);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "bundle");

  key.remove();
  key.create();  // a replaced key no longer opens old blobs
  EXPECT_THROW(key.decrypt(*blob), SoftwareEnclaveError);
  key.remove();
  EXPECT_EQ(store.count(), 0u);
}

TEST(SecretStoreSoftwareEnclaveKey, OnTheSecretService) {
  LibsecretSecretStore store;
  ASSERT_TRUE(store.isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  SoftwareEnclaveKey key(store, [] { return std::string(); }, "com.ombrix.test.se.key");
  key.remove();
  EXPECT_NO_THROW(key.probe());
  key.create();
  const auto blob = key.encrypt(view("secret"));
  ASSERT_TRUE(blob);
  const auto plain = key.decrypt(*blob);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "secret");
  key.remove();
  EXPECT_FALSE(key.exists());
}

}  // namespace
