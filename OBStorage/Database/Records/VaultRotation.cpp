#include "OBStorage/Database/Records/VaultRotation.h"

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {

std::string rawValue(VaultRotationStatus s) {
  switch (s) {
    case VaultRotationStatus::waiting: return "waiting";
    case VaultRotationStatus::paused: return "paused";
    case VaultRotationStatus::completed: return "completed";
    case VaultRotationStatus::failed: return "failed";
    case VaultRotationStatus::cancelled: return "cancelled";
  }
  return "waiting";
}

std::optional<VaultRotationStatus> vaultRotationStatusFromRaw(std::string_view raw) {
  for (auto s : {VaultRotationStatus::waiting, VaultRotationStatus::paused, VaultRotationStatus::completed,
                 VaultRotationStatus::failed, VaultRotationStatus::cancelled})
    if (raw == rawValue(s)) return s;
  return std::nullopt;
}

VaultRotation::VaultRotation(std::string id_, std::string userId_, std::string workspaceId_, std::string vaultId_,
                             std::string vaultConfigId_, VaultRotationStatus status_, std::int64_t totalItems_,
                             std::int64_t queuedItems_, std::int64_t syncedItems_,
                             std::optional<std::string> errorMessage_, std::string rootEncryptedDEK_,
                             std::string rootMlKemCiphertext_, Timestamp createdTime_, Timestamp lastUpdatedTime_,
                             std::optional<Timestamp> finishedTime_, bool isVisible_)
    : id(std::move(id_)),
      userId(std::move(userId_)),
      workspaceId(std::move(workspaceId_)),
      vaultId(std::move(vaultId_)),
      vaultConfigId(std::move(vaultConfigId_)),
      status(status_),
      totalItems(totalItems_),
      queuedItems(queuedItems_),
      syncedItems(syncedItems_),
      errorMessage(std::move(errorMessage_)),
      rootEncryptedDEK(std::move(rootEncryptedDEK_)),
      rootMlKemCiphertext(std::move(rootMlKemCiphertext_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      finishedTime(finishedTime_),
      isVisible(isVisible_) {}

VaultRotation VaultRotation::touched() const {
  VaultRotation copy = *this;
  copy.lastUpdatedTime = currentTime();
  return copy;
}

VaultRotation VaultRotation::withStatus(VaultRotationStatus s, std::optional<std::string> error) const {
  VaultRotation copy = touched();
  copy.status = s;
  copy.errorMessage = std::move(error);
  if (copy.isFinished()) copy.finishedTime = copy.lastUpdatedTime;
  return copy;
}

VaultRotation VaultRotation::withQueueProgress(std::int64_t n) const {
  VaultRotation copy = touched();
  copy.queuedItems = n;
  return copy;
}

VaultRotation VaultRotation::withSyncProgress(std::int64_t n) const {
  VaultRotation copy = touched();
  copy.syncedItems = n;
  return copy;
}

VaultRotation VaultRotation::withTotalItems(std::int64_t n) const {
  VaultRotation copy = touched();
  copy.totalItems = n;
  return copy;
}

VaultRotation VaultRotation::withRootDEKInfo(std::string encryptedDEK, std::string mlKemCiphertext) const {
  VaultRotation copy = touched();
  copy.rootEncryptedDEK = std::move(encryptedDEK);
  copy.rootMlKemCiphertext = std::move(mlKemCiphertext);
  return copy;
}

VaultRotation VaultRotation::withVisibility(bool visible) const {
  VaultRotation copy = touched();
  copy.isVisible = visible;
  return copy;
}

double VaultRotation::progress() const {
  if (totalItems <= 0) return 0;
  double p = static_cast<double>(queuedItems) / static_cast<double>(totalItems) * 50.0;
  if (queuedItems > 0) p += static_cast<double>(syncedItems) / static_cast<double>(queuedItems) * 50.0;
  return p;
}

std::vector<std::string> VaultRotation::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "user_id TEXT NOT NULL",
          "workspace_id TEXT NOT NULL",
          "vault_id TEXT NOT NULL",
          "vault_config_id TEXT",
          "status TEXT NOT NULL DEFAULT 'pending'",
          "total_items INTEGER NOT NULL DEFAULT 0",
          "queued_items INTEGER NOT NULL DEFAULT 0",
          "synced_items INTEGER NOT NULL DEFAULT 0",
          "error_message TEXT",
          "root_encrypted_dek TEXT",
          "root_ml_kem_ciphertext TEXT",
          "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL",
          "finished_time TEXT",
          "is_visible INTEGER NOT NULL DEFAULT 1"};
}

std::vector<std::string> VaultRotation::createIndexStatements() {
  return {"CREATE INDEX IF NOT EXISTS idx_vault_rotations_key ON vault_rotations(user_id, workspace_id, vault_id)"};
}

DatabaseValues VaultRotation::toDatabaseValues() const {
  return {{"id", id},
          {"user_id", userId},
          {"workspace_id", workspaceId},
          {"vault_id", vaultId},
          {"vault_config_id", vaultConfigId},
          {"status", rawValue(status)},
          {"total_items", totalItems},
          {"queued_items", queuedItems},
          {"synced_items", syncedItems},
          {"error_message", errorMessage},
          {"root_encrypted_dek", rootEncryptedDEK},
          {"root_ml_kem_ciphertext", rootMlKemCiphertext},
          {"created_time", iso8601String(createdTime)},
          {"last_updated_time", iso8601String(lastUpdatedTime)},
          {"finished_time", finishedTime ? DatabaseValue(iso8601String(*finishedTime)) : DatabaseValue(DatabaseNull{})},
          {"is_visible", isVisible ? 1 : 0}};
}

VaultRotation VaultRotation::fromDatabaseRow(const DatabaseRow& row) {
  auto required = [&](const char* column) -> const std::string& {
    const std::string* v = rowText(row, column);
    if (!v) throw SQLCipherError(SQLCipherError::Code::invalidData);
    return *v;
  };
  VaultRotation r;
  r.id = required("id");
  r.userId = required("user_id");
  r.workspaceId = required("workspace_id");
  r.vaultId = required("vault_id");
  const std::string& statusText = required("status");
  const std::string& createdText = required("created_time");
  const std::string& updatedText = required("last_updated_time");
  // The schema lets vault_config_id be NULL; such a row is read rather than failing the
  // whole table, with the empty text as the configuration id.
  if (const std::string* config = rowText(row, "vault_config_id")) {
    r.vaultConfigId = *config;
  } else if (row.count("vault_config_id") == 0) {
    OB_LOG_WARNING(AppLogCategory(AppLogCategory::database),
                   "⚠️ [VaultRotation] A stored rotation has no vault_config_id; reading it as empty");
  } else {
    throw SQLCipherError(SQLCipherError::Code::invalidData);
  }
  r.status = vaultRotationStatusFromRaw(statusText).value_or(VaultRotationStatus::waiting);
  r.createdTime = parseISO8601(createdText).value_or(currentTime());
  r.lastUpdatedTime = parseISO8601(updatedText).value_or(currentTime());
  r.totalItems = rowInteger(row, "total_items").value_or(0);
  r.queuedItems = rowInteger(row, "queued_items").value_or(0);
  r.syncedItems = rowInteger(row, "synced_items").value_or(0);
  if (const std::string* e = rowText(row, "error_message")) r.errorMessage = *e;
  const std::string* dek = rowText(row, "root_encrypted_dek");
  r.rootEncryptedDEK = dek ? *dek : "";
  const std::string* ct = rowText(row, "root_ml_kem_ciphertext");
  r.rootMlKemCiphertext = ct ? *ct : "";
  if (const std::string* f = rowText(row, "finished_time")) r.finishedTime = parseISO8601(*f);
  auto visible = rowInteger(row, "is_visible");
  r.isVisible = visible ? *visible != 0 : true;
  return r;
}

void VaultRotation::migrateTableIfNeeded(SQLCipherRepositoryProtocol& repository) {
  auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository);
  if (!live) return;
  const AppLogCategory category(AppLogCategory::database);
  try {
    auto& manager = live->sqlCipherManager();
    auto rows = manager.executeQuery("PRAGMA table_info(vault_rotations)");
    bool present = false;
    for (const auto& r : rows)
      if (const std::string* n = rowText(r, "name"); n && *n == "is_visible") present = true;
    if (!present) {
      manager.executeQuery("ALTER TABLE vault_rotations ADD COLUMN is_visible INTEGER NOT NULL DEFAULT 1");
      OB_LOG_INFO(category, "✅ Added 'is_visible' column to vault_rotations table");
    }
  } catch (const std::exception& e) {
    OB_LOG_INFO(category, std::string("⚠️ Could not check/add columns to vault_rotations table: ") + e.what());
  }
}

