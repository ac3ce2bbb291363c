#include "OBFeatures/Session/UserSessionService.h"

#include <algorithm>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBFeatures/User/SmallRecords.h"
#include "OBFeatures/User/UserDataErrors.h"
#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBNetwork/Analytics/NetworkAnalyticsLogger.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBSecurity/OBSecurity.h"

namespace ob::features {
namespace {

const CustomLogCategory& category() {
  static const CustomLogCategory c("com.obfeatures.user", "UserManager");
  return c;
}
void info(const std::string& line) { Log().log(LogLevel::info, line, category(), false, __FILE__, __func__, __LINE__); }
void error(const std::string& line) {
  Log().log(LogLevel::error, line, category(), false, __FILE__, __func__, __LINE__);
}

std::optional<Workspace> firstDefault(const std::vector<Workspace>& list) {
  for (const auto& w : list)
    if (w.isDefault) return w;
  if (list.empty()) return std::nullopt;
  return list.front();
}

}  // namespace

UserSessionService::UserSessionService(Dependencies deps) : deps_(deps) {
  if (!deps_.database) deps_.database = &UserDatabaseService::shared();
  if (!deps_.paths) deps_.paths = &UserDatabasePathService::shared();
  if (!deps_.security) deps_.security = &security::OBSecurity::shared();
  if (!deps_.context) deps_.context = &network::OBNetworkContext::shared();
  if (!deps_.analytics) deps_.analytics = &network::NetworkAnalyticsLogger::shared();
  if (!deps_.backgroundExecutor) deps_.backgroundExecutor = &TaskPool::shared();
  if (!deps_.clock) deps_.clock = &SystemClock::shared();
}

std::shared_ptr<UserSessionService> UserSessionService::create(Dependencies deps) {
  return std::shared_ptr<UserSessionService>(new UserSessionService(deps));
}

std::shared_ptr<UserSessionService> UserSessionService::shared() {
  static const std::shared_ptr<UserSessionService> instance = [] {
    auto s = create();
    s->install();
    return s;
  }();
  return instance;
}

void UserSessionService::install() {
  UserSessionProviding::install(shared_from_this());
  std::weak_ptr<UserSessionService> weak = weak_from_this();
  ShareRecipientRecord::setCurrentWorkspaceIdProvider([weak]() -> std::string {
    auto self = weak.lock();
    return self ? self->getCurrentWorkspaceId() : std::string();
  });
}

Timestamp UserSessionService::now() const { return deps_.clock->wallNow(); }

// MARK: Current user

User UserSessionService::markingWorkspace(const User& user, const std::string& selectedWorkspaceId, Timestamp now) {
  User out = user;
  for (auto& w : out.workspaces) {
    w.isDefault = w.id == selectedWorkspaceId;
    w.lastUpdatedTime = now;
    w.createdByAccountId.reset();
  }
  out.lastUpdatedTime = now;
  out.createdByAccountId.reset();
  return out;
}

std::optional<Workspace> UserSessionService::resolveDefaultWorkspace(const User& user) {
  if (user.workspaces.empty()) return std::nullopt;
  try {
    auto preference = deps_.database->getUserPreference(user.id);
    if (preference && preference->defaultWorkspaceId) {
      const auto& stored = *preference->defaultWorkspaceId;
      for (const auto& w : user.workspaces) {
        if (w.id == stored) {
          info("✅ Using locally saved default workspace: " + w.name);
          return w;
        }
      }
      info("⚠️ Locally saved workspace ID '" + stored + "' not found in user's workspaces");
      info("⚠️ User may have been removed from workspace or workspace was deleted");
      info("⚠️ Clearing defaultWorkspaceId and falling back to first workspace");
      try {
        deps_.database->updateDefaultWorkspace(user.id, std::nullopt);
        info("✅ Cleared stale defaultWorkspaceId from user preferences");
      } catch (const std::exception& e) {
        info("⚠️ Failed to clear stale defaultWorkspaceId: " + localizedDescriptionOf(e));
      }
    } else {
      info("ℹ️ No local workspace preference found, will use first workspace");
    }
  } catch (const std::exception& e) {
    info("⚠️ Failed to get user preference: " + localizedDescriptionOf(e));
  }
  info("✅ Using first workspace: " + user.workspaces.front().name);
  return user.workspaces.front();
}

void UserSessionService::setCurrentUser(const User& user) {
  std::lock_guard change(changeLock_);
  const auto resolved = resolveDefaultWorkspace(user);
  currentUser.set(resolved ? markingWorkspace(user, resolved->id, now()) : user);
  isLoggedIn.set(true);
  deps_.context->setContext(resolved ? std::optional(resolved->id) : std::nullopt,
                            resolved ? resolved->organizationId : std::nullopt);
  // Analytics carry only the digest of the id.
  deps_.analytics->setHashedUserId(deps_.security->getHashed(user.id));
  if (resolved) saveInBackground(user.id, resolved->id);
  info("✅ Current user set: " + user.name);
  info("✅ Network context updated - workspace: " + (resolved ? resolved->id : std::string("nil")) + ", org: " +
       (resolved && resolved->organizationId ? *resolved->organizationId : std::string("nil")));
}

std::optional<std::string> UserSessionService::getCurrentUserId() {
  auto user = currentUser.value();
  if (!user) return std::nullopt;
  return user->id;
}

std::vector<Workspace> UserSessionService::getCurrentUserWorkspaces() {
  auto user = currentUser.value();
  return user ? user->workspaces : std::vector<Workspace>{};
}

std::optional<Workspace> UserSessionService::getPrimaryWorkspace() { return firstDefault(getCurrentUserWorkspaces()); }

std::string UserSessionService::getCurrentWorkspaceId() {
  auto w = getPrimaryWorkspace();
  return w ? w->id : std::string();
}

std::optional<Workspace> UserSessionService::getPrimaryWorkspaceWithLocalPreference() {
  auto user = currentUser.value();
  if (!user) return std::nullopt;
  return resolveDefaultWorkspace(*user);
}

bool UserSessionService::updateWorkspaceContext(const Workspace& workspace) {
  std::lock_guard change(changeLock_);
  auto user = currentUser.value();
  const Workspace* own = nullptr;
  if (user)
    for (const auto& w : user->workspaces)
      if (w.id == workspace.id) {
        own = &w;
        break;
      }
  if (!own) {
    // Requests would otherwise carry a workspace (and organisation) the session never had.
    info("❌ Workspace switch refused: workspace " + workspace.id + " is not one of the current user's workspaces");
    return false;
  }
  const Workspace target = *own;
  currentUser.set(markingWorkspace(*user, target.id, now()));
  info("✅ Updated isDefault flag: " + target.id + " is now default");
  deps_.context->setContext(target.id, target.organizationId);
  info("✅ Network context updated for workspace: " + target.name);
  saveInBackground(user->id, target.id);
  return true;
}

void UserSessionService::saveInBackground(const std::string& userId, const std::string& workspaceId) {
  // Called with `changeLock_` held.
  const auto generation = ++choiceGeneration_;
  std::weak_ptr<UserSessionService> weak = weak_from_this();
  deps_.backgroundExecutor->post([weak, generation, userId, workspaceId] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard change(self->changeLock_);
    if (generation != self->choiceGeneration_) return;  // a later choice or a logout came first
    self->saveDefaultWorkspaceToLocal(userId, workspaceId);
  });
}

