#pragma once
// The per-vault key database "key-ombrix.db": one "slot_configs" row per password slot
// (sealed slot record, vault salt, the root key wrapped to the vault's ML-KEM-768 key), real
// and dummy rows alike.
//
// A service owns its own connection (never one from the connection cache), keyed with the
// user's common database key, and runs one operation at a time: each operation holds the
// service's lock for its whole run, so the statements of a transaction are never interleaved
// with another caller's. Every store, multi-row update and self-heal runs in one IMMEDIATE
// transaction: after a failure or a kill the table holds exactly the rows it held before.
// After `closeDatabase()` every database operation fails with
// `DatabaseError::repositoryNotInitialized`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob::vault {

/// Runs `work` inside BEGIN IMMEDIATE … COMMIT on a connection nobody else is using at the
/// time; any exception rolls back and is passed on.
template <class F>
auto inTransaction(SQLCipherRepositoryProtocol& repository, F&& work) -> decltype(work()) {
  repository.executeSQL("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      repository.executeSQL("COMMIT");
    } else {
      auto result = work();
      repository.executeSQL("COMMIT");
      return result;
    }
  } catch (...) {
    try {
      repository.executeSQL("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

class KeyOmbrixDatabaseService {
 public:
  /// Opens (creating when missing) the key database of a vault of the signed-in user: in the
  /// folder of `workspaceId` (trimmed; blank means none) or else the current workspace.
  /// Throws `DatabaseError::encryptionKeyNotFound` without a user key, or the engine's error.
  static std::shared_ptr<KeyOmbrixDatabaseService> open(const std::string& vaultName,
                                                        const std::optional<std::string>& workspaceId = std::nullopt);
  /// Opens the key database next to a slot folder, with the given user's key.
  static std::shared_ptr<KeyOmbrixDatabaseService> openForSlot(const std::filesystem::path& slotURL,
                                                               const std::string& userId);
  /// Where `open` would find the file.
  static std::filesystem::path databasePath(const std::string& vaultName,
                                            const std::optional<std::string>& workspaceId = std::nullopt);

  ~KeyOmbrixDatabaseService();

  std::shared_ptr<LiveSQLCipherRepository> repository() const;

  /// Stores a record: reads every row, adds the record, shuffles with the system CSPRNG,
  /// deletes the rows read and inserts all again with fresh ids, in one transaction.
  void saveSlotConfigWithDummies(const KeySlotConfig& config, const std::optional<std::string>& vaultType = std::nullopt);
  std::vector<KeySlotConfig> buildDummySlots(int nRd, const std::string& saltBase64) const;
  void updateSlotConfig(const KeySlotConfig& config);
  /// Writes every record over the row of its id, all in one transaction.
  void updateSlotConfigs(const std::vector<KeySlotConfig>& configs);
  std::optional<KeySlotConfig> getSlotConfig(const std::string& id);
  std::optional<KeySlotConfig> getSlotConfigBySlot(const std::string& slotEncrypted);
  /// Self-heal of one slot from the old slot key to the new; returns the new sealed bytes.
  Bytes reencryptAndPersistSlotData(ByteView slotEncrypted, ByteView oldSlotKey, ByteView newSlotKey);
  std::vector<KeySlotConfig> getAllSlotConfigs();
  std::optional<KeySlotConfig> getSlotConfigOneAny();
  void deleteSlotConfig(const std::string& id);
  void closeDatabase();

  /// Runs `work` with the open repository inside one transaction, under the service's lock.
  void runInTransaction(const std::function<void(LiveSQLCipherRepository&)>& work);

  const std::filesystem::path& path() const { return path_; }

 private:
  KeyOmbrixDatabaseService(std::filesystem::path path, std::shared_ptr<LiveSQLCipherRepository> repository);
  static std::shared_ptr<KeyOmbrixDatabaseService> openAt(const std::filesystem::path& path, const std::string& userId);
  LiveSQLCipherRepository& requireOpen();

  std::filesystem::path path_;
  mutable std::mutex lock_;
  std::shared_ptr<LiveSQLCipherRepository> repository_;
};

/// At most one open key-database service per vault name.
class KeyOmbrixDBCache {
 public:
  static KeyOmbrixDBCache& shared();
  /// The cached service of the name, reopened when it was closed directly; else a new one.
  std::shared_ptr<KeyOmbrixDatabaseService> get(const std::string& vaultName);
  void evict(const std::string& vaultName);
  void evictAll();

 private:
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<KeyOmbrixDatabaseService>> cache_;
};

}  // namespace ob::vault
