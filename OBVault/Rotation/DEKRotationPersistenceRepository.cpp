#include "OBVault/Rotation/DEKRotationPersistenceRepository.h"

#include <algorithm>

namespace ob::vault {

std::string sqlPlaceholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

DEKRotationPersistenceRepository::DEKRotationPersistenceRepository(std::shared_ptr<SQLCipherRepositoryProtocol> repository,
                                                                   Clock& clock)
    : repository_(std::move(repository)), clock_(clock) {}

void DEKRotationPersistenceRepository::initializeTable() {
  repository_->ensureTableExists<VaultRotation>();
  for (const auto& sql : VaultRotation::createIndexStatements()) repository_->executeSQL(sql);
  VaultRotation::migrateTableIfNeeded(*repository_);
}

VaultRotation DEKRotationPersistenceRepository::saveRotation(const VaultRotation& rotation) {
  if (!repository_->get<VaultRotation>(rotation.id)) return repository_->create(rotation);
  VaultRotation copy = rotation;
  copy.lastUpdatedTime = clock_.wallNow();
  repository_->update(copy);
  return copy;
}

std::vector<VaultRotation> DEKRotationPersistenceRepository::ofVault(const std::string& userId,
                                                                     const std::string& workspaceId,
                                                                     const std::string& vaultId,
                                                                     const std::vector<std::string>& statuses) {
  std::string where = "user_id = ? AND workspace_id = ? AND vault_id = ?";
  Bindings b{userId, workspaceId, vaultId};
  if (!statuses.empty()) {
    where += " AND status IN (" + sqlPlaceholders(statuses.size()) + ")";
    for (const auto& s : statuses) b.emplace_back(s);
  }
  return repository_->getAllWithWhere<VaultRotation>(where, b);
}

std::vector<VaultRotation> DEKRotationPersistenceRepository::getRotationToCancel(const std::string& userId,
                                                                                 const std::string& workspaceId,
                                                                                 const std::string& vaultId) {
  return ofVault(userId, workspaceId, vaultId, {"waiting", "paused", "failed"});
}

std::optional<VaultRotation> DEKRotationPersistenceRepository::getRotationToPause(const std::string& userId,
                                                                                  const std::string& workspaceId,
                                                                                  const std::string& vaultId) {
  auto rows = ofVault(userId, workspaceId, vaultId, {"waiting"});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::optional<VaultRotation> DEKRotationPersistenceRepository::getRotationToResume(const std::string& userId,
                                                                                   const std::string& workspaceId,
                                                                                   const std::string& vaultId) {
  auto rows = ofVault(userId, workspaceId, vaultId, {"paused"});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::optional<VaultRotation> DEKRotationPersistenceRepository::getRotationByVaultId(const std::string& userId,
                                                                                    const std::string& workspaceId,
                                                                                    const std::string& vaultId) {
  auto rows = ofVault(userId, workspaceId, vaultId, {});
  if (rows.empty()) return std::nullopt;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const VaultRotation& a, const VaultRotation& b) { return a.createdTime > b.createdTime; });
  return rows.front();
}

std::vector<VaultRotation> DEKRotationPersistenceRepository::getAllRotations(const std::string& userId) {
  return repository_->getAllWithWhere<VaultRotation>("user_id = ?", {userId});
}

std::vector<VaultRotation> DEKRotationPersistenceRepository::getActiveRotations(const std::string& userId) {
  return repository_->getAllWithWhere<VaultRotation>("user_id = ? AND status IN (?)", {userId, "waiting"});
}

std::vector<VaultRotation> DEKRotationPersistenceRepository::getRotationByStatuses(
    const std::string& userId, const std::string& workspaceId, const std::vector<std::string>& statuses) {
  if (statuses.empty()) return {};
  Bindings b{userId, workspaceId};
  for (const auto& s : statuses) b.emplace_back(s);
  return repository_->getAllWithWhere<VaultRotation>(
      "user_id = ? AND workspace_id = ? AND status IN (" + sqlPlaceholders(statuses.size()) + ")", b);
}

void DEKRotationPersistenceRepository::deleteRotation(const std::string& id) {
  repository_->deleteById<VaultRotation>(id);
}

void DEKRotationPersistenceRepository::deleteAllRotationInWorkspace(const std::string& userId,
                                                                    const std::string& workspaceId) {
  repository_->executeSQL("DELETE FROM vault_rotations WHERE user_id = ? AND workspace_id = ?", {userId, workspaceId});
}

std::optional<VaultRotation> DEKRotationPersistenceRepository::getRotation(const std::string& id) {
  return repository_->get<VaultRotation>(id);
}

void DEKRotationPersistenceRepository::deleteAllRotationByVaultId(const std::string& userId,
                                                                  const std::string& workspaceId,
                                                                  const std::string& vaultId) {
  repository_->executeSQL("DELETE FROM vault_rotations WHERE user_id = ? AND workspace_id = ? AND vault_id = ?",
                          {userId, workspaceId, vaultId});
}

}  // namespace ob::vault