void UserSessionService::saveDefaultWorkspaceToLocal(const std::string& userId, const std::string& workspaceId) {
  if (userId.empty()) return;
  try {
    deps_.database->updateDefaultWorkspace(userId, workspaceId);
  } catch (const std::exception& e) {
    info("❌ Failed to save default workspace to local database: " + localizedDescriptionOf(e));
  }
}

void UserSessionService::clearSession() {
  std::lock_guard change(changeLock_);
  ++choiceGeneration_;
  if (auto user = currentUser.value()) {
    try {
      deps_.database->updateDefaultWorkspace(user->id, std::nullopt);
      info("✅ Cleared workspace selection from user preferences for user: " + user->id);
    } catch (const std::exception& e) {
      info("⚠️ Failed to clear user data: " + localizedDescriptionOf(e));
    }
  }
  currentUser.set(std::nullopt);
  isLoggedIn.set(false);
  deps_.context->clearContext();
  deps_.analytics->setHashedUserId(std::nullopt);
  info("✅ User session cleared");
}

// MARK: Paths

std::optional<std::string> UserSessionService::getUserPath() {
  auto id = getCurrentUserId();
  if (!id) return std::nullopt;
  try {
    return deps_.paths->getUserFolderPath(*id);
  } catch (const std::exception& e) {
    error("Error getting user path: " + localizedDescriptionOf(e));
    return std::nullopt;
  }
}

