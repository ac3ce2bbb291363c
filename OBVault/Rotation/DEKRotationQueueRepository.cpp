#include "OBVault/Rotation/DEKRotationQueueRepository.h"

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob::vault {

DEKRotationQueueRepository::DEKRotationQueueRepository(std::shared_ptr<SQLCipherRepositoryProtocol> repository,
                                                       Clock& clock)
    : repository_(std::move(repository)), clock_(clock) {}

void DEKRotationQueueRepository::initializeTables() {
  repository_->initializeDatabase(
      {TableDescriptor::of<RotationQueueItem>(), TableDescriptor::of<RotationDeadLetter>()});
  migrateTablesIfNeeded();
}

void DEKRotationQueueRepository::migrateTablesIfNeeded() {
  if (!dynamic_cast<LiveSQLCipherRepository*>(repository_.get())) return;
  try {
    for (const auto& row : repository_->executeRawSQL("PRAGMA table_info(rotation_queue)")) {
      auto it = row.find("name");
      if (it != row.end() && it->second.text() && *it->second.text() == "server_manifest_id") return;
    }
    repository_->executeSQL("ALTER TABLE rotation_queue ADD COLUMN server_manifest_id TEXT");
    OB_LOG_INFO(AppLogCategory::database, "✅ Added 'server_manifest_id' column to rotation_queue table");
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::database, std::string("⚠️ Could not check/add columns to ") + "rotation_queue" +
                                              " table: " + localizedDescriptionOf(e));
  }
}

void DEKRotationQueueRepository::enqueue(const RotationQueueItem& item) { repository_->create(item); }

std::vector<RotationQueueItem> DEKRotationQueueRepository::getPendingItems(const std::string& rotationId,
                                                                           std::int64_t limit) {
  return repository_->getPaginatedWithWhere<RotationQueueItem>(limit, 0, "rotation_id = ?", {rotationId},
                                                               std::string("queue_order"), true);
}

std::vector<RotationQueueItem> DEKRotationQueueRepository::getUnsyncedItems(const std::string& rotationId,
                                                                            std::int64_t limit) {
  return repository_->getPaginatedWithWhere<RotationQueueItem>(
      limit, 0, "rotation_id = ? AND status <> ?", {rotationId, rawValue(RotationQueueItemStatus::synced)},
      std::string("queue_order"), true);
}

void DEKRotationQueueRepository::updateQueueItem(const RotationQueueItem& item) {
  RotationQueueItem copy = item;
  copy.lastUpdatedTime = clock_.wallNow();
  repository_->update(copy);
}

void DEKRotationQueueRepository::deleteQueueItem(const std::string& id) { repository_->deleteById<RotationQueueItem>(id); }

std::int64_t DEKRotationQueueRepository::getQueueCount(const std::string& rotationId) {
  return static_cast<std::int64_t>(getAllItems(rotationId).size());
}

std::int64_t DEKRotationQueueRepository::getSyncedCount(const std::string& rotationId) {
  return static_cast<std::int64_t>(
      repository_
          ->getAllWithWhere<RotationQueueItem>("rotation_id = ? AND status = ?",
                                               {rotationId, rawValue(RotationQueueItemStatus::synced)})
          .size());
}

void DEKRotationQueueRepository::addToDeadLetter(const RotationDeadLetter& item) { repository_->create(item); }

std::vector<RotationDeadLetter> DEKRotationQueueRepository::getDeadLetterItems(const std::string& rotationId) {
  return repository_->getAllWithWhere<RotationDeadLetter>("rotation_id = ?", {rotationId});
}

void DEKRotationQueueRepository::clearQueue(const std::string& rotationId) {
  repository_->executeSQL("DELETE FROM rotation_queue WHERE rotation_id = ?", {rotationId});
}

std::vector<RotationQueueItem> DEKRotationQueueRepository::getAllItems(const std::string& rotationId) {
  return repository_->getAllWithWhere<RotationQueueItem>("rotation_id = ?", {rotationId});
}

std::vector<RotationQueueItem> DEKRotationQueueRepository::getFailedItems(const std::string& rotationId) {
  return repository_->getAllWithWhere<RotationQueueItem>("rotation_id = ? AND status = ?",
                                                         {rotationId, rawValue(RotationQueueItemStatus::failed)});
}

void DEKRotationQueueRepository::resetFailedItems(const std::string& rotationId) {
  for (auto item : getFailedItems(rotationId)) {
    item.status = RotationQueueItemStatus::pending;
    item.retryCount = 0;
    item.lastError.reset();
    item.lastUpdatedTime = clock_.wallNow();
    repository_->update(item);
  }
}

std::vector<RotationQueueItem> DEKRotationQueueRepository::getItemsByType(const std::string& rotationId,
                                                                          RotationQueueItemType type) {
  return repository_->getAllWithWhere<RotationQueueItem>("rotation_id = ? AND item_type = ?",
                                                         {rotationId, rawValue(type)});
}

void DEKRotationQueueRepository::clearDeadLetterQueue(const std::string& rotationId) {
  repository_->executeSQL("DELETE FROM rotation_dead_letter WHERE rotation_id = ?", {rotationId});
}

}  // namespace ob::vault
