#pragma once
// The work queue of a rotation ("rotation_queue") and the items given up on
// ("rotation_dead_letter"), in the signed-in user's database. Every rotation id, status and
// type in a condition is a bound value. A row stays until its rotation completes or is
// cancelled (a synced item keeps its row with status "synced"), so a fresh process can tell
// from the rows alone what was queued and what was done. Errors of the database pass
// through unchanged; only the column migration logs and swallows its failure.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBStorage/Database/Records/RotationQueueRecords.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob::vault {

inline constexpr std::int64_t kRotationQueueNoLimit = std::numeric_limits<std::int64_t>::max();

class DEKRotationQueueProtocol {
 public:
  virtual ~DEKRotationQueueProtocol() = default;
  virtual void enqueue(const RotationQueueItem& item) = 0;
  /// Rows of the rotation in any status, queue_order ascending, at most `limit`.
  virtual std::vector<RotationQueueItem> getPendingItems(const std::string& rotationId, std::int64_t limit) = 0;
  /// The same read without the rows already synced.
  virtual std::vector<RotationQueueItem> getUnsyncedItems(const std::string& rotationId, std::int64_t limit) = 0;
  /// Replaces the row of the item's id, stamping `lastUpdatedTime`.
  virtual void updateQueueItem(const RotationQueueItem& item) = 0;
  virtual void deleteQueueItem(const std::string& id) = 0;
  virtual std::int64_t getQueueCount(const std::string& rotationId) = 0;
  virtual std::int64_t getSyncedCount(const std::string& rotationId) = 0;
  virtual void addToDeadLetter(const RotationDeadLetter& item) = 0;
  virtual std::vector<RotationDeadLetter> getDeadLetterItems(const std::string& rotationId) = 0;
  /// Every row of the rotation, in one statement.
  virtual void clearQueue(const std::string& rotationId) = 0;
};

class DEKRotationQueueRepository final : public DEKRotationQueueProtocol {
 public:
  explicit DEKRotationQueueRepository(std::shared_ptr<SQLCipherRepositoryProtocol> repository,
                                      Clock& clock = SystemClock::shared());

  /// Creates both tables when missing, then adds server_manifest_id to an older queue table.
  void initializeTables();

  void enqueue(const RotationQueueItem& item) override;
  std::vector<RotationQueueItem> getPendingItems(const std::string& rotationId, std::int64_t limit) override;
  std::vector<RotationQueueItem> getUnsyncedItems(const std::string& rotationId, std::int64_t limit) override;
  void updateQueueItem(const RotationQueueItem& item) override;
  void deleteQueueItem(const std::string& id) override;
  std::int64_t getQueueCount(const std::string& rotationId) override;
  std::int64_t getSyncedCount(const std::string& rotationId) override;
  void addToDeadLetter(const RotationDeadLetter& item) override;
  std::vector<RotationDeadLetter> getDeadLetterItems(const std::string& rotationId) override;
  void clearQueue(const std::string& rotationId) override;

  std::vector<RotationQueueItem> getAllItems(const std::string& rotationId);
  std::vector<RotationQueueItem> getFailedItems(const std::string& rotationId);
  void resetFailedItems(const std::string& rotationId);
  std::vector<RotationQueueItem> getItemsByType(const std::string& rotationId, RotationQueueItemType type);
  void clearDeadLetterQueue(const std::string& rotationId);

 private:
  void migrateTablesIfNeeded();
  std::shared_ptr<SQLCipherRepositoryProtocol> repository_;
  Clock& clock_;
};

}  // namespace ob::vault
