#include "OBStorage/Database/Records/RotationQueueRecords.h"

#include <stdexcept>

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

namespace {

template <class E, std::size_t N>
std::optional<E> fromRaw(std::string_view raw, const E (&all)[N]) {
  for (E e : all)
    if (rawValue(e) == raw) return e;
  return std::nullopt;
}

constexpr RotationQueueItemType kTypes[] = {RotationQueueItemType::rootDEK, RotationQueueItemType::fileManifest};
constexpr RotationQueueItemStatus kStatuses[] = {RotationQueueItemStatus::pending, RotationQueueItemStatus::syncing,
                                                 RotationQueueItemStatus::drafted, RotationQueueItemStatus::synced,
                                                 RotationQueueItemStatus::failed,  RotationQueueItemStatus::dead};
constexpr DeadLetterFailureReason kReasons[] = {
    DeadLetterFailureReason::maxRetriesExceeded, DeadLetterFailureReason::serverError,
    DeadLetterFailureReason::authenticationFailed, DeadLetterFailureReason::invalidData,
    DeadLetterFailureReason::unknown};

const std::string& requiredText(const DatabaseRow& row, const char* column) {
  const std::string* v = rowText(row, column);
  if (!v) throw SQLCipherError(SQLCipherError::Code::invalidData);
  return *v;
}

std::optional<std::string> optionalText(const DatabaseRow& row, const char* column) {
  const std::string* v = rowText(row, column);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

template <class E>
E requiredEnum(const nlohmann::ordered_json& j, const char* key, std::optional<E> (*parse)(std::string_view)) {
  auto v = parse(j.at(key).get<std::string>());
  if (!v) throw std::invalid_argument(std::string("unknown value for ") + key);
  return *v;
}

}  // namespace

std::string rawValue(RotationQueueItemType t) { return t == RotationQueueItemType::rootDEK ? "root_dek" : "file_manifest"; }

std::string rawValue(RotationQueueItemStatus s) {
  switch (s) {
    case RotationQueueItemStatus::pending: return "pending";
    case RotationQueueItemStatus::syncing: return "syncing";
    case RotationQueueItemStatus::drafted: return "drafted";
    case RotationQueueItemStatus::synced: return "synced";
    case RotationQueueItemStatus::failed: return "failed";
    case RotationQueueItemStatus::dead: return "dead";
  }
  return "pending";
}

std::string rawValue(DeadLetterFailureReason r) {
  switch (r) {
    case DeadLetterFailureReason::maxRetriesExceeded: return "max_retries_exceeded";
    case DeadLetterFailureReason::serverError: return "server_error";
    case DeadLetterFailureReason::authenticationFailed: return "authentication_failed";
    case DeadLetterFailureReason::invalidData: return "invalid_data";
    case DeadLetterFailureReason::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<RotationQueueItemType> rotationQueueItemTypeFromRaw(std::string_view raw) { return fromRaw(raw, kTypes); }
std::optional<RotationQueueItemStatus> rotationQueueItemStatusFromRaw(std::string_view raw) {
  return fromRaw(raw, kStatuses);
}
std::optional<DeadLetterFailureReason> deadLetterFailureReasonFromRaw(std::string_view raw) {
  return fromRaw(raw, kReasons);
}

// MARK: - Queue item

RotationQueueItem RotationQueueItem::forRootDEK(std::string vaultId, std::string rotationId, std::string encryptedDEK,
                                                std::string mlKemCiphertext, std::string dekRaw) {
  const auto now = currentTime();
  RotationQueueItem i;
  i.id = makeUUIDString();
  i.vaultId = std::move(vaultId);
  i.rotationId = std::move(rotationId);
  i.itemType = RotationQueueItemType::rootDEK;
  i.itemId = "root";
  i.encryptedDEK = std::move(encryptedDEK);
  i.mlKemCiphertext = std::move(mlKemCiphertext);
  i.dekRaw = std::move(dekRaw);
  i.createdTime = now;
  i.lastUpdatedTime = now;
  return i;
}

RotationQueueItem RotationQueueItem::forFileManifest(std::string vaultId, std::string rotationId,
                                                     std::string manifestId, std::string encryptedDEK,
                                                     std::string mlKemCiphertext, std::string encryptedDekByParent,
                                                     std::optional<std::string> dekRaw, std::int64_t queueOrder) {
  const auto now = currentTime();
  RotationQueueItem i;
  i.id = makeUUIDString();
  i.vaultId = std::move(vaultId);
  i.rotationId = std::move(rotationId);
  i.itemType = RotationQueueItemType::fileManifest;
  i.itemId = std::move(manifestId);
  i.queueOrder = queueOrder;
  i.encryptedDEK = std::move(encryptedDEK);
  i.mlKemCiphertext = std::move(mlKemCiphertext);
  i.encryptedDekByParent = std::move(encryptedDekByParent);
  i.dekRaw = std::move(dekRaw);
  i.createdTime = now;
  i.lastUpdatedTime = now;
  return i;
}

RotationQueueItem RotationQueueItem::withStatus(RotationQueueItemStatus s, std::optional<std::string> error) const {
  RotationQueueItem copy = *this;
  copy.status = s;
  if (error) copy.lastError = std::move(error);
  copy.lastUpdatedTime = currentTime();
  return copy;
}

RotationQueueItem RotationQueueItem::withServerManifestId(std::string manifestId) const {
  RotationQueueItem copy = *this;
  copy.serverManifestId = std::move(manifestId);
  copy.lastUpdatedTime = currentTime();
  return copy;
}

RotationQueueItem RotationQueueItem::withRetry(std::string error) const {
  RotationQueueItem copy = *this;
  copy.retryCount += 1;
  copy.lastError = std::move(error);
  copy.lastUpdatedTime = currentTime();
  return copy;
}

std::vector<std::string> RotationQueueItem::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "vault_id TEXT NOT NULL",
          "rotation_id TEXT NOT NULL",
          "item_type TEXT NOT NULL",
          "item_id TEXT NOT NULL",
          "status TEXT NOT NULL DEFAULT 'pending'",
          "queue_order INTEGER NOT NULL DEFAULT 0",
          "encrypted_dek TEXT",
          "ml_kem_ciphertext TEXT",
          "encrypted_dek_by_parent TEXT",
          "dek_raw TEXT",
          "server_manifest_id TEXT",
          "retry_count INTEGER NOT NULL DEFAULT 0",
          "last_error TEXT",
          "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL"};
}

DatabaseValues RotationQueueItem::toDatabaseValues() const {
  return {{"id", id},
          {"vault_id", vaultId},
          {"rotation_id", rotationId},
          {"item_type", rawValue(itemType)},
          {"item_id", itemId},
          {"status", rawValue(status)},
          {"queue_order", queueOrder},
          {"encrypted_dek", encryptedDEK},
          {"ml_kem_ciphertext", mlKemCiphertext},
          {"encrypted_dek_by_parent", encryptedDekByParent},
          {"dek_raw", dekRaw},
          {"server_manifest_id", serverManifestId},
          {"retry_count", retryCount},
          {"last_error", lastError},
          {"created_time", iso8601String(createdTime)},
          {"last_updated_time", iso8601String(lastUpdatedTime)}};
}

RotationQueueItem RotationQueueItem::fromDatabaseRow(const DatabaseRow& row) {
  RotationQueueItem i;
  i.id = requiredText(row, "id");
  i.vaultId = requiredText(row, "vault_id");
  i.rotationId = requiredText(row, "rotation_id");
  const std::string& type = requiredText(row, "item_type");
  i.itemId = requiredText(row, "item_id");
  const std::string& status = requiredText(row, "status");
  const std::string& created = requiredText(row, "created_time");
  const std::string& updated = requiredText(row, "last_updated_time");
  i.itemType = type == "root_dek" ? RotationQueueItemType::rootDEK : RotationQueueItemType::fileManifest;
  i.status = rotationQueueItemStatusFromRaw(status).value_or(RotationQueueItemStatus::pending);
  i.createdTime = parseISO8601(created).value_or(currentTime());
  i.lastUpdatedTime = parseISO8601(updated).value_or(currentTime());
  i.queueOrder = rowInteger(row, "queue_order").value_or(0);
  i.retryCount = rowInteger(row, "retry_count").value_or(0);
  i.encryptedDEK = optionalText(row, "encrypted_dek");
  i.mlKemCiphertext = optionalText(row, "ml_kem_ciphertext");
  i.encryptedDekByParent = optionalText(row, "encrypted_dek_by_parent");
  i.dekRaw = optionalText(row, "dek_raw");
  i.serverManifestId = optionalText(row, "server_manifest_id");
  i.lastError = optionalText(row, "last_error");
  return i;
}

// MARK: - Dead letter

RotationDeadLetter RotationDeadLetter::fromQueueItem(const RotationQueueItem& item, DeadLetterFailureReason reason,
                                                     std::optional<std::string> errorMessage,
                                                     std::optional<std::int64_t> httpStatusCode) {
  return RotationDeadLetter{makeUUIDString(),     item.rotationId,     item.id,           item.itemType,
                            item.itemId,          reason,              std::move(errorMessage), httpStatusCode,
                            item.retryCount,      item.encryptedDEK,   item.mlKemCiphertext,    item.encryptedDekByParent,
                            currentTime()};
}

std::vector<std::string> RotationDeadLetter::tableSchema() {
  return {"id TEXT PRIMARY KEY",      "rotation_id TEXT NOT NULL", "original_queue_item_id TEXT NOT NULL",
          "item_type TEXT NOT NULL",  "item_id TEXT NOT NULL",     "failure_reason TEXT NOT NULL",
          "error_message TEXT",       "http_status_code INTEGER",  "attempt_count INTEGER NOT NULL",
          "encrypted_dek TEXT",       "ml_kem_ciphertext TEXT",    "encrypted_dek_by_parent TEXT",
          "created_time TEXT NOT NULL"};
}

DatabaseValues RotationDeadLetter::toDatabaseValues() const {
  return {{"id", id},
          {"rotation_id", rotationId},
          {"original_queue_item_id", originalQueueItemId},
          {"item_type", rawValue(itemType)},
          {"item_id", itemId},
          {"failure_reason", rawValue(failureReason)},
          {"error_message", errorMessage},
          {"http_status_code", httpStatusCode},
          {"attempt_count", attemptCount},
          {"encrypted_dek", encryptedDEK},
          {"ml_kem_ciphertext", mlKemCiphertext},
          {"encrypted_dek_by_parent", encryptedDekByParent},
          {"created_time", iso8601String(createdTime)}};
}

RotationDeadLetter RotationDeadLetter::fromDatabaseRow(const DatabaseRow& row) {
  RotationDeadLetter d;
  d.id = requiredText(row, "id");
  d.rotationId = requiredText(row, "rotation_id");
  d.originalQueueItemId = requiredText(row, "original_queue_item_id");
  const std::string& type = requiredText(row, "item_type");
  d.itemId = requiredText(row, "item_id");
  const std::string& reason = requiredText(row, "failure_reason");
  const std::string& created = requiredText(row, "created_time");
  d.itemType = type == "root_dek" ? RotationQueueItemType::rootDEK : RotationQueueItemType::fileManifest;
  d.failureReason = deadLetterFailureReasonFromRaw(reason).value_or(DeadLetterFailureReason::unknown);
  d.createdTime = parseISO8601(created).value_or(currentTime());
  d.attemptCount = rowInteger(row, "attempt_count").value_or(0);
  d.httpStatusCode = rowInteger(row, "http_status_code");
  d.errorMessage = optionalText(row, "error_message");
  d.encryptedDEK = optionalText(row, "encrypted_dek");
  d.mlKemCiphertext = optionalText(row, "ml_kem_ciphertext");
  d.encryptedDekByParent = optionalText(row, "encrypted_dek_by_parent");
  return d;
}

// MARK: - JSON

void to_json(nlohmann::ordered_json& j, const RotationQueueItem& i) {
  j = nlohmann::ordered_json{{"id", i.id},
                     {"rotationId", i.rotationId},
                     {"itemType", rawValue(i.itemType)},
                     {"itemId", i.itemId},
                     {"status", rawValue(i.status)},
                     {"vaultId", i.vaultId},
                     {"queueOrder", i.queueOrder}};
  putOptional(j, "encryptedDEK", i.encryptedDEK);
  putOptional(j, "mlKemCiphertext", i.mlKemCiphertext);
  putOptional(j, "encryptedDekByParent", i.encryptedDekByParent);
  putOptional(j, "dekRaw", i.dekRaw);
  putOptional(j, "serverManifestId", i.serverManifestId);
  j["retryCount"] = i.retryCount;
  putOptional(j, "lastError", i.lastError);
  j["createdTime"] = timestampJSON(i.createdTime);
  j["lastUpdatedTime"] = timestampJSON(i.lastUpdatedTime);
}

void from_json(const nlohmann::ordered_json& j, RotationQueueItem& i) {
  i.id = j.at("id").get<std::string>();
  i.rotationId = j.at("rotationId").get<std::string>();
  i.itemType = requiredEnum(j, "itemType", &rotationQueueItemTypeFromRaw);
  i.itemId = j.at("itemId").get<std::string>();
  i.status = requiredEnum(j, "status", &rotationQueueItemStatusFromRaw);
  i.vaultId = j.at("vaultId").get<std::string>();
  i.queueOrder = j.at("queueOrder").get<std::int64_t>();
  i.encryptedDEK = getOptional<std::string>(j, "encryptedDEK");
  i.mlKemCiphertext = getOptional<std::string>(j, "mlKemCiphertext");
  i.encryptedDekByParent = getOptional<std::string>(j, "encryptedDekByParent");
  i.dekRaw = getOptional<std::string>(j, "dekRaw");
  i.serverManifestId = getOptional<std::string>(j, "serverManifestId");
  i.retryCount = j.at("retryCount").get<std::int64_t>();
  i.lastError = getOptional<std::string>(j, "lastError");
  i.createdTime = timestampFromJSON(j.at("createdTime"));
  i.lastUpdatedTime = timestampFromJSON(j.at("lastUpdatedTime"));
}

void to_json(nlohmann::ordered_json& j, const RotationDeadLetter& d) {
  j = nlohmann::ordered_json{{"id", d.id},
                     {"rotationId", d.rotationId},
                     {"originalQueueItemId", d.originalQueueItemId},
                     {"itemType", rawValue(d.itemType)},
                     {"itemId", d.itemId},
                     {"failureReason", rawValue(d.failureReason)}};
  putOptional(j, "errorMessage", d.errorMessage);
  putOptional(j, "httpStatusCode", d.httpStatusCode);
  j["attemptCount"] = d.attemptCount;
  putOptional(j, "encryptedDEK", d.encryptedDEK);
  putOptional(j, "mlKemCiphertext", d.mlKemCiphertext);
  putOptional(j, "encryptedDekByParent", d.encryptedDekByParent);
  j["createdTime"] = timestampJSON(d.createdTime);
}

void from_json(const nlohmann::ordered_json& j, RotationDeadLetter& d) {
  d.id = j.at("id").get<std::string>();
  d.rotationId = j.at("rotationId").get<std::string>();
  d.originalQueueItemId = j.at("originalQueueItemId").get<std::string>();
  d.itemType = requiredEnum(j, "itemType", &rotationQueueItemTypeFromRaw);
  d.itemId = j.at("itemId").get<std::string>();
  d.failureReason = requiredEnum(j, "failureReason", &deadLetterFailureReasonFromRaw);
  d.errorMessage = getOptional<std::string>(j, "errorMessage");
  d.httpStatusCode = getOptional<std::int64_t>(j, "httpStatusCode");
  d.attemptCount = j.at("attemptCount").get<std::int64_t>();
  d.encryptedDEK = getOptional<std::string>(j, "encryptedDEK");
  d.mlKemCiphertext = getOptional<std::string>(j, "mlKemCiphertext");
  d.encryptedDekByParent = getOptional<std::string>(j, "encryptedDekByParent");
  d.createdTime = timestampFromJSON(j.at("createdTime"));
}

}  // namespace ob
