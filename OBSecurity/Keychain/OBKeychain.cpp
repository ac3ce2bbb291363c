#include "OBSecurity/Keychain/OBKeychain.h"

#include <mutex>
#include <set>
#include <tuple>

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Crypto/SecurityPrimitives.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/SecurityEnvironment.h"

namespace ob::security {

using platform::SecretAttributes;
using platform::SecretQuery;
using platform::SecretStoreError;

namespace {
const AppLogCategory kCategory(AppLogCategory::security);
std::mutex gSharedLock;
std::shared_ptr<OBKeychain> gShared;

// Keys whose legacy copy outlived its migration or replacement because the legacy delete
// failed: retried at the next access, so the stale copy cannot come back later.
using PendingKey = std::tuple<std::string, std::string, std::string>;
std::mutex gPendingLock;
std::set<PendingKey> gPendingLegacyRemovals;

PendingKey pendingKey(const SecretQuery& q) {
  return {q.service, q.account.value_or(""), q.accessGroup.value_or("")};
}
void markPending(const SecretQuery& q, bool pending) {
  std::lock_guard g(gPendingLock);
  if (pending) {
    gPendingLegacyRemovals.insert(pendingKey(q));
  } else {
    gPendingLegacyRemovals.erase(pendingKey(q));
  }
}
bool isPending(const SecretQuery& q) {
  std::lock_guard g(gPendingLock);
  return gPendingLegacyRemovals.count(pendingKey(q)) > 0;
}
}  // namespace

std::string platformValue(OBKeychainAccessibility a) {
  switch (a) {
    case OBKeychainAccessibility::whenUnlocked: return "kSecAttrAccessibleWhenUnlocked";
    case OBKeychainAccessibility::whenUnlockedThisDeviceOnly: return "kSecAttrAccessibleWhenUnlockedThisDeviceOnly";
    case OBKeychainAccessibility::whenPasscodeSetThisDeviceOnly: return "kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly";
    case OBKeychainAccessibility::afterFirstUnlock: return "kSecAttrAccessibleAfterFirstUnlock";
    case OBKeychainAccessibility::afterFirstUnlockThisDeviceOnly: return "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly";
  }
  return {};
}

std::string OBKeychainAccessControl::text() const {
  return platformValue(protection) + ";flags=" + std::to_string(flags);
}

OBKeychainError::OBKeychainError(Code code, std::int32_t status) : code_(code), status_(status) {
  switch (code) {
    case Code::writeError: text_ = "Failed to write to keychain: " + std::to_string(status); break;
    case Code::readError: text_ = "Failed to read from keychain: " + std::to_string(status); break;
    case Code::deleteError: text_ = "Failed to delete from keychain: " + std::to_string(status); break;
    case Code::invalidData: text_ = "Invalid data provided"; break;
    case Code::secureDataGenerationFailed: text_ = "Failed to generate secure data"; break;
    case Code::accessGroupNotConfigured: text_ = "Keychain access group is not configured"; break;
    case Code::invalidKeySize: text_ = "Invalid key size provided"; break;
    default: break;
  }
}

OBKeychainError::OBKeychainError(Code code, std::string first, std::string second) : code_(code) {
  switch (code) {
    case Code::accessGroupMismatch: text_ = "Access group mismatch. Expected: " + first + ", Actual: " + second; break;
    case Code::keyNotFoundForUser: text_ = "Key not found for user: " + first + ", vault: " + second; break;
    case Code::vaultNotFound: text_ = "Vault not found: " + first; break;
    case Code::invalidData: text_ = std::move(first); break;
    default: break;
  }
}

OBKeychainError OBKeychainError::accessGroupMismatch(std::string expected, std::string actual) {
  return {Code::accessGroupMismatch, std::move(expected), std::move(actual)};
}
OBKeychainError OBKeychainError::keyNotFoundForUser(std::string userId, std::string vaultName) {
  return {Code::keyNotFoundForUser, std::move(userId), std::move(vaultName)};
}
OBKeychainError OBKeychainError::vaultNotFound(std::string text) { return {Code::vaultNotFound, std::move(text), {}}; }
OBKeychainError OBKeychainError::biometryUnavailable() {
  return {Code::invalidData,
          "Biometric protection is not available on this system (the Secret Service has no user-presence "
          "check); the vault key was not stored",
          {}};
}

OBKeychain::OBKeychain(std::string serviceName, std::optional<std::string> accessGroup,
                       std::shared_ptr<platform::SecretStore> store, std::shared_ptr<platform::SecretStore> legacyStore)
    : serviceName_(std::move(serviceName)),
      accessGroup_(std::move(accessGroup)),
      store_(std::move(store)),
      legacyStore_(std::move(legacyStore)) {}

std::shared_ptr<OBKeychain> OBKeychain::shared() {
  std::lock_guard g(gSharedLock);
  if (!gShared) gShared = std::make_shared<OBKeychain>("com.ombrix", std::nullopt);
  return gShared;
}
void OBKeychain::setShared(std::shared_ptr<OBKeychain> keychain) {
  std::lock_guard g(gSharedLock);
  gShared = std::move(keychain);
}
void OBKeychain::configure(std::string serviceName, std::optional<std::string> accessGroup) {
  setShared(std::make_shared<OBKeychain>(std::move(serviceName), std::move(accessGroup)));
}
std::shared_ptr<OBKeychain> OBKeychain::create(std::string serviceName, std::optional<std::string> accessGroup) {
  return std::make_shared<OBKeychain>(std::move(serviceName), std::move(accessGroup));
}

SecretQuery OBKeychain::query(const std::string& key) const { return {serviceName_, key, accessGroup_}; }
platform::SecretStore& OBKeychain::store() const {
  return store_ ? *store_ : *SecurityEnvironment::keychainStore();
}
platform::SecretStore& OBKeychain::legacy() const {
  return legacyStore_ ? *legacyStore_ : *SecurityEnvironment::legacyKeychainStore();
}

bool OBKeychain::removeLegacy(const SecretQuery& q) const {
  try {
    const bool removed = legacy().remove(q) > 0;
    markPending(q, false);
    if (removed) OB_LOG_INFO(kCategory, "✅ [OBKeychain] Deleted legacy keychain item '" + q.account.value_or("") + "'");
    return removed;
  } catch (const SecretStoreError&) {
    // The legacy store does not decide the outcome, but its stale copy must not survive.
    markPending(q, true);
  }
  return false;
}

void OBKeychain::retryPendingLegacyRemoval(const SecretQuery& q) const {
  if (isPending(q)) removeLegacy(q);
}

void OBKeychain::write(ByteView data, const std::string& key, OBKeychainAccessibility accessibility) const {
  // Replace in place: the old value is only ever superseded by a stored new one.
  const auto q = query(key);
  const SecretAttributes attrs{platformValue(accessibility), std::nullopt};
  try {
    if (store().update(q, data, attrs)) {
      retryPendingLegacyRemoval(q);
      return;
    }
    store().add(q, data, attrs);
  } catch (const SecretStoreError& e) {
    throw OBKeychainError::writeError(e.status());
  }
  removeLegacy(q);  // a key new to the current store retires its legacy copy
}

void OBKeychain::writeString(std::string_view text, const std::string& key, OBKeychainAccessibility accessibility) const {
  write(view(text), key, accessibility);
}

void OBKeychain::writeJson(const nlohmann::json& value, const std::string& key,
                           OBKeychainAccessibility accessibility) const {
  // Written straight into a wiping buffer: the text may carry keys, and a growing ordinary
  // string would leave copies of it in freed memory.
  SecureString text;
  nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char, SecureString>(text), ' ');
  serializer.dump(value, false, false, 0);
  write(view(text), key, accessibility);
}

