#include "OBFeatures/Session/UserDataAccess.h"

#include <stdexcept>

#include "OBFeatures/Auth/SSOAuthService.h"
#include "OBFeatures/Session/UserPinKeychainStore.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBFeatures/UserDatabase/ConfigUsers.h"
#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBFeatures/UserService/UserService.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"

namespace ob::features {

void UserDatabasePinAccess::initializeDatabase(const std::string& userId) { database_.initializeDatabase(userId); }

std::optional<std::string> UserDatabasePinAccess::getUserPin(const std::string& userId) {
  auto row = database_.getUserPin(userId);
  if (!row) return std::nullopt;
  return row->pin;
}

void UserDatabasePinAccess::deleteUserPin(const std::string& userId) { database_.deleteUserPin(userId); }

bool UserDatabasePinAccess::hasUserRow(const std::string& userId) { return database_.getUser(userId).has_value(); }

FetchCurrentUserResult UserServiceSignInAccess::fetchAndSetCurrentUser() {
  auto r = deps_.users->fetchAndSetCurrentUser();
  return {r.success, r.errorCode};
}

std::optional<std::string> UserServiceSignInAccess::currentUserId() { return deps_.session->getCurrentUserId(); }

UserPublicKeysResult UserServiceSignInAccess::getUserPublicKeys(const std::string&, int offset, int limit) {
  // The user service always asks for the current user's active keys.
  auto r = deps_.users->getUserPublicKeys(UserKeyFilter{}, offset, limit);
  return {r.userKeys, r.errorMessage};
}

std::optional<UserKeyData> UserServiceSignInAccess::getLatestPublicKey(const std::vector<UserKeyData>& keys) {
  return UserService::getLatestPublicKey(keys);
}

void UserServiceSignInAccess::updateUserIntoDatabase() {
  auto user = deps_.users->getCurrentUserInfo();
  if (!user) user = deps_.session->currentUser.value();
  if (!user) throw std::runtime_error("No current user to save into the user database");
  deps_.users->updateUserIntoDatabase(*user);
}

void UserServiceSignInAccess::clearSession() { deps_.users->clearSession(); }

bool UserServiceSignInAccess::userFolderExists(const std::string& userId) {
  return deps_.paths->userFolderExists(userId);
}

void UserServiceSignInAccess::deleteUserDatabaseAndFolder(const std::string& userId) {
  // Nothing may still write into the folder being removed.
  deps_.database->closeConnection();
  SQLCipherConnectionCache::shared().evictAllUnder(deps_.paths->getUserFolderPath(userId));
  deps_.paths->deleteUserDatabaseAndFolder(userId);
}

void UserServiceSignInAccess::removeUserConfig(const std::string& hashedName) {
  deps_.configUsers->removeUserConfigWithHashedName(hashedName);
}

bool UserServiceSignInAccess::hasUserSeed(const std::string& userId) {
  return deps_.security->getUserSeed(userId).has_value();
}

void UserServiceSignInAccess::removeUserSeed(const std::string& userId) { deps_.security->removeUserSeed(userId); }

std::optional<std::string> UserServiceSignInAccess::publicKeyFromUserSeed(const std::string& userId) {
  if (!deps_.security->getUserSeed(userId)) return std::nullopt;
  auto key = deps_.security->getUserPublicKey(userId);
  if (!key) throw std::runtime_error("The public key could not be derived from the user seed");
  return key;
}

void wireSignIn(SSOAuthService& auth, UserServiceSignInAccess::Dependencies deps) {
  if (!auth.userPinPolicy())
    auth.setUserPinPolicy(
        std::make_shared<DatabaseUserPinPolicy>(std::make_shared<UserDatabasePinAccess>(*deps.database)));
  auth.setUserAccess(std::make_shared<UserServiceSignInAccess>(deps));
}

}  // namespace ob::features
