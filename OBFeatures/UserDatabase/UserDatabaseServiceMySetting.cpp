// User and workspace settings: one row per workspace in each table, keyed by the workspace
// id, else the setting id, else "default".

#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/User/SmallRecords.h"
#include "OBFeatures/UserDatabase/UserDatabaseRows.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBStorage/Database/Records/VaultRotation.h"

namespace ob::features {

namespace rows {
std::vector<TableDescriptor> userDatabaseTables() {
  auto of = [](auto tag) {
    using T = typename decltype(tag)::type;
    return TableDescriptor{T::tableName(), T::tableSchema()};
  };
  return {of(std::type_identity<User>{}),           of(std::type_identity<Workspace>{}),
          of(std::type_identity<UserPin>{}),        of(std::type_identity<VaultConfig>{}),
          of(std::type_identity<UserPublicKey>{}),  of(std::type_identity<VaultIdPool>{}),
          of(std::type_identity<UserPreference>{}), of(std::type_identity<VaultRotation>{}),
          of(std::type_identity<UserSetting>{}),    of(std::type_identity<WorkspaceSetting>{}),
          of(std::type_identity<ShareRecipientRecord>{}), of(std::type_identity<UserSyncAnchor>{})};
}
}  // namespace rows

// MARK: User settings

void UserDatabaseService::saveUserSetting(const UserSetting& setting) {
  auto repo = requireRepository();
  const auto key = setting.id();
  if (!rows::getById<UserSetting>(*repo, key)) {
    rows::insert(*repo, setting);
    OB_LOG_INFO(AppLogCategory::database, "✅ User setting saved for workspace: " + key);
  } else {
    rows::update(*repo, setting, key);
    OB_LOG_INFO(AppLogCategory::database, "✅ User setting updated for workspace: " + key);
  }
}

void UserDatabaseService::saveUserSettings(const std::vector<UserSetting>& settings) {
  for (const auto& s : settings) saveUserSetting(s);
}

std::optional<UserSetting> UserDatabaseService::getUserSetting(const std::string& workspaceId) {
  return rows::getById<UserSetting>(*requireRepository(), workspaceId);
}

std::vector<UserSetting> UserDatabaseService::getAllUserSettings() {
  return rows::getAll<UserSetting>(*requireRepository());
}

void UserDatabaseService::deleteUserSetting(const std::string& workspaceId) {
  auto repo = requireRepository();
  if (!rows::getById<UserSetting>(*repo, workspaceId)) {
    OB_LOG_INFO(AppLogCategory::database, "ℹ️ No user setting found to delete for workspace: " + workspaceId);
    return;
  }
  rows::deleteById<UserSetting>(*repo, workspaceId);
  OB_LOG_INFO(AppLogCategory::database, "✅ User setting deleted for workspace: " + workspaceId);
}

void UserDatabaseService::deleteAllUserSettings() {
  auto repo = requireRepository();
  const auto all = rows::getAll<UserSetting>(*repo);
  for (const auto& s : all) rows::deleteById<UserSetting>(*repo, s.id());
  OB_LOG_INFO(AppLogCategory::database, "✅ Deleted all " + std::to_string(all.size()) + " user settings");
}

// MARK: Workspace settings

void UserDatabaseService::saveWorkspaceSetting(const WorkspaceSetting& setting) {
  auto repo = requireRepository();
  const auto key = setting.id();
  if (!rows::getById<WorkspaceSetting>(*repo, key)) {
    rows::insert(*repo, setting);
    OB_LOG_INFO(AppLogCategory::database, "✅ Workspace setting saved for workspace: " + key);
  } else {
    rows::update(*repo, setting, key);
  }
}

void UserDatabaseService::saveWorkspaceSettings(const std::vector<WorkspaceSetting>& settings) {
  for (const auto& s : settings) saveWorkspaceSetting(s);
}

std::optional<WorkspaceSetting> UserDatabaseService::getWorkspaceSetting(const std::string& workspaceId) {
  return rows::getById<WorkspaceSetting>(*requireRepository(), workspaceId);
}

std::vector<WorkspaceSetting> UserDatabaseService::getAllWorkspaceSettings() {
  return rows::getAll<WorkspaceSetting>(*requireRepository());
}

void UserDatabaseService::deleteWorkspaceSetting(const std::string& workspaceId) {
  auto repo = requireRepository();
  if (!rows::getById<WorkspaceSetting>(*repo, workspaceId)) {
    OB_LOG_INFO(AppLogCategory::database, "ℹ️ No workspace setting found to delete for workspace: " + workspaceId);
    return;
  }
  rows::deleteById<WorkspaceSetting>(*repo, workspaceId);
  OB_LOG_INFO(AppLogCategory::database, "✅ Workspace setting deleted for workspace: " + workspaceId);
}

void UserDatabaseService::deleteAllWorkspaceSettings() {
  auto repo = requireRepository();
  const auto all = rows::getAll<WorkspaceSetting>(*repo);
  for (const auto& s : all) rows::deleteById<WorkspaceSetting>(*repo, s.id());
  OB_LOG_INFO(AppLogCategory::database, "✅ Deleted all " + std::to_string(all.size()) + " workspace settings");
}

}  // namespace ob::features