void OBKeychain::write(ByteView data, const std::string& key, const OBKeychainAccessControl& accessControl) const {
  const auto q = query(key);
  try {
    store().add(q, data, SecretAttributes{platformValue(accessControl.protection), accessControl.text()});
  } catch (const SecretStoreError& e) {
    if (e.status() != platform::SecretStatus::duplicateItem) throw OBKeychainError::writeError(e.status());
    try {
      store().update(q, data, std::nullopt);  // the existing item keeps its access control
    } catch (const SecretStoreError& u) {
      throw OBKeychainError::writeError(u.status());
    }
  }
}

void OBKeychain::updateAccessibility(const std::string& key, OBKeychainAccessibility accessibility) const {
  const auto q = query(key);
  try {
    auto item = store().read(q);
    if (!item) return;
    auto attrs = item->attributes;
    attrs.accessibility = platformValue(accessibility);
    store().update(q, std::nullopt, attrs);
  } catch (const SecretStoreError& e) {
    if (e.status() != platform::SecretStatus::itemNotFound) throw OBKeychainError::writeError(e.status());
  }
}

bool OBKeychain::add(ByteView data, const std::string& key, OBKeychainAccessibility accessibility) const {
  const auto q = query(key);
  try {
    store().add(q, data, SecretAttributes{platformValue(accessibility), std::nullopt});
  } catch (const SecretStoreError& e) {
    if (e.status() == platform::SecretStatus::duplicateItem) return false;
    throw OBKeychainError::writeError(e.status());
  }
  removeLegacy(q);
  return true;
}

