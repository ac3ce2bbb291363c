#pragma once
// The per-user PIN, kept as an Argon2id record in a keychain item whose name the application
// and the File Provider extension compute alike (bundle id without ".fileprovider", ".pin.v2.",
// SHA-256 of the user id). Record: "$argon2id$v=19$m=65536,t=3,p=1$<salt>$<hash>" (unpadded
// base64, 16-byte random salt per save, 32-byte hash). A plain SHA-256 digest left by an
// earlier version verifies once, in constant time, and is rewritten as a record at once.
// Four-digit PINs of the user_pins table (SHA-256 digests) are cached in memory, verified in
// constant time and stay `legacy4` until a new PIN is saved. The PIN is never stored, cached
// or logged. Thread-safe: the cache is under a lock; keychain calls run on the caller's thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OBFeatures/Session/UserPinDatabaseAccess.h"
#include "OBFeatures/Session/UserPinPolicy.h"
#include "OBSecurity/Keychain/OBKeychain.h"

namespace ob::features {

enum class UserPinVersion { none, legacy4, v6 };
int pinLength(UserPinVersion version);

class UserPinKeychainStore {
 public:
  static constexpr int currentPinLength = 6;  // digits of a current PIN
  static constexpr int legacyPinLength = 4;

  static UserPinKeychainStore& shared();
  /// `keychain` defaults to the shared one (service "com.ombrix"); `bundleIdentifier` to the
  /// configured one.
  explicit UserPinKeychainStore(std::shared_ptr<security::OBKeychain> keychain = nullptr,
                                std::optional<std::string> bundleIdentifier = std::nullopt);

  static std::string itemKey(const std::string& bundleIdentifier, const std::string& userId);
  /// An Argon2id record of the PIN with a fresh salt; throws when it cannot be made.
  static std::string makeRecord(const std::string& pin);
  struct Record {
    Bytes salt;
    Bytes hash;
  };
  /// Salt and hash of a stored record of exactly that form (salt of 8 bytes or more, 32-byte
  /// hash); nothing for anything else.
  static std::optional<Record> parseRecord(const std::string& record);

  /// Throws on a keychain or digest failure; the cache is then unchanged.
  void save(const std::string& pin, const std::string& userId);
  bool verify(const std::string& pin, const std::string& userId);
  bool hasPin(const std::string& userId) const;
  /// As `hasPin`, but a keychain that cannot answer throws instead of reading as "no PIN".
  bool hasPinOrThrow(const std::string& userId) const;
  UserPinVersion pinVersion(const std::string& userId) const;
  int pinLength(const std::string& userId) const;
  void remove(const std::string& userId);
  void loadLegacyDatabasePin(const std::string& userId, UserPinDatabaseAccess& database);
  void deleteLegacyDatabasePin(const std::string& userId, UserPinDatabaseAccess& database);

 private:
  std::optional<std::string> readItem(const std::string& userId) const;
  std::optional<std::string> legacyHash(const std::string& userId) const;

  std::shared_ptr<security::OBKeychain> keychain_;
  std::string bundleIdentifier_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> legacyHashes_;
};

/// Usable when the user's user_pins row holds a PIN. A database that cannot answer throws.
class DatabaseUserPinPolicy final : public UserPinPolicy {
 public:
  explicit DatabaseUserPinPolicy(std::shared_ptr<UserPinDatabaseAccess> database) : database_(std::move(database)) {}
  bool isLocalDataUsable(const std::string& userId) override;

 private:
  std::shared_ptr<UserPinDatabaseAccess> database_;
};

/// Usable when the users table has the user and this device has a PIN. A database that
/// cannot answer throws.
class KeychainUserPinPolicy final : public UserPinPolicy {
 public:
  KeychainUserPinPolicy(std::shared_ptr<UserPinDatabaseAccess> database, UserPinKeychainStore& store)
      : database_(std::move(database)), store_(store) {}
  bool isLocalDataUsable(const std::string& userId) override;

 private:
  std::shared_ptr<UserPinDatabaseAccess> database_;
  UserPinKeychainStore& store_;
};

}  // namespace ob::features
