#include "OBSync/API/SyncStatusRecords.h"

namespace ob::sync {

using namespace coding;

ojson SyncStatusByVaultRequestDTO::toJSON() const {
  ojson j = ojson::object();
  j["filter"] = ojson{{"vault_id", filter.vaultId}};
  ojson s = ojson::object();
  s["message"] = signing.message;
  s["signature"] = signing.signature;
  s["user_key_version"] = signing.userKeyVersion;
  j["signing"] = std::move(s);
  return j;
}

ojson SyncStatusItemDTO::toJSON() const {
  ojson j = ojson::object();
  j["manifest_id"] = manifestId;
  putOptional(j, "file_id", fileId);
  putOptional(j, "vault_id", vaultId);
  putOptional(j, "parent_id", parentId);
  putOptional(j, "version_id", versionId);
  putOptional(j, "created_time", createdTime);
  return j;
}

SyncStatusItemDTO SyncStatusItemDTO::fromJSON(const ojson& j) {
  object(j, "sync-status item");
  return {requiredText(j, "manifest_id"), optionalText(j, "file_id"),    optionalText(j, "vault_id"),
          optionalText(j, "parent_id"),   optionalText(j, "version_id"), optionalText(j, "created_time")};
}

ojson SyncStatusByVaultResponseDTO::toJSON() const {
  ojson j = ojson::object();
  putOptional(j, "status", status);
  ojson list = ojson::array();
  for (const auto& i : items) list.push_back(i.toJSON());
  j["data"] = std::move(list);
  putOptional(j, "message", message);
  putOptional(j, "error_code", errorCode);
  return j;
}

SyncStatusByVaultResponseDTO SyncStatusByVaultResponseDTO::fromJSON(const ojson& j) {
  object(j, "sync-status listing");
  SyncStatusByVaultResponseDTO r;
  r.status = optionalText(j, "status");
  r.message = optionalText(j, "message");
  r.errorCode = optionalText(j, "error_code");
  auto data = j.find("data");
  if (data != j.end() && !data->is_null()) {
    if (!data->is_array()) throw RecordDecodingError("\"data\" is not an array");
    for (const auto& e : *data) r.items.push_back(SyncStatusItemDTO::fromJSON(e));
  }
  return r;
}

SyncStatusByVaultResponseDTO SyncStatusByVaultResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

}  // namespace ob::sync
