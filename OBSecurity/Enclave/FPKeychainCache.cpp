#include "OBSecurity/Enclave/FPKeychainCache.h"

#include <cmath>
#include <ctime>
#include <mutex>


#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/SecureJson.h"
#include "OBSecurity/Support/SecurityEnvironment.h"

namespace ob::security {

namespace {

const CustomLogCategory& category() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.fileprovider", "FPKeychainCache");
  return c.get();
}

// Seconds between 1970-01-01 and 2001-01-01.
constexpr double kReferenceEpoch = 978307200.0;

double toReference(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceEpoch;
}
std::chrono::system_clock::time_point fromReference(double s) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(s + kReferenceEpoch)));
}

std::string formatDate(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

[[noreturn]] void bad(const char* what) { throw std::invalid_argument(what); }

using Members = std::map<std::string, SecureJsonValue>;

// A member: absent and null are the same; a value of another kind is an error.
const SecureJsonValue* member(const Members& j, const char* key, SecureJsonValue::Kind kind, bool required) {
  auto it = j.find(key);
  if (it == j.end() || it->second.kind == SecureJsonValue::Kind::null) {
    if (required) bad("the key bundle lacks a required member");
    return nullptr;
  }
  if (it->second.kind != kind) bad("a key bundle member has the wrong type");
  return &it->second;
}

template <class B>
std::optional<B> bytesMember(const Members& j, const char* key, bool required) {
  const auto* v = member(j, key, SecureJsonValue::Kind::string, required);
  if (!v) return std::nullopt;
  auto b = base64DecodeSecure(v->text);  // decoded straight into a wiping buffer
  if (!b) bad("a key bundle member is not base64");
  return B(b->begin(), b->end());
}

std::optional<std::string> textMember(const Members& j, const char* key) {
  const auto* v = member(j, key, SecureJsonValue::Kind::string, false);
  if (!v) return std::nullopt;
  return std::string(v->text.begin(), v->text.end());
}

std::optional<bool> boolMember(const Members& j, const char* key, bool required) {
  const auto* v = member(j, key, SecureJsonValue::Kind::boolean, required);
  if (!v) return std::nullopt;
  return v->boolean;
}

struct Installed {
  std::mutex lock;
  std::shared_ptr<FPKeyBundleCipher> cipher;
  std::shared_ptr<FPKeyBundleStore> store;
  std::function<std::chrono::system_clock::time_point()> now;
};
Installed& installed() {
  static Installed s;
  return s;
}
std::shared_ptr<FPKeyBundleCipher> cipher() {
  std::lock_guard g(installed().lock);
  if (!installed().cipher) installed().cipher = std::make_shared<SecureEnclaveBundleCipher>();
  return installed().cipher;
}
std::shared_ptr<FPKeyBundleStore> store() {
  std::lock_guard g(installed().lock);
  if (!installed().store) installed().store = std::make_shared<SharedKeychainBundleStore>();
  return installed().store;
}
std::chrono::system_clock::time_point now() {
  std::function<std::chrono::system_clock::time_point()> f;
  {
    std::lock_guard g(installed().lock);
    f = installed().now;
  }
  return f ? f() : std::chrono::system_clock::now();
}

platform::SecretQuery itemQuery(std::optional<std::string> account) {
  auto group = SecurityEnvironment::appGroupIdentifier();
  return {SharedKeychainBundleStore::service, std::move(account),
          group.empty() ? std::nullopt : std::optional<std::string>(std::move(group))};
}

}  // namespace

SecureString VaultKeyBundle::toJson() const {
  SecureJsonWriter j;
  j.string("vaultKey", base64EncodeSecure(vaultKey));
  j.string("slotEncrypted", base64Encode(slotEncrypted));
  if (encapSeed) j.string("encapSeed", base64EncodeSecure(*encapSeed));
  if (rootDek) j.string("rootDek", base64EncodeSecure(*rootDek));
  if (vaultPublicKey) j.string("vaultPublicKey", base64Encode(*vaultPublicKey));
  j.boolean("isSharedVault", isSharedVault);
  if (isDriveSharing) j.boolean("isDriveSharing", *isDriveSharing);
  if (slotName) j.string("slotName", *slotName);
  if (lockAtDate) j.number("lockAtDate", toReference(*lockAtDate));
  if (organizationId) j.string("organizationId", *organizationId);
  return j.finish();
}

