#pragma once
// What sign-in needs of the user service and the user's local data, as a small interface so
// that sign-in does not depend on the user database. The program wires the user service in;
// tests pass a fake. Calls may block; the sign-in flow calls them off the main queue.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OBFeatures/User/UserKeys.h"

namespace ob::features {

struct FetchCurrentUserResult {
  bool success = false;
  std::optional<std::string> errorCode;
};

struct UserPublicKeysResult {
  std::optional<std::vector<UserKeyData>> keys;
  std::optional<std::string> errorMessage;
};

class SignInUserAccess {
 public:
  virtual ~SignInUserAccess() = default;
  /// Fetches the profile and makes it the current user.
  virtual FetchCurrentUserResult fetchAndSetCurrentUser() = 0;
  /// The current user's id, when there is a current user.
  virtual std::optional<std::string> currentUserId() = 0;
  virtual UserPublicKeysResult getUserPublicKeys(const std::string& filter, int offset, int limit) = 0;
  /// The newest of the keys, or nothing.
  virtual std::optional<UserKeyData> getLatestPublicKey(const std::vector<UserKeyData>& keys) = 0;
  /// Saves the current user into the user database; throws on failure.
  virtual void updateUserIntoDatabase() = 0;
  virtual void clearSession() = 0;

  // The user's local data.
  /// Throws when the folder cannot be determined.
  virtual bool userFolderExists(const std::string& userId) = 0;
  /// Closes every cached database connection, then deletes the user's database and folder.
  virtual void deleteUserDatabaseAndFolder(const std::string& userId) = 0;
  /// Removes the user's entry (by the hex SHA-256 of the id) from the per-user configuration.
  virtual void removeUserConfig(const std::string& hashedName) = 0;

  // The user seed (the keychain by default).
  virtual bool hasUserSeed(const std::string& userId) = 0;
  virtual void removeUserSeed(const std::string& userId) = 0;
  /// Base64 of the ML-KEM-768 public key derived from the stored seed; nothing without a seed;
  /// throws when the derivation fails.
  virtual std::optional<std::string> publicKeyFromUserSeed(const std::string& userId) = 0;
};

}  // namespace ob::features