std::optional<std::string> UserSessionService::getWorkspacePath() { return getWorkspacePath(getCurrentWorkspaceId()); }

std::optional<std::string> UserSessionService::getWorkspacePath(const std::string& workspaceId) {
  auto id = getCurrentUserId();
  if (!id) return std::nullopt;
  try {
    deps_.paths->createWorkspaceFolderIfNeeded(*id, workspaceId);
    return deps_.paths->getWorkspaceFolderPath(*id, workspaceId);
  } catch (const std::exception& e) {
    error("Error getting workspace path: " + localizedDescriptionOf(e));
    return std::nullopt;
  }
}

std::optional<std::string> UserSessionService::getUserDbPath() {
  auto id = getCurrentUserId();
  if (!id) return std::nullopt;
  try {
    return deps_.paths->getUserFolderPath(*id) + "/" + deps_.security->getCommonDatabaseName(*id);
  } catch (const std::exception& e) {
    error("Error getting user path: " + localizedDescriptionOf(e));
    return std::nullopt;
  }
}

// MARK: Vault configurations of the current workspace

std::vector<VaultConfig> UserSessionService::readVaultConfigs(bool includeDisabled) {
  try {
    return deps_.database->getAllVaultConfigs(includeDisabled);
  } catch (const std::exception& e) {
    error("Error getting vault configurations: " + localizedDescriptionOf(e));
    throw;
  }
}

std::optional<std::vector<VaultConfig>> UserSessionService::getCurrentVaultConfig() {
  return getAllVaultConfigByType(VaultConfigType::vault);
}

std::optional<std::vector<VaultConfig>> UserSessionService::getAllVaultConfigByType(
    const std::optional<VaultConfigType>& type) {
  auto user = currentUser.value();
  if (!user) {
    info("No current user - cannot get vault configurations");
    return std::nullopt;
  }
  try {
    deps_.database->initializeDatabase(user->id);
  } catch (const std::exception& e) {
    error("Error getting vault configurations: " + localizedDescriptionOf(e));
    throw;
  }
  const auto w = getCurrentWorkspaceId();
  std::vector<VaultConfig> out;
  for (auto& c : readVaultConfigs(false))
    if (c.workspaceId == w && (!type || c.type == *type)) out.push_back(std::move(c));
  info("Retrieved " + std::to_string(out.size()) + " vault configurations for user " + user->name);
  return out;
}

VaultConfig UserSessionService::getVaultConfigById(const std::string& id) {
  for (auto& c : readVaultConfigs(false))
    if (c.id == id) return c;
  VaultConfigError notFound(VaultConfigError::Code::vaultConfigNotFound);
  error("Error getting vault configurations: " + notFound.localizedDescription());
  throw notFound;
}

std::vector<VaultConfig> UserSessionService::getVaultConfigByVaultNameInWS(const std::string& vaultName,
                                                                          bool includeDisabled) {
  const auto w = getCurrentWorkspaceId();
  std::vector<VaultConfig> out;
  for (auto& c : readVaultConfigs(includeDisabled))
    if (c.name == vaultName && c.workspaceId == w) out.push_back(std::move(c));
  return out;
}

std::vector<VaultConfig> UserSessionService::getVaultConfigByDrive() {
  const auto w = getCurrentWorkspaceId();
  std::vector<VaultConfig> out;
  for (auto& c : readVaultConfigs(true))
    if (c.type == VaultConfigType::drive && c.workspaceId == w) out.push_back(std::move(c));
  std::stable_sort(out.begin(), out.end(), [](const VaultConfig& a, const VaultConfig& b) {
    if (a.isDisable != b.isDisable) return !a.isDisable;
    return a.createdTime > b.createdTime;
  });
  return out;
}

}  // namespace ob::features