std::optional<SecureBytes> OBKeychain::readData(const std::string& key) const { return read(key, false); }

std::optional<SecureBytes> OBKeychain::readDataStrict(const std::string& key) const { return read(key, true); }

std::optional<SecureBytes> OBKeychain::read(const std::string& key, bool strict) const {
  const auto q = query(key);
  std::optional<platform::SecretItem> item;
  try {
    item = store().read(q);
  } catch (const SecretStoreError& e) {
    throw OBKeychainError::readError(e.status());
  }
  if (item) {
    retryPendingLegacyRemoval(q);
    return std::move(item->data);
  }

  std::optional<platform::SecretItem> old;
  try {
    old = legacy().read(q);
  } catch (const SecretStoreError& e) {
    if (strict) throw OBKeychainError::readError(e.status());
    return std::nullopt;
  }
  if (!old) return std::nullopt;
  // Migrate: the legacy copy goes only once the current store holds the value. A copy that
  // appeared meanwhile (the other program migrated first) counts as stored.
  bool stored = false;
  try {
    store().add(q, old->data, SecretAttributes{platformValue(OBKeychainAccessibility::whenUnlockedThisDeviceOnly),
                                               std::nullopt});
    stored = true;
  } catch (const SecretStoreError& e) {
    stored = e.status() == platform::SecretStatus::duplicateItem;
  }
  if (!stored) return std::move(old->data);  // keep the legacy item; the next read tries again
  removeLegacy(q);
  OB_LOG_INFO(kCategory, "✅ [OBKeychain] Migrated keychain item '" + key + "' to Data Protection Keychain");
  return std::move(old->data);
}

std::optional<SecureBytes> OBKeychain::readData(const std::string& key,
                                                const OBKeychainAuthenticationContext* context) const {
  if (!context) return readData(key);
  const auto q = query(key);
  std::optional<platform::SecretItem> item;
  try {
    item = store().read(q);
  } catch (const SecretStoreError& e) {
    throw OBKeychainError::readError(e.status());
  }
  if (item) return std::move(item->data);
  try {
    auto old = legacy().read(q);
    if (!old) return std::nullopt;
    OB_LOG_INFO(kCategory, "⚠️ [OBKeychain] Found legacy keychain item '" + key +
                               "' with access control - manual migration required");
    return std::move(old->data);
  } catch (const SecretStoreError&) {
    return std::nullopt;
  }
}

std::optional<std::string> OBKeychain::readString(const std::string& key) const {
  auto data = readData(key);
  if (!data) return std::nullopt;
  std::string text(data->begin(), data->end());
  // reject text that is not UTF-8
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return std::nullopt;
    i += n;
  }
  return text;
}

std::optional<nlohmann::json> OBKeychain::readJson(const std::string& key) const {
  auto data = readData(key);
  if (!data) return std::nullopt;
  auto parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
  if (parsed.is_discarded()) throw OBKeychainError(OBKeychainError::Code::invalidData);
  return parsed;
}

