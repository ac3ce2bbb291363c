#include "OBFeatures/UserDatabase/UserDatabasePathService.h"

#include <iostream>
#include <sstream>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Files/FileUtilities.h"

namespace fs = std::filesystem;

namespace ob::features {
namespace {

std::string pathErrorText(UserDatabasePathError::Code code, const std::string& detail) {
  switch (code) {
    case UserDatabasePathError::Code::folderCreationFailed: return "Failed to create user folder at: " + detail;
    case UserDatabasePathError::Code::securityServiceError: return "Security service error: " + detail;
    case UserDatabasePathError::Code::pathExpansionFailed: return "Failed to get application support directory path";
    case UserDatabasePathError::Code::applicationSupportDirectoryNotFound: return "Application support directory not found";
  }
  return {};
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::string description(UserDatabaseStatus status) {
  switch (status) {
    case UserDatabaseStatus::newUser: return "New user - no existing data";
    case UserDatabaseStatus::existingUserCanDecrypt: return "Existing user - can decrypt database";
    case UserDatabaseStatus::existingUserCannotDecrypt: return "Existing user - cannot decrypt database";
    case UserDatabaseStatus::corruptedState: return "Corrupted state - folder exists but database missing";
  }
  return {};
}

std::string UserDatabaseInfo::debugText() const {
  std::ostringstream out;
  out << "\n📁 User Database Info:\n"
      << "  User ID: " << userId << "\n"
      << "  Hashed User ID: " << hashedUserId << "\n"
      << "  Folder Path: " << folderPath << "\n"
      << "  Database Path: " << databasePath << "\n"
      << "  Folder Exists: " << (folderExists ? "true" : "false") << "\n"
      << "  Database Exists: " << (databaseExists ? "true" : "false") << "\n"
      << "  Status: " << description(status) << "\n";
  return out.str();
}

void UserDatabaseInfo::printDebugInfo() const { std::cout << debugText(); }

UserDatabasePathError::UserDatabasePathError(Code code, std::string detail)
    : LocalizedError(pathErrorText(code, detail)), code_(code) {}

fs::path userBaseFolder() {
  auto container = platform::groupContainerPath(AppConfiguration::appGroupIdentifier());
  if (!container) throw UserDatabasePathError(UserDatabasePathError::Code::applicationSupportDirectoryNotFound);
  return *container / "com.ombrix";
}

std::string hashedName(const OBSecurity& security, const std::string& text) {
  auto digest = security.getHashed(text);
  if (!digest || digest->size() != 64)
    throw UserDatabasePathError(UserDatabasePathError::Code::securityServiceError, "digest could not be computed");
  return *digest;
}

UserDatabasePathService::UserDatabasePathService(const OBSecurity& security, BaseFolderProvider baseFolder)
    : security_(security), baseFolder_(baseFolder ? std::move(baseFolder) : BaseFolderProvider(userBaseFolder)) {}

UserDatabasePathService& UserDatabasePathService::shared() {
  static UserDatabasePathService instance(OBSecurity::shared());
  return instance;
}

fs::path UserDatabasePathService::baseDirectoryPath() const { return baseFolder_(); }

std::string UserDatabasePathService::getUserFolderPath(const std::string& userId) {
  return (baseDirectoryPath() / hashedName(security_, userId)).string();
}

std::string UserDatabasePathService::getWorkspaceFolderPath(const std::string& userId, const std::string& workspaceId) {
  return (fs::path(getUserFolderPath(userId)) / hashedName(security_, workspaceId)).string();
}

std::string UserDatabasePathService::getDatabasePath(const std::string& userId) {
  const auto name = hashedName(security_, userId);
  return (baseDirectoryPath() / name / (name + ".db")).string();
}

bool UserDatabasePathService::userFolderExists(const std::string& userId) { return pathExists(getUserFolderPath(userId)); }

bool UserDatabasePathService::userDatabaseExists(const std::string& userId) { return pathExists(getDatabasePath(userId)); }

void UserDatabasePathService::createUserFolderIfNeeded(const std::string& userId) {
  const auto base = baseDirectoryPath();
  if (!pathExists(base)) {
    platform::ensureDirectory(base, 0700);
    OB_LOG_INFO(AppLogCategory::file, "✅ Created base app support directory: " + base.string());
  }
  const fs::path folder = getUserFolderPath(userId);
  if (pathExists(folder)) return;
  platform::ensureDirectory(folder, 0700);
  OB_LOG_INFO(AppLogCategory::file, "✅ Created user folder: " + folder.string());
}

void UserDatabasePathService::createWorkspaceFolderIfNeeded(const std::string& userId, const std::string& workspaceId) {
  createUserFolderIfNeeded(userId);
  const fs::path folder = getWorkspaceFolderPath(userId, workspaceId);
  if (pathExists(folder)) return;
  platform::ensureDirectory(folder, 0700);
  OB_LOG_INFO(AppLogCategory::file, "✅ Created workspace folder: " + folder.string());
}

UserDatabaseStatus UserDatabasePathService::checkUserDatabaseStatus(const std::string& userId) {
  const bool folder = userFolderExists(userId);
  const bool database = userDatabaseExists(userId);
  // A folder without a database is a user whose database is still to be created in it.
  if (!folder || !database) return UserDatabaseStatus::newUser;
  return canDecryptDatabase(userId) ? UserDatabaseStatus::existingUserCanDecrypt
                                    : UserDatabaseStatus::existingUserCannotDecrypt;
}

bool UserDatabasePathService::canDecryptDatabase(const std::string& userId) {
  auto key = security_.getCommonDatabaseEncryptedKey(userId);
  if (!key) return false;
  try {
    auto repository = LiveSQLCipherRepository::open(getDatabasePath(userId), std::move(*key));
    repository->close();  // a probe only: never keep the database open
    return true;
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::database,
                "❌ Cannot decrypt database for user " + userId + ": " + localizedDescriptionOf(e));
    return false;
  }
}

UserDatabaseInfo UserDatabasePathService::getUserDatabaseInfo(const std::string& userId) {
  UserDatabaseInfo info;
  info.userId = userId;
  info.folderPath = getUserFolderPath(userId);
  info.databasePath = getDatabasePath(userId);
  info.status = checkUserDatabaseStatus(userId);
  info.hashedUserId = hashedName(security_, userId);
  info.folderExists = pathExists(info.folderPath);
  info.databaseExists = pathExists(info.databasePath);
  return info;
}

void UserDatabasePathService::deleteUserDatabaseAndFolder(const std::string& userId) {
  const fs::path folder = getUserFolderPath(userId);
  if (!pathExists(folder)) {
    OB_LOG_INFO(AppLogCategory::file, "⚠️ User folder does not exist: " + folder.string());
    return;
  }
  fs::remove_all(folder);  // throws the file system's error
  OB_LOG_INFO(AppLogCategory::file, "✅ Deleted user folder and database: " + folder.string());
}

}  // namespace ob::features
