#pragma once
// Where each user's files live in the application group container:
//
//   <container>/com.ombrix/H(user)/H(user).db      the user's encrypted database
//   <container>/com.ombrix/H(user)/H(workspace)/   one folder per workspace
//
// H(x) is the lower-case hex SHA-256 of x's UTF-8 bytes, so no identifier shows in a path;
// a digest that cannot be made is an error, never the identifier itself. Folders are
// created 0700. The extension uses the same layout from its own process.
//
// Stateless and synchronous; callable from any thread. A missing group container is a
// configuration error thrown as `applicationSupportDirectoryNotFound`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "OBCore/Foundation/Errors.h"

namespace ob::security {
class OBSecurity;
}

namespace ob::features {

using security::OBSecurity;

enum class UserDatabaseStatus { newUser, existingUserCanDecrypt, existingUserCannotDecrypt, corruptedState };
std::string description(UserDatabaseStatus status);

struct UserDatabaseInfo {
  std::string userId;
  std::string hashedUserId;
  std::string folderPath;
  std::string databasePath;
  bool folderExists = false;
  bool databaseExists = false;
  UserDatabaseStatus status = UserDatabaseStatus::newUser;

  std::string debugText() const;
  /// Writes `debugText()` to standard output.
  void printDebugInfo() const;
};

class UserDatabasePathError : public LocalizedError {
 public:
  enum class Code { folderCreationFailed, securityServiceError, pathExpansionFailed, applicationSupportDirectoryNotFound };
  explicit UserDatabasePathError(Code code, std::string detail = {});
  Code code() const { return code_; }
  std::string errorDescription() const { return what(); }
  std::string localizedDescription() const override { return what(); }

 private:
  Code code_;
};

/// `<group container>/com.ombrix`, not created; throws `applicationSupportDirectoryNotFound`
/// when the group container cannot be had.
std::filesystem::path userBaseFolder();

/// Lower-case hex SHA-256 of the text; throws `securityServiceError` when the digest fails.
std::string hashedName(const OBSecurity& security, const std::string& text);

class UserDatabasePathServiceProtocol {
 public:
  virtual ~UserDatabasePathServiceProtocol() = default;
  virtual std::string getUserFolderPath(const std::string& userId) = 0;
  virtual std::string getWorkspaceFolderPath(const std::string& userId, const std::string& workspaceId) = 0;
  virtual std::string getDatabasePath(const std::string& userId) = 0;
  virtual bool userFolderExists(const std::string& userId) = 0;
  virtual bool userDatabaseExists(const std::string& userId) = 0;
  virtual void createUserFolderIfNeeded(const std::string& userId) = 0;
  virtual void createWorkspaceFolderIfNeeded(const std::string& userId, const std::string& workspaceId) = 0;
  virtual UserDatabaseStatus checkUserDatabaseStatus(const std::string& userId) = 0;
  virtual UserDatabaseInfo getUserDatabaseInfo(const std::string& userId) = 0;
  virtual void deleteUserDatabaseAndFolder(const std::string& userId) = 0;
};

class UserDatabasePathService final : public UserDatabasePathServiceProtocol {
 public:
  using BaseFolderProvider = std::function<std::filesystem::path()>;
  /// `baseFolder` defaults to `userBaseFolder()`.
  explicit UserDatabasePathService(const OBSecurity& security, BaseFolderProvider baseFolder = {});
  static UserDatabasePathService& shared();

  std::string getUserFolderPath(const std::string& userId) override;
  std::string getWorkspaceFolderPath(const std::string& userId, const std::string& workspaceId) override;
  std::string getDatabasePath(const std::string& userId) override;
  bool userFolderExists(const std::string& userId) override;
  bool userDatabaseExists(const std::string& userId) override;
  void createUserFolderIfNeeded(const std::string& userId) override;
  void createWorkspaceFolderIfNeeded(const std::string& userId, const std::string& workspaceId) override;
  UserDatabaseStatus checkUserDatabaseStatus(const std::string& userId) override;
  UserDatabaseInfo getUserDatabaseInfo(const std::string& userId) override;
  void deleteUserDatabaseAndFolder(const std::string& userId) override;

  const OBSecurity& security() const { return security_; }

 private:
  std::filesystem::path baseDirectoryPath() const;
  bool canDecryptDatabase(const std::string& userId);

  const OBSecurity& security_;
  BaseFolderProvider baseFolder_;
};

}  // namespace ob::features
