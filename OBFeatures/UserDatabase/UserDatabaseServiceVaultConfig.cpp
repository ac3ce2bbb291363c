// Vault configurations ("vault_configs") of the open user database.

#include <algorithm>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OBFeatures/User/UserSessionProviding.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"
#include "OBNetwork/Context/OBNetworkContext.h"

namespace ob::features {
namespace {

std::string currentWorkspaceId() {
  auto session = UserSessionProviding::installed();
  if (!session) return {};
  auto primary = session->getPrimaryWorkspace();
  return primary ? primary->id : std::string();
}

std::vector<VaultConfig> filtered(std::vector<VaultConfig> all, bool includeDisabled) {
  if (!includeDisabled)
    all.erase(std::remove_if(all.begin(), all.end(), [](const VaultConfig& c) { return c.isDisable; }), all.end());
  return all;
}

DatabaseValue bound(const VaultConfigPropertyValue& value) {
  struct Visitor {
    DatabaseValue operator()(std::nullptr_t) const { return DatabaseNull{}; }
    DatabaseValue operator()(const std::string& s) const { return s; }
    DatabaseValue operator()(bool b) const { return std::int64_t(b ? 1 : 0); }
    DatabaseValue operator()(std::int64_t i) const { return i; }
    DatabaseValue operator()(double d) const { return d; }
    DatabaseValue operator()(const std::vector<std::string>& list) const {
      try {
        return nlohmann::json(list).dump();
      } catch (const nlohmann::json::exception&) {
        return std::string("[]");  // not valid UTF-8
      }
    }
    DatabaseValue operator()(Timestamp t) const { return iso8601Seconds(t); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

std::string UserDatabaseService::vaultNameKey(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// MARK: Reads

std::vector<VaultConfig> UserDatabaseService::getAllVaultConfigs(bool includeDisabled) {
  return filtered(requireRepository()->getAll<VaultConfig>(), includeDisabled);
}

std::optional<VaultConfig> UserDatabaseService::getVaultConfig(const std::string& id, bool includeDisabled) {
  for (auto& c : getAllVaultConfigs(includeDisabled))
    if (c.id == id) return c;
  return std::nullopt;
}

std::optional<VaultConfig> UserDatabaseService::getVaultConfigWithCurrentWS(const std::string& name,
                                                                            bool includeDisabled) {
  const auto workspace = currentWorkspaceId();
  const auto key = vaultNameKey(name);
  for (auto& c : getAllVaultConfigs(includeDisabled))
    if (c.workspaceId == workspace && vaultNameKey(c.name) == key) return c;
  return std::nullopt;
}

std::optional<VaultConfig> UserDatabaseService::getVaultConfigByGroupKeyVersion(const std::string& groupKeyVersion,
                                                                                bool includeDisabled) {
  for (auto& c : getAllVaultConfigs(includeDisabled))
    if (c.groupKeyVersion && *c.groupKeyVersion == groupKeyVersion) return c;
  return std::nullopt;
}

std::vector<VaultConfig> UserDatabaseService::getAllVaultConfigs(const std::vector<std::string>& inArr,
                                                                 bool includeDisabled) {
  auto repo = requireRepository();
  if (inArr.empty()) return {};
  std::string placeholders;
  Bindings values;
  for (const auto& v : inArr) {
    placeholders += placeholders.empty() ? "?" : ", ?";
    values.emplace_back(v);
  }
  return filtered(repo->getAllWithWhere<VaultConfig>("group_key_version IN (" + placeholders + ")", values),
                  includeDisabled);
}

std::int64_t UserDatabaseService::getVaultConfigsCount(bool includeDisabled) {
  return static_cast<std::int64_t>(getAllVaultConfigs(includeDisabled).size());
}

bool UserDatabaseService::vaultConfigNameExists(const std::string& name, bool includeDisabled) {
  const auto key = vaultNameKey(name);
  const auto all = getAllVaultConfigs(includeDisabled);
  return std::any_of(all.begin(), all.end(), [&](const VaultConfig& c) { return vaultNameKey(c.name) == key; });
}

// MARK: Inserts

AddedVaultConfig UserDatabaseService::addVaultConfig(const std::string& name, const std::string& path,
                                                     const network::RequestOptions& options) {
  const auto now = std::chrono::system_clock::now();
  const std::string id = SharedNotificationFiles::newUUIDText();
  VaultConfig config(id, name, path, "", now, now, now, std::nullopt, false, false, VaultSyncState::offline);
  return addVaultConfig(config, options);
}

AddedVaultConfig UserDatabaseService::addVaultConfig(const VaultConfig& given, const network::RequestOptions& options) {
  auto repo = requireRepository();
  VaultConfig config(given.id, given.name, given.path, options.workspaceId, given.createdTime, given.lastUpdatedTime,
                     given.aliveTime, given.createdByAccountId, given.mounted, given.isDisable,
                     VaultSyncState::offline, given.isNotRestored, given.vaultStatus, given.groupKeyVersion, {},
                     given.type, given.saveVaultRecoveryKey);
  const auto key = vaultNameKey(given.name);
  for (const auto& existing : repo->getAll<VaultConfig>()) {
    if (existing.workspaceId == options.workspaceId && vaultNameKey(existing.name) == key) {
      repo->update(existing);
      OB_LOG_INFO(AppLogCategory::vault, "⚠️ VaultConfig " + existing.name + " already exists in workspace " +
                                             options.workspaceId + ": returning the existing configuration " +
                                             existing.id);
      return {existing, true};
    }
  }
  repo->create(config);
  OB_LOG_INFO(AppLogCategory::vault, "✅ VaultConfig added: " + config.name + " to workspace: " + options.workspaceId);
  return {config, false};
}

// MARK: Updates

VaultConfig UserDatabaseService::updateVaultConfigWithProps(const std::string& id,
                                                            const VaultConfigProperties& updatedProperties) {
  auto repo = requireRepository();
  if (id.empty()) throw VaultConfigError(VaultConfigError::Code::vaultConfigNotFound);
  if (!repo->get<VaultConfig>(id)) throw VaultConfigError(VaultConfigError::Code::vaultConfigNotFound);
  if (!updatedProperties.empty()) {
    // Keys become column names in the statement: only the table's own columns are accepted.
    const auto columns = declaredColumns(VaultConfig::tableSchema());
    std::string set;
    Bindings values;
    bool hasLastUpdated = false;
    for (const auto& [column, value] : updatedProperties) {
      if (column == "id") continue;
      if (std::find(columns.begin(), columns.end(), column) == columns.end())
        throw SQLCipherError(SQLCipherError::Code::invalidData);
      if (column == "last_updated_time") hasLastUpdated = true;
      set += (set.empty() ? "\"" : ", \"") + column + "\" = ?";
      values.push_back(bound(value));
    }
    if (!hasLastUpdated) {
      set += (set.empty() ? "" : ", ") + std::string("\"last_updated_time\" = ?");
      values.emplace_back(iso8601Seconds(std::chrono::system_clock::now()));
    }
    values.emplace_back(id);
    try {
      repo->executeSQL("UPDATE vault_configs SET " + set + " WHERE id = ?", values);
    } catch (const std::exception& e) {
      OB_LOG_INFO(AppLogCategory::database, "❌ [VaultConfigDB] Failed to execute SQL: " + localizedDescriptionOf(e));
      throw;
    }
  }
  auto stored = repo->get<VaultConfig>(id);
  if (!stored) throw VaultConfigError(VaultConfigError::Code::vaultConfigNotFound);
  return *stored;
}

VaultConfig UserDatabaseService::_updateVaultConfigDeprecated(const VaultConfig& config) {
  auto repo = requireRepository();
  auto stored = repo->get<VaultConfig>(config.id);
  if (!stored) throw VaultConfigError(VaultConfigError::Code::vaultConfigNotFound);
  const auto key = vaultNameKey(config.name);
  if (!(vaultNameKey(stored->name) == key && stored->workspaceId == config.workspaceId)) {
    for (const auto& other : repo->getAll<VaultConfig>()) {
      if (other.id == config.id || other.workspaceId != config.workspaceId) continue;
      if (vaultNameKey(other.name) == key) throw VaultConfigError(VaultConfigError::Code::nameAlreadyExists);
    }
  }
  repo->update(config);
  OB_LOG_INFO(AppLogCategory::vault,
              "✅ VaultConfig updated: " + config.name + " " + (config.mounted ? "true" : "false"));
  return config;
}

// MARK: Deletes

bool UserDatabaseService::deleteVaultConfig(const std::string& id) {
  auto repo = requireRepository();
  auto stored = repo->get<VaultConfig>(id);
  if (!stored) return false;
  repo->deleteById<VaultConfig>(id);
  OB_LOG_INFO(AppLogCategory::vault, "✅ VaultConfig deleted: " + stored->name);
  return true;
}

bool UserDatabaseService::deleteVaultConfigByName(const std::string& name, bool includeDisabled) {
  auto found = getVaultConfigWithCurrentWS(name, includeDisabled);
  if (!found) return false;
  requireRepository()->deleteById<VaultConfig>(found->id);
  OB_LOG_INFO(AppLogCategory::vault, "✅ VaultConfig deleted: " + found->name);
  return true;
}

void UserDatabaseService::deleteAllVaultConfigs() {
  requireRepository()->executeSQL("DELETE FROM vault_configs");
  OB_LOG_INFO(AppLogCategory::vault, "✅ Deleted all VaultConfigs from database");
}

void UserDatabaseService::deleteAllVaultConfigs(const std::string& workspaceId) {
  requireRepository()->executeSQL("DELETE FROM vault_configs WHERE workspace_id = ?", Bindings{workspaceId});
  OB_LOG_INFO(AppLogCategory::vault, "✅ Deleted all VaultConfigs for workspace " + workspaceId + " from database");
}

// MARK: Bulk flags (last_updated_time untouched)

void UserDatabaseService::unmountAllVaultConfigs() {
  requireRepository()->executeSQL("UPDATE vault_configs SET mounted = 0 WHERE mounted = 1");
}

void UserDatabaseService::umountVaultConfig(const std::string& id) {
  requireRepository()->executeSQL("UPDATE vault_configs SET mounted = 0 WHERE id = ?", Bindings{id});
}

void UserDatabaseService::disableAllVaultConfigs() {
  requireRepository()->executeSQL("UPDATE vault_configs SET is_disable = 1");
  OB_LOG_INFO(AppLogCategory::vault, "✅ Disabled all VaultConfigs in database");
}

void UserDatabaseService::disableVaultConfigs(const std::string& workspaceId) {
  requireRepository()->executeSQL("UPDATE vault_configs SET is_disable = 1 WHERE workspace_id = ?",
                                  Bindings{workspaceId});
  OB_LOG_INFO(AppLogCategory::vault, "✅ Disabled VaultConfigs for workspace " + workspaceId + " in database");
}

void UserDatabaseService::enableAllVaultConfigs() {
  requireRepository()->executeSQL("UPDATE vault_configs SET is_disable = 0");
  OB_LOG_INFO(AppLogCategory::vault, "✅ Enabled all VaultConfigs in database");
}

void UserDatabaseService::enableVaultConfigs(const std::string& workspaceId) {
  requireRepository()->executeSQL("UPDATE vault_configs SET is_disable = 0 WHERE workspace_id = ?",
                                  Bindings{workspaceId});
  OB_LOG_INFO(AppLogCategory::vault, "✅ Enabled VaultConfigs for workspace " + workspaceId + " in database");
}

void UserDatabaseService::setIsNotRestoredForAllVaultConfigs(const std::string& workspaceId) {
  requireRepository()->executeSQL("UPDATE vault_configs SET is_not_restored = 1 WHERE workspace_id = ?",
                                  Bindings{workspaceId});
  OB_LOG_INFO(AppLogCategory::vault, "✅ Set is_not_restored = 1 for all VaultConfigs in workspace " + workspaceId);
}

}  // namespace ob::features
