#include "OBSecurity/Enclave/FPSecureEnclaveManager.h"

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "Platform/Secrets/SoftwareEnclaveKey.h"

namespace ob::security {

namespace {

const CustomLogCategory& category() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.security", "FPSecureEnclaveManager");
  return c.get();
}

// Asked anew at each call, like the keychain query it stands for.
platform::SoftwareEnclaveKey key(std::shared_ptr<platform::SecretStore>& holder) {
  holder = SecurityEnvironment::keychainStore();
  return platform::SoftwareEnclaveKey(*holder, [] { return SecurityEnvironment::appGroupIdentifier(); });
}

}  // namespace

bool FPSecureEnclaveManager::isAvailable() {
  std::shared_ptr<platform::SecretStore> store;
  try {
    key(store).probe();
    return true;
  } catch (const std::exception& e) {
    OB_LOG_INFO(category(), std::string("⚠️ [SE] Transient key creation failed: ") + e.what());
    return false;
  }
}

bool FPSecureEnclaveManager::createKeyPairIfNeeded() {
  std::shared_ptr<platform::SecretStore> store;
  auto k = key(store);
  if (k.exists()) return true;
  try {
    k.create();
  } catch (const std::exception& e) {
    OB_LOG_ERROR(category(), std::string("❌ [SE] Key creation failed: ") + e.what());
    return false;
  }
  OB_LOG_INFO(category(), "✅ [SE] Persistent keypair created");
  return true;
}

std::optional<Bytes> FPSecureEnclaveManager::encrypt(ByteView data) {
  std::shared_ptr<platform::SecretStore> store;
  try {
    return key(store).encrypt(data);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(category(), std::string("❌ [SE] Encrypt failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> FPSecureEnclaveManager::decrypt(ByteView data) {
  std::shared_ptr<platform::SecretStore> store;
  try {
    return key(store).decrypt(data);
  } catch (const std::exception& e) {
    OB_LOG_ERROR(category(), std::string("❌ [SE] Decrypt failed: ") + e.what());
    return std::nullopt;
  }
}

FPBundleOpenResult FPSecureEnclaveManager::open(ByteView data) {
  std::shared_ptr<platform::SecretStore> store;
  try {
    auto plain = key(store).decrypt(data);
    if (!plain) return {FPBundleOpenStatus::keyAbsent, std::nullopt};
    return {FPBundleOpenStatus::opened, std::move(plain)};
  } catch (const platform::SecretStoreError& e) {
    OB_LOG_ERROR(category(), std::string("❌ [SE] Key could not be read: ") + e.what());
    return {FPBundleOpenStatus::unavailable, std::nullopt};
  } catch (const std::exception& e) {
    OB_LOG_ERROR(category(), std::string("❌ [SE] Decrypt failed: ") + e.what());
    return {FPBundleOpenStatus::refused, std::nullopt};
  }
}

void FPSecureEnclaveManager::deleteKeyPair() {
  std::shared_ptr<platform::SecretStore> store;
  key(store).remove();
  OB_LOG_INFO(category(), "🗑️ [SE] Keypair deleted");
}

}  // namespace ob::security