VaultKeyBundle VaultKeyBundle::fromJson(ByteView utf8) {
  // Read in wiping buffers: the text holds the keys in base64. Error texts never quote it.
  auto parsed = parseSecureJsonObject(utf8);
  if (!parsed) bad("the key bundle is not a JSON object");
  const auto& j = *parsed;
  VaultKeyBundle b;
  b.vaultKey = *bytesMember<SecureBytes>(j, "vaultKey", true);
  b.slotEncrypted = *bytesMember<Bytes>(j, "slotEncrypted", true);
  b.encapSeed = bytesMember<SecureBytes>(j, "encapSeed", false);
  b.rootDek = bytesMember<SecureBytes>(j, "rootDek", false);
  b.vaultPublicKey = bytesMember<Bytes>(j, "vaultPublicKey", false);
  b.isSharedVault = *boolMember(j, "isSharedVault", true);
  b.isDriveSharing = boolMember(j, "isDriveSharing", false);
  b.slotName = textMember(j, "slotName");
  if (const auto* date = member(j, "lockAtDate", SecureJsonValue::Kind::number, false))
    b.lockAtDate = fromReference(date->number);
  b.organizationId = textMember(j, "organizationId");
  return b;
}

FPKeychainCacheError::FPKeychainCacheError(Code code, std::int32_t status) : code_(code), status_(status) {
  switch (code) {
    case Code::keychainWrite: text_ = "Keychain write failed with status " + std::to_string(status); break;
    case Code::secureEnclaveUnavailable: text_ = "No Secure Enclave is available to protect the key bundle"; break;
    case Code::encryptFailed: text_ = "The key bundle could not be encrypted"; break;
  }
}

std::int32_t SharedKeychainBundleStore::readItem(const std::string& domainId, std::optional<Bytes>& out) {
  try {
    auto item = SecurityEnvironment::keychainStore()->read(itemQuery(domainId));
    if (!item) return platform::SecretStatus::itemNotFound;
    out = Bytes(item->data.begin(), item->data.end());
    return platform::SecretStatus::success;
  } catch (const platform::SecretStoreError& e) {
    return e.status();
  }
}

std::int32_t SharedKeychainBundleStore::addItem(ByteView blob, const std::string& domainId) {
  try {
    SecurityEnvironment::keychainStore()->add(itemQuery(domainId), blob,
                                              {"kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly", std::nullopt});
    return platform::SecretStatus::success;
  } catch (const platform::SecretStoreError& e) {
    return e.status();
  }
}

std::int32_t SharedKeychainBundleStore::replaceItem(ByteView blob, const std::string& domainId) {
  try {
    SecurityEnvironment::keychainStore()->replace(itemQuery(domainId), blob,
                                                  {"kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly", std::nullopt});
    return platform::SecretStatus::success;
  } catch (const platform::SecretStoreError& e) {
    return e.status();
  }
}

std::int32_t SharedKeychainBundleStore::deleteItem(const std::string& domainId) {
  try {
    return SecurityEnvironment::keychainStore()->remove(itemQuery(domainId)) > 0 ? platform::SecretStatus::success
                                                                                 : platform::SecretStatus::itemNotFound;
  } catch (const platform::SecretStoreError& e) {
    return e.status();
  }
}

std::int32_t SharedKeychainBundleStore::deleteAllItems() {
  try {
    return SecurityEnvironment::keychainStore()->remove(itemQuery(std::nullopt)) > 0
               ? platform::SecretStatus::success
               : platform::SecretStatus::itemNotFound;
  } catch (const platform::SecretStoreError& e) {
    return e.status();
  }
}

void FPKeychainCache::install(std::shared_ptr<FPKeyBundleCipher> c, std::shared_ptr<FPKeyBundleStore> s,
                              std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard g(installed().lock);
  installed().cipher = std::move(c);
  installed().store = std::move(s);
  installed().now = std::move(clock);
}

