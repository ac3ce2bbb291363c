#pragma once
// The store of rotation records: one `VaultRotation` row per rotation in "vault_rotations"
// of the signed-in user's database. Every id and status in a condition is a bound value.
// No state beyond the repository; errors of the database pass through unchanged. Saving is
// a read then an insert or update without a transaction: one record is only ever saved by
// its service's control operations and its one worker, which never run at once on it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBStorage/Database/Records/VaultRotation.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::vault {

class DEKRotationPersistenceProtocol {
 public:
  virtual ~DEKRotationPersistenceProtocol() = default;
  /// Upsert by id; an update stamps `lastUpdatedTime` with now. Returns the stored record.
  virtual VaultRotation saveRotation(const VaultRotation& rotation) = 0;
  virtual std::vector<VaultRotation> getRotationToCancel(const std::string& userId, const std::string& workspaceId,
                                                         const std::string& vaultId) = 0;
  virtual std::optional<VaultRotation> getRotationToPause(const std::string& userId, const std::string& workspaceId,
                                                          const std::string& vaultId) = 0;
  virtual std::optional<VaultRotation> getRotationToResume(const std::string& userId, const std::string& workspaceId,
                                                           const std::string& vaultId) = 0;
  /// The most recently created record of the vault, any status.
  virtual std::optional<VaultRotation> getRotationByVaultId(const std::string& userId, const std::string& workspaceId,
                                                            const std::string& vaultId) = 0;
  virtual std::vector<VaultRotation> getAllRotations(const std::string& userId) = 0;
  /// Waiting records only.
  virtual std::vector<VaultRotation> getActiveRotations(const std::string& userId) = 0;
  virtual std::vector<VaultRotation> getRotationByStatuses(const std::string& userId, const std::string& workspaceId,
                                                           const std::vector<std::string>& statuses) = 0;
  virtual void deleteRotation(const std::string& id) = 0;
  virtual void deleteAllRotationInWorkspace(const std::string& userId, const std::string& workspaceId) = 0;
  /// The record with that id, or nothing.
  virtual std::optional<VaultRotation> getRotation(const std::string& id) = 0;
};

class DEKRotationPersistenceRepository final : public DEKRotationPersistenceProtocol {
 public:
  explicit DEKRotationPersistenceRepository(std::shared_ptr<SQLCipherRepositoryProtocol> repository,
                                            Clock& clock = SystemClock::shared());

  /// Creates "vault_rotations" with its indexes when missing and adds newer columns.
  void initializeTable();

  VaultRotation saveRotation(const VaultRotation& rotation) override;
  std::vector<VaultRotation> getRotationToCancel(const std::string& userId, const std::string& workspaceId,
                                                 const std::string& vaultId) override;
  std::optional<VaultRotation> getRotationToPause(const std::string& userId, const std::string& workspaceId,
                                                  const std::string& vaultId) override;
  std::optional<VaultRotation> getRotationToResume(const std::string& userId, const std::string& workspaceId,
                                                   const std::string& vaultId) override;
  std::optional<VaultRotation> getRotationByVaultId(const std::string& userId, const std::string& workspaceId,
                                                    const std::string& vaultId) override;
  std::vector<VaultRotation> getAllRotations(const std::string& userId) override;
  std::vector<VaultRotation> getActiveRotations(const std::string& userId) override;
  std::vector<VaultRotation> getRotationByStatuses(const std::string& userId, const std::string& workspaceId,
                                                   const std::vector<std::string>& statuses) override;
  void deleteRotation(const std::string& id) override;
  void deleteAllRotationInWorkspace(const std::string& userId, const std::string& workspaceId) override;
  std::optional<VaultRotation> getRotation(const std::string& id) override;

  void deleteAllRotationByVaultId(const std::string& userId, const std::string& workspaceId,
                                  const std::string& vaultId);

 private:
  std::vector<VaultRotation> ofVault(const std::string& userId, const std::string& workspaceId,
                                     const std::string& vaultId, const std::vector<std::string>& statuses);
  std::shared_ptr<SQLCipherRepositoryProtocol> repository_;
  Clock& clock_;
};

/// "?, ?, ?" for n values.
std::string sqlPlaceholders(std::size_t n);

}  // namespace ob::vault
