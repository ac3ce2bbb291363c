#pragma once
// The persistent work queue of a vault key rotation ("rotation_queue") and the items given
// up on ("rotation_dead_letter"). Unknown enumeration texts, unreadable timestamps and
// missing counters never fail a read; missing identifying columns do (`invalidData`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBStorage/Database/Connection/DatabaseValue.h"
#include "OBStorage/Database/Records/RecordCoding.h"

namespace ob {

enum class RotationQueueItemType { rootDEK, fileManifest };
enum class RotationQueueItemStatus { pending, syncing, drafted, synced, failed, dead };
enum class DeadLetterFailureReason { maxRetriesExceeded, serverError, authenticationFailed, invalidData, unknown };

std::string rawValue(RotationQueueItemType t);
std::string rawValue(RotationQueueItemStatus s);
std::string rawValue(DeadLetterFailureReason r);
std::optional<RotationQueueItemType> rotationQueueItemTypeFromRaw(std::string_view raw);
std::optional<RotationQueueItemStatus> rotationQueueItemStatusFromRaw(std::string_view raw);
std::optional<DeadLetterFailureReason> deadLetterFailureReasonFromRaw(std::string_view raw);

struct RotationQueueItem {
  static constexpr std::int64_t maxRetryAttempts = 3;

  std::string id;
  std::string rotationId;
  RotationQueueItemType itemType = RotationQueueItemType::fileManifest;
  std::string itemId;
  RotationQueueItemStatus status = RotationQueueItemStatus::pending;
  std::string vaultId;
  std::int64_t queueOrder = 0;
  std::optional<std::string> encryptedDEK;
  std::optional<std::string> mlKemCiphertext;
  std::optional<std::string> encryptedDekByParent;
  std::optional<std::string> dekRaw;
  std::optional<std::string> serverManifestId;
  std::int64_t retryCount = 0;
  std::optional<std::string> lastError;
  Timestamp createdTime;
  Timestamp lastUpdatedTime;

  static RotationQueueItem forRootDEK(std::string vaultId, std::string rotationId, std::string encryptedDEK,
                                      std::string mlKemCiphertext, std::string dekRaw);
  static RotationQueueItem forFileManifest(std::string vaultId, std::string rotationId, std::string manifestId,
                                           std::string encryptedDEK, std::string mlKemCiphertext,
                                           std::string encryptedDekByParent, std::optional<std::string> dekRaw,
                                           std::int64_t queueOrder);

  /// An absent error keeps the current one.
  RotationQueueItem withStatus(RotationQueueItemStatus status, std::optional<std::string> error = std::nullopt) const;
  RotationQueueItem withServerManifestId(std::string serverManifestId) const;
  RotationQueueItem withRetry(std::string error) const;
  bool isMaxRetriesExceeded() const { return retryCount >= maxRetryAttempts; }

  static std::string tableName() { return "rotation_queue"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static RotationQueueItem fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const RotationQueueItem&) const = default;
};

struct RotationDeadLetter {
  std::string id;
  std::string rotationId;
  std::string originalQueueItemId;
  RotationQueueItemType itemType = RotationQueueItemType::fileManifest;
  std::string itemId;
  DeadLetterFailureReason failureReason = DeadLetterFailureReason::unknown;
  std::optional<std::string> errorMessage;
  std::optional<std::int64_t> httpStatusCode;
  std::int64_t attemptCount = 0;
  std::optional<std::string> encryptedDEK;
  std::optional<std::string> mlKemCiphertext;
  std::optional<std::string> encryptedDekByParent;
  Timestamp createdTime;

  static RotationDeadLetter fromQueueItem(const RotationQueueItem& item, DeadLetterFailureReason reason,
                                          std::optional<std::string> errorMessage,
                                          std::optional<std::int64_t> httpStatusCode);
  bool isRetryable() const {
    return failureReason == DeadLetterFailureReason::maxRetriesExceeded ||
           failureReason == DeadLetterFailureReason::serverError;
  }

  static std::string tableName() { return "rotation_dead_letter"; }
  static std::vector<std::string> tableSchema();
  DatabaseValues toDatabaseValues() const;
  static RotationDeadLetter fromDatabaseRow(const DatabaseRow& row);

  bool operator==(const RotationDeadLetter&) const = default;
};

void to_json(nlohmann::ordered_json& j, const RotationQueueItem& i);
void from_json(const nlohmann::ordered_json& j, RotationQueueItem& i);
void to_json(nlohmann::ordered_json& j, const RotationDeadLetter& d);
void from_json(const nlohmann::ordered_json& j, RotationDeadLetter& d);

}  // namespace ob
