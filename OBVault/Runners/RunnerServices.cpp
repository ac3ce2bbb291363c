#include "OBVault/Runners/RunnerServices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBVault/Support/VaultPathHelper.h"

namespace ob::vault {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

std::optional<std::string> FixedSession::getWorkspacePath() const {
  if (!user_ || !path_) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*path_, ec);
  if (ec) return std::nullopt;
  return path_;
}

VaultConfig MemoryUserDatabase::addVaultConfig(const std::string& name, const std::string& path,
                                               const RequestOptions& options) {
  std::lock_guard g(lock_);
  if (failing_) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  VaultConfig c{makeUUIDString(), name, path, options.workspaceId, false};
  configs_.push_back(c);
  return c;
}

std::optional<VaultConfig> MemoryUserDatabase::getVaultConfigWithCurrentWS(const std::string& name,
                                                                           bool includeDisabled) {
  std::lock_guard g(lock_);
  for (const auto& c : configs_)
    if (c.name == name && (includeDisabled || !c.isDisable)) return c;
  return std::nullopt;
}

std::vector<VaultConfig> MemoryUserDatabase::getAllVaultConfigs(bool includeDisabled) {
  std::lock_guard g(lock_);
  std::vector<VaultConfig> out;
  for (const auto& c : configs_)
    if (includeDisabled || !c.isDisable) out.push_back(c);
  return out;
}

bool MemoryUserDatabase::vaultConfigNameExists(const std::string& name, bool includeDisabled) {
  for (const auto& c : getAllVaultConfigs(includeDisabled))
    if (lower(c.name) == lower(name)) return true;
  return false;
}

void MemoryUserDatabase::add(VaultConfig config) {
  std::lock_guard g(lock_);
  configs_.push_back(std::move(config));
}

void MemoryUserDatabase::setFailing(bool failing) {
  std::lock_guard g(lock_);
  failing_ = failing;
}

std::optional<WorkspaceSetting> MemoryUserService::loadWorkspaceSettingFromDatabase(const std::string& workspaceId) {
  std::lock_guard g(lock_);
  auto it = settings_.find(workspaceId);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

void MemoryUserService::set(const std::string& workspaceId, WorkspaceSetting setting) {
  std::lock_guard g(lock_);
  settings_[workspaceId] = setting;
}

std::string RootedDatabasePaths::getWorkspaceFolderPath(const std::string& userId, const std::string& workspaceId) {
  return (std::filesystem::path(root_) / VaultPathHelper::vaultFolderName(userId) /
          VaultPathHelper::vaultFolderName(workspaceId))
      .string();
}

}  // namespace ob::vault
