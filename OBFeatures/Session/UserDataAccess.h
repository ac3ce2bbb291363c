#pragma once
// The program's wiring of what sign-in and the PIN store need of the user's data: the user
// service, the session and the user database behind `SignInUserAccess`, and the user
// database behind `UserPinDatabaseAccess`. Each call blocks like the service it reaches;
// errors pass on unchanged.

#include <memory>

#include "OBFeatures/Session/SignInUserAccess.h"
#include "OBFeatures/Session/UserPinDatabaseAccess.h"

namespace ob::security {
class OBSecurity;
}

namespace ob::features {

class UserDatabaseService;
class UserDatabasePathServiceProtocol;
class UserService;
class UserSessionService;
class ConfigUsers;
class SSOAuthService;

class UserDatabasePinAccess final : public UserPinDatabaseAccess {
 public:
  explicit UserDatabasePinAccess(UserDatabaseService& database) : database_(database) {}
  void initializeDatabase(const std::string& userId) override;
  std::optional<std::string> getUserPin(const std::string& userId) override;
  void deleteUserPin(const std::string& userId) override;
  bool hasUserRow(const std::string& userId) override;

 private:
  UserDatabaseService& database_;
};

class UserServiceSignInAccess final : public SignInUserAccess {
 public:
  struct Dependencies {
    UserService* users = nullptr;
    UserSessionService* session = nullptr;
    UserDatabaseService* database = nullptr;
    UserDatabasePathServiceProtocol* paths = nullptr;
    const ConfigUsers* configUsers = nullptr;
    const security::OBSecurity* security = nullptr;
  };
  explicit UserServiceSignInAccess(Dependencies deps) : deps_(deps) {}

  FetchCurrentUserResult fetchAndSetCurrentUser() override;
  std::optional<std::string> currentUserId() override;
  UserPublicKeysResult getUserPublicKeys(const std::string& filter, int offset, int limit) override;
  std::optional<UserKeyData> getLatestPublicKey(const std::vector<UserKeyData>& keys) override;
  /// Saves the current user; throws the user service's failure, or when there is no current
  /// user (nothing to save is not a success).
  void updateUserIntoDatabase() override;
  void clearSession() override;
  bool userFolderExists(const std::string& userId) override;
  void deleteUserDatabaseAndFolder(const std::string& userId) override;
  void removeUserConfig(const std::string& hashedName) override;
  bool hasUserSeed(const std::string& userId) override;
  void removeUserSeed(const std::string& userId) override;
  std::optional<std::string> publicKeyFromUserSeed(const std::string& userId) override;

 private:
  Dependencies deps_;
};

/// Gives the sign-in service its access to the user's data, and the database PIN policy
/// unless the program already set one.
void wireSignIn(SSOAuthService& auth, UserServiceSignInAccess::Dependencies deps);

}  // namespace ob::features