bool OBKeychain::exists(const std::string& key) const {
  try {
    return readData(key).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

void OBKeychain::remove(const std::string& key) const {
  // Both stores: a legacy copy left behind would be migrated back by the next read.
  const auto q = query(key);
  try {
    store().remove(q);
  } catch (const SecretStoreError& e) {
    if (e.status() != platform::SecretStatus::itemNotFound) throw OBKeychainError::deleteError(e.status());
  }
  try {
    if (legacy().remove(q) > 0)
      OB_LOG_INFO(kCategory, "✅ [OBKeychain] Deleted legacy keychain item '" + key + "'");
    markPending(q, false);
  } catch (const SecretStoreError& e) {
    if (e.status() == platform::SecretStatus::itemNotFound) return;
    markPending(q, true);
    throw OBKeychainError::deleteError(e.status());
  }
}

void OBKeychain::clearAll() const {
  const SecretQuery q{serviceName_, std::nullopt, accessGroup_};
  std::optional<std::int32_t> failure;
  try {
    store().remove(q);
  } catch (const SecretStoreError& e) {
    if (e.status() != platform::SecretStatus::itemNotFound) failure = e.status();
  }
  try {
    if (legacy().remove(q) > 0)
      OB_LOG_INFO(kCategory, "✅ [OBKeychain] Cleared legacy keychain items for service '" + serviceName_ + "'");
  } catch (const SecretStoreError& e) {
    // Legacy copies left behind would be migrated back by the next reads.
    if (!failure && e.status() != platform::SecretStatus::itemNotFound) failure = e.status();
  }
  if (failure) throw OBKeychainError::deleteError(*failure);
}

void OBKeychain::writeSecureData(const std::string& key, std::size_t byteCount,
                                 OBKeychainAccessibility accessibility) const {
  SecureBytes bytes;
  try {
    bytes = primitives::randomBytes(byteCount);
  } catch (const std::exception&) {
    throw OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed);
  }
  write(bytes, key, accessibility);
}

std::string OBKeychain::generateAndStoreSecureToken(const std::string& key, std::size_t length,
                                                    OBKeychainAccessibility accessibility) const {
  SecureBytes bytes;
  try {
    bytes = primitives::randomBytes(length);
  } catch (const std::exception&) {
    throw OBKeychainError(OBKeychainError::Code::secureDataGenerationFailed);
  }
  const std::string token = hexEncodedString(bytes);
  write(view(token), key, accessibility);
  return token;
}

std::string OBKeychain::vaultKeyItemName(const std::string& userId, const std::string& workspaceId,
                                         const std::string& vaultName) {
  return "vault.key." + userId + "." + workspaceId + "." + vaultName;
}

std::string OBKeychain::vaultKey(const std::string& userId, const std::string& workspaceId,
                                 const std::string& vaultName) {
  return userId + "." + workspaceId + "." + vaultName + ".vaultKey";
}

void OBKeychain::validateAccessGroupConfiguration() const {
  if (!accessGroup_) throw OBKeychainError(OBKeychainError::Code::accessGroupNotConfigured);
  const auto expected = SecurityEnvironment::appGroupIdentifier();
  if (*accessGroup_ != expected) throw OBKeychainError::accessGroupMismatch(expected, *accessGroup_);
}

void OBKeychain::storeVaultKey(ByteView key, const std::string& userId, const std::string& workspaceId,
                               const std::string& vaultName) const {
  validateAccessGroupConfiguration();
  write(key, vaultKeyItemName(userId, workspaceId, vaultName), OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
}

void OBKeychain::storeVaultKeyWithBiometrics(ByteView key, const std::string& userId, const std::string& workspaceId,
                                             const std::string& vaultName) const {
  validateAccessGroupConfiguration();
  // The Secret Service cannot bind an item to biometry or any user-presence check: storing it
  // anyway would leave a key its caller believes is protected readable by any process of the
  // user. Refuse, and let the caller fall back to storeVaultKey knowingly.
  (void)key;
  (void)userId;
  (void)workspaceId;
  (void)vaultName;
  throw OBKeychainError::biometryUnavailable();
}

std::optional<SecureBytes> OBKeychain::retrieveVaultKey(const std::string& userId, const std::string& workspaceId,
                                                        const std::string& vaultName) const {
  validateAccessGroupConfiguration();
  return readData(vaultKeyItemName(userId, workspaceId, vaultName));
}

std::optional<SecureBytes> OBKeychain::retrieveVaultKeyWithBiometrics(
    const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
    const OBKeychainAuthenticationContext* context) const {
  validateAccessGroupConfiguration();
  return readData(vaultKeyItemName(userId, workspaceId, vaultName), context);
}

void OBKeychain::deleteVaultKeys(const std::string& userId, const std::string& workspaceId,
                                 const std::string& vaultName, const std::optional<std::string>&) const {
  validateAccessGroupConfiguration();
  try {
    remove(vaultKeyItemName(userId, workspaceId, vaultName));
  } catch (const OBKeychainError&) {
  }
}

}  // namespace ob::security