void FPKeychainCache::save(const VaultKeyBundle& bundle, const std::string& domainId) {
  const SecureString json = bundle.toJson();
  auto c = cipher();
  auto blob = c->encrypt(view(json));
  if (!blob) {
    OB_LOG_INFO(category(), "⚠️ [FPKeychainCache] SE encrypt failed, ensuring keypair and retrying once for domain: " + domainId);
    if (c->createKeyPairIfNeeded()) blob = c->encrypt(view(json));
  }
  if (!blob) {
    if (c->isAvailable()) {
      OB_LOG_ERROR(category(), "❌ [FPKeychainCache] SE encrypt failed after retry — refusing to store plaintext for domain: " + domainId);
      throw FPKeychainCacheError(FPKeychainCacheError::Code::encryptFailed);
    }
    OB_LOG_ERROR(category(), "❌ [FPKeychainCache] No Secure Enclave — refusing to store plaintext for domain: " + domainId);
    throw FPKeychainCacheError(FPKeychainCacheError::Code::secureEnclaveUnavailable);
  }
  // One step: the old bundle stays until the new one is stored.
  const auto status = store()->replaceItem(*blob, domainId);
  if (status != 0) {
    OB_LOG_ERROR(category(), "❌ [FPKeychainCache] Save failed with status: " + std::to_string(status) +
                                 " for domain: " + domainId);
    throw FPKeychainCacheError(FPKeychainCacheError::Code::keychainWrite, status);
  }
  OB_LOG_INFO(category(), "✅ [FPKeychainCache] Saved key bundle for domain: " + domainId);
}

std::optional<VaultKeyBundle> FPKeychainCache::load(const std::string& domainId) {
  std::optional<Bytes> blob;
  const auto status = store()->readItem(domainId, blob);
  if (status != 0 || !blob) {
    OB_LOG_INFO(category(), "🔍 [FPKeychainCache] No item found (status=" + std::to_string(status) +
                                ") for domainId=" + domainId);
    return std::nullopt;
  }
  auto opened = cipher()->open(*blob);
  if (opened.status == FPBundleOpenStatus::unavailable) {
    // The key could not be read just now: the bundle may be fine, keep it.
    OB_LOG_INFO(category(), "⚠️ [FPKeychainCache] SE key unreadable — kept entry for domain: " + domainId);
    return std::nullopt;
  }
  if (opened.status != FPBundleOpenStatus::opened || !opened.plaintext) {
    remove(domainId);
    OB_LOG_INFO(category(), "⚠️ [FPKeychainCache] SE decrypt failed (not SE-wrapped or SE key changed) — deleted entry for domain: " + domainId);
    return std::nullopt;
  }
  auto& plain = opened.plaintext;
  std::optional<VaultKeyBundle> bundle;
  try {
    bundle = VaultKeyBundle::fromJson(*plain);
  } catch (const std::exception& e) {
    remove(domainId);
    OB_LOG_INFO(category(), std::string("⚠️ [FPKeychainCache] Decode failed, deleted stale entry: ") + e.what());
    return std::nullopt;
  }
  if (bundle->lockAtDate && now() > *bundle->lockAtDate) {
    remove(domainId);
    OB_LOG_INFO(category(), "⏰ [FPKeychainCache] Expired (lockAt: " + formatDate(*bundle->lockAtDate) +
                                ") — deleted for domain: " + domainId);
    return std::nullopt;
  }
  OB_LOG_INFO(category(), "✅ [FPKeychainCache] Loaded key bundle for domain: " + domainId);
  return bundle;
}

void FPKeychainCache::remove(const std::string& domainId) {
  if (store()->deleteItem(domainId) == 0)
    OB_LOG_INFO(category(), "🗑️ [FPKeychainCache] Deleted key bundle for domain: " + domainId);
}

void FPKeychainCache::deleteAll() {
  if (store()->deleteAllItems() == 0) OB_LOG_INFO(category(), "🗑️ [FPKeychainCache] Deleted all key bundles");
}

}  // namespace ob::security