void to_json(nlohmann::ordered_json& j, const VaultRotation& r) {
  j = nlohmann::ordered_json{{"id", r.id},
                     {"userId", r.userId},
                     {"workspaceId", r.workspaceId},
                     {"vaultId", r.vaultId},
                     {"vaultConfigId", r.vaultConfigId},
                     {"status", rawValue(r.status)},
                     {"totalItems", r.totalItems},
                     {"queuedItems", r.queuedItems},
                     {"syncedItems", r.syncedItems}};
  putOptional(j, "errorMessage", r.errorMessage);
  j["rootEncryptedDEK"] = r.rootEncryptedDEK;
  j["rootMlKemCiphertext"] = r.rootMlKemCiphertext;
  j["createdTime"] = timestampJSON(r.createdTime);
  j["lastUpdatedTime"] = timestampJSON(r.lastUpdatedTime);
  putOptionalTimestamp(j, "finishedTime", r.finishedTime);
  j["isVisible"] = r.isVisible;
}

void from_json(const nlohmann::ordered_json& j, VaultRotation& r) {
  auto status = vaultRotationStatusFromRaw(j.at("status").get<std::string>());
  if (!status) throw std::invalid_argument("unknown rotation status");
  r = VaultRotation(j.at("id").get<std::string>(), j.at("userId").get<std::string>(),
                    j.at("workspaceId").get<std::string>(), j.at("vaultId").get<std::string>(),
                    j.at("vaultConfigId").get<std::string>(), *status, j.at("totalItems").get<std::int64_t>(),
                    j.at("queuedItems").get<std::int64_t>(), j.at("syncedItems").get<std::int64_t>(),
                    getOptional<std::string>(j, "errorMessage"), j.at("rootEncryptedDEK").get<std::string>(),
                    j.at("rootMlKemCiphertext").get<std::string>(), timestampFromJSON(j.at("createdTime")),
                    timestampFromJSON(j.at("lastUpdatedTime")), getOptionalTimestamp(j, "finishedTime"),
                    j.at("isVisible").get<bool>());
}

}  // namespace ob
