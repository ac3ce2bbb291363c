#include "OBStorage/Database/Records/ShareRecord.h"

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

ShareRecord::ShareRecord(std::string id_, std::optional<std::string> vaultId_, std::optional<std::string> userId_,
                         std::optional<std::string> fileId_, std::optional<std::string> nameRaw_, bool isFileOwner_,
                         bool isSharePoint_, std::optional<std::string> createdBy_,
                         std::optional<std::string> encapCipherText_, std::optional<std::string> encryptedDek_,
                         Timestamp createdTime_, Timestamp lastUpdatedTime_,
                         std::optional<std::int64_t> createdByAccountId_, bool createdBySystem_)
    : id(std::move(id_)),
      vaultId(std::move(vaultId_)),
      userId(std::move(userId_)),
      fileId(std::move(fileId_)),
      nameRaw(std::move(nameRaw_)),
      isFileOwner(isFileOwner_),
      isSharePoint(isSharePoint_),
      createdBy(std::move(createdBy_)),
      encapCipherText(std::move(encapCipherText_)),
      encryptedDek(std::move(encryptedDek_)),
      createdTime(createdTime_),
      lastUpdatedTime(lastUpdatedTime_),
      createdByAccountId(createdByAccountId_),
      createdBySystem(createdBySystem_) {}

ShareRecord ShareRecord::updated(const Changes& c) const {
  ShareRecord copy = *this;
  if (c.vaultId) copy.vaultId = c.vaultId;
  if (c.userId) copy.userId = c.userId;
  if (c.fileId) copy.fileId = c.fileId;
  if (c.nameRaw) copy.nameRaw = c.nameRaw;
  if (c.isFileOwner) copy.isFileOwner = *c.isFileOwner;
  if (c.isSharePoint) copy.isSharePoint = *c.isSharePoint;
  if (c.createdBy) copy.createdBy = c.createdBy;
  if (c.encapCipherText) copy.encapCipherText = c.encapCipherText;
  if (c.encryptedDek) copy.encryptedDek = c.encryptedDek;
  copy.lastUpdatedTime = currentTime();
  return copy;
}

std::vector<std::string> ShareRecord::tableSchema() {
  return {"id TEXT PRIMARY KEY",
          "vault_id TEXT",
          "user_id TEXT",
          "file_id TEXT",
          "name_raw TEXT",
          "is_file_owner INTEGER NOT NULL DEFAULT 0",
          "is_share_point INTEGER NOT NULL DEFAULT 0",
          "created_by TEXT",
          "encap_cipher_text TEXT",
          "encrypted_dek TEXT",
          "created_time TEXT NOT NULL",
          "last_updated_time TEXT NOT NULL",
          "created_by_account_id INTEGER",
          "created_by_system INTEGER NOT NULL DEFAULT 0"};
}

DatabaseValues ShareRecord::toDatabaseValues() const {
  return {{"id", id},
          {"vault_id", vaultId},
          {"user_id", userId},
          {"file_id", fileId},
          {"name_raw", nameRaw},
          {"is_file_owner", isFileOwner ? 1 : 0},
          {"is_share_point", isSharePoint ? 1 : 0},
          {"created_by", createdBy},
          {"encap_cipher_text", encapCipherText},
          {"encrypted_dek", encryptedDek},
          {"created_time", iso8601String(createdTime)},
          {"last_updated_time", iso8601String(lastUpdatedTime)},
          {"created_by_account_id", createdByAccountId},
          {"created_by_system", createdBySystem ? 1 : 0}};
}

ShareRecord ShareRecord::fromDatabaseRow(const DatabaseRow& row) {
  auto time = [&](const char* column) {
    const std::string* text = rowText(row, column);
    auto t = text ? parseISO8601(*text) : std::nullopt;
    if (!t) throw SQLCipherError(SQLCipherError::Code::invalidData);
    return *t;
  };
  const std::string* id = rowText(row, "id");
  if (!id) throw SQLCipherError(SQLCipherError::Code::invalidData);
  auto text = [&](const char* column) {
    const std::string* v = rowText(row, column);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  auto flag = [&](const char* column) { return rowInteger(row, column) == std::optional<std::int64_t>(1); };
  ShareRecord s;
  s.id = *id;
  s.createdTime = time("created_time");
  s.lastUpdatedTime = time("last_updated_time");
  s.vaultId = text("vault_id");
  s.userId = text("user_id");
  s.fileId = text("file_id");
  s.nameRaw = text("name_raw");
  s.createdBy = text("created_by");
  s.encapCipherText = text("encap_cipher_text");
  s.encryptedDek = text("encrypted_dek");
  s.isFileOwner = flag("is_file_owner");
  s.isSharePoint = flag("is_share_point");
  s.createdBySystem = flag("created_by_system");
  s.createdByAccountId = rowInteger(row, "created_by_account_id");
  return s;
}

void to_json(nlohmann::ordered_json& j, const ShareRecord& s) {
  j = nlohmann::ordered_json{{"id", s.id}};
  putOptional(j, "vaultId", s.vaultId);
  putOptional(j, "userId", s.userId);
  putOptional(j, "fileId", s.fileId);
  putOptional(j, "nameRaw", s.nameRaw);
  j["isFileOwner"] = s.isFileOwner;
  j["isSharePoint"] = s.isSharePoint;
  putOptional(j, "createdBy", s.createdBy);
  putOptional(j, "encapCipherText", s.encapCipherText);
  putOptional(j, "encryptedDek", s.encryptedDek);
  j["createdTime"] = timestampJSON(s.createdTime);
  j["lastUpdatedTime"] = timestampJSON(s.lastUpdatedTime);
  putOptional(j, "createdByAccountId", s.createdByAccountId);
  j["createdBySystem"] = s.createdBySystem;
}

void from_json(const nlohmann::ordered_json& j, ShareRecord& s) {
  s = ShareRecord(j.at("id").get<std::string>(), getOptional<std::string>(j, "vaultId"),
                  getOptional<std::string>(j, "userId"), getOptional<std::string>(j, "fileId"),
                  getOptional<std::string>(j, "nameRaw"), j.at("isFileOwner").get<bool>(),
                  j.at("isSharePoint").get<bool>(), getOptional<std::string>(j, "createdBy"),
                  getOptional<std::string>(j, "encapCipherText"), getOptional<std::string>(j, "encryptedDek"),
                  timestampFromJSON(j.at("createdTime")), timestampFromJSON(j.at("lastUpdatedTime")),
                  getOptional<std::int64_t>(j, "createdByAccountId"), j.at("createdBySystem").get<bool>());
}

}  // namespace ob
