#include "OBFeatures/Session/UserPinKeychainStore.h"

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBFeatures/Auth/SSOLogger.h"
#include "OBSecurity/Crypto/SecurityPrimitives.h"

namespace ob::features {
namespace {

constexpr const char* kRecordPrefix = "$argon2id$v=19$m=65536,t=3,p=1$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string unpadded(ByteView bytes) {
  std::string s = base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

std::optional<Bytes> fromUnpadded(std::string s) {
  while (s.size() % 4 != 0) s.push_back('=');
  return base64Decode(s);
}

std::string sha256Hex(const std::string& text) {
  // Throws when the digest fails: a failed digest is never answered with the input.
  return hexEncodedString(security::primitives::sha256(view(text)));
}

bool isPlainDigest(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool verifyRecord(const std::string& pin, const std::string& record) {
  const auto parsed = UserPinKeychainStore::parseRecord(record);
  if (!parsed) return false;
  const SecureBytes computed = security::primitives::argon2id(view(pin), parsed->salt, kHashBytes);
  return constantTimeEquals(computed, parsed->hash);
}

void securityLine(const std::string& line) { OB_LOG_INFO(AppLogCategory::security, line); }

}  // namespace

int pinLength(UserPinVersion version) { return version == UserPinVersion::legacy4 ? 4 : 6; }

UserPinKeychainStore& UserPinKeychainStore::shared() {
  static UserPinKeychainStore store;
  return store;
}

UserPinKeychainStore::UserPinKeychainStore(std::shared_ptr<security::OBKeychain> keychain,
                                           std::optional<std::string> bundleIdentifier)
    : keychain_(keychain ? std::move(keychain) : security::OBKeychain::shared()),
      bundleIdentifier_(bundleIdentifier.value_or(AppConfiguration::bundleIdentifier())) {}

std::string UserPinKeychainStore::itemKey(const std::string& bundleIdentifier, const std::string& userId) {
  std::string key = bundleIdentifier + ".pin.v2." + sha256Hex(userId);
  const std::string marker = ".fileprovider";
  for (auto at = key.find(marker); at != std::string::npos; at = key.find(marker)) key.erase(at, marker.size());
  return key;
}

std::optional<UserPinKeychainStore::Record> UserPinKeychainStore::parseRecord(const std::string& record) {
  if (record.rfind(kRecordPrefix, 0) != 0) return std::nullopt;
  const std::string rest = record.substr(std::char_traits<char>::length(kRecordPrefix));
  const auto dollar = rest.find('$');
  if (dollar == std::string::npos) return std::nullopt;
  auto salt = fromUnpadded(rest.substr(0, dollar));
  auto hash = fromUnpadded(rest.substr(dollar + 1));
  if (!salt || !hash || salt->size() < 8 || hash->size() != kHashBytes) return std::nullopt;
  return Record{std::move(*salt), std::move(*hash)};
}

std::string UserPinKeychainStore::makeRecord(const std::string& pin) {
  const SecureBytes salt = security::primitives::randomBytes(kSaltBytes);
  const SecureBytes hash = security::primitives::argon2id(view(pin), salt, kHashBytes);
  return std::string(kRecordPrefix) + unpadded(salt) + "$" + unpadded(hash);
}

std::optional<std::string> UserPinKeychainStore::readItem(const std::string& userId) const {
  try {
    auto data = keychain_->readData(itemKey(bundleIdentifier_, userId));
    if (!data || data->empty()) return std::nullopt;
    return std::string(data->begin(), data->end());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> UserPinKeychainStore::legacyHash(const std::string& userId) const {
  std::lock_guard g(lock_);
  auto it = legacyHashes_.find(userId);
  if (it == legacyHashes_.end()) return std::nullopt;
  return it->second;
}

void UserPinKeychainStore::save(const std::string& pin, const std::string& userId) {
  const std::string record = makeRecord(pin);
  keychain_->write(view(record), itemKey(bundleIdentifier_, userId),
                   security::OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
  {
    std::lock_guard g(lock_);
    legacyHashes_.erase(userId);
  }
  securityLine("✅ User PIN saved to Keychain for user: " + userId);
}

bool UserPinKeychainStore::verify(const std::string& pin, const std::string& userId) {
  try {
    if (auto stored = readItem(userId)) {
      if (isPlainDigest(*stored)) {
        // An item from an earlier version: check it once, then replace it with a record.
        if (!constantTimeEquals(view(sha256Hex(pin)), view(*stored))) return false;
        try {
          save(pin, userId);
        } catch (const std::exception& e) {
          securityLine(std::string("⚠️ PIN item not upgraded: ") + e.what());
        }
        return true;
      }
      return verifyRecord(pin, *stored);
    }
    if (auto legacy = legacyHash(userId)) return constantTimeEquals(view(sha256Hex(pin)), view(*legacy));
  } catch (...) {
  }
  return false;
}

bool UserPinKeychainStore::hasPin(const std::string& userId) const {
  return readItem(userId).has_value() || legacyHash(userId).has_value();
}

bool UserPinKeychainStore::hasPinOrThrow(const std::string& userId) const {
  auto data = keychain_->readDataStrict(itemKey(bundleIdentifier_, userId));
  return (data && !data->empty()) || legacyHash(userId).has_value();
}

UserPinVersion UserPinKeychainStore::pinVersion(const std::string& userId) const {
  if (readItem(userId)) return UserPinVersion::v6;
  if (legacyHash(userId)) return UserPinVersion::legacy4;
  return UserPinVersion::none;
}

int UserPinKeychainStore::pinLength(const std::string& userId) const {
  return features::pinLength(pinVersion(userId));
}

void UserPinKeychainStore::remove(const std::string& userId) {
  {
    std::lock_guard g(lock_);
    legacyHashes_.erase(userId);
  }
  keychain_->remove(itemKey(bundleIdentifier_, userId));
}

void UserPinKeychainStore::loadLegacyDatabasePin(const std::string& userId, UserPinDatabaseAccess& database) {
  if (readItem(userId)) {
    {
      std::lock_guard g(lock_);
      legacyHashes_.erase(userId);
    }
    deleteLegacyDatabasePin(userId, database);
    return;
  }
  std::optional<std::string> pin;
  try {
    pin = database.getUserPin(userId);
  } catch (...) {
    pin.reset();
  }
  std::lock_guard g(lock_);
  if (!pin || pin->empty()) {
    legacyHashes_.erase(userId);
    return;
  }
  legacyHashes_[userId] = *pin;
  securityLine("ℹ️ Legacy 4-digit PIN found in user_pins for user: " + userId + " — upgrade required");
}

void UserPinKeychainStore::deleteLegacyDatabasePin(const std::string& userId, UserPinDatabaseAccess& database) {
  try {
    database.deleteUserPin(userId);
  } catch (const std::exception& e) {
    securityLine("⚠️ Legacy user_pins row not deleted for user " + userId + ": " + e.what());
  }
}

bool DatabaseUserPinPolicy::isLocalDataUsable(const std::string& userId) {
  SSOLogger::logAuth("🔍 Checking if database and PIN exist for user...");
  try {
    database_->initializeDatabase(userId);
    auto pin = database_->getUserPin(userId);
    if (pin && !pin->empty()) {
      SSOLogger::logAuth("✅ Database and PIN are accessible");
      return true;
    }
    SSOLogger::logAuth("⚠️ PIN not found or empty for user");
    return false;
  } catch (const std::exception& e) {
    // Unreadable is not "no PIN": the caller must not delete data on it.
    SSOLogger::logAuth(std::string("⚠️ Failed to access database or PIN: ") + e.what());
    throw;
  }
}

bool KeychainUserPinPolicy::isLocalDataUsable(const std::string& userId) {
  SSOLogger::logAuth("🔍 Checking if database, user row and device PIN exist for user...");
  try {
    database_->initializeDatabase(userId);
    if (!database_->hasUserRow(userId)) {
      SSOLogger::logAuth("⚠️ User row not found in database");
      return false;
    }
    (void)database_->getUserPin(userId);  // an unreadable user_pins table is an error, not "no PIN"
  } catch (const std::exception& e) {
    SSOLogger::logAuth(std::string("⚠️ Failed to access database or user row: ") + e.what());
    throw;
  }
  store_.loadLegacyDatabasePin(userId, *database_);
  if (store_.hasPinOrThrow(userId)) {
    SSOLogger::logAuth("✅ Database, user row and device PIN are accessible");
    return true;
  }
  SSOLogger::logAuth("⚠️ No PIN on this device for user");
  return false;
}

}  // namespace ob::features
