#pragma once
// A security environment of in-memory stores and fixed identifiers, installed per test.
#include <gtest/gtest.h>

#include <memory>

#include "OBSecurity/Keychain/OBKeychain.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "Platform/Secrets/InMemorySecretStore.h"

namespace ob::security::test {

inline Bytes hex(std::string_view h) { return *bytesFromHexString(h); }
inline std::string hexOf(ByteView b) { return hexEncodedString(b); }

class SecurityEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<platform::InMemorySecretStore>();
    legacy = std::make_shared<platform::InMemorySecretStore>();
    SecurityEnvironment::setStores(store, legacy);
    SecurityEnvironment::setBundleIdentifierProvider([this] { return bundleId; });
    SecurityEnvironment::setAppGroupIdentifierProvider([this] { return appGroup; });
    OBKeychain::setShared(nullptr);
  }
  void TearDown() override {
    OBKeychain::setShared(nullptr);
    SecurityEnvironment::reset();
  }
  std::shared_ptr<platform::InMemorySecretStore> store, legacy;
  std::string bundleId = "com.ombrix.app";
  std::string appGroup = "group.com.ombrix";
};

}  // namespace ob::security::test
