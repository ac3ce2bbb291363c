#include "OBSync/API/ManifestQueryRecords.h"

namespace ob::sync {

using namespace coding;

namespace {

std::optional<std::int64_t> optionalInteger(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return integer(*it, key);
}

std::vector<ManifestRecordDTO> recordList(const ojson& v) {
  if (!v.is_array()) throw RecordDecodingError("manifest list is not an array");
  std::vector<ManifestRecordDTO> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(ManifestRecordDTO::fromJSON(e));
  return out;
}

}  // namespace

ojson ManifestByParentRequestDTO::toJSON() const {
  ojson f = ojson::object();
  f["vault_id"] = filter.vaultId;
  f["parent_id"] = filter.parentId;
  ojson j = ojson::object();
  j["filter"] = std::move(f);
  return j;
}

ManifestByParentRequestDTO ManifestByParentRequestDTO::fromJSON(const ojson& j) {
  object(j, "by-parent request");
  const auto& f = object(required(j, "filter"), "filter");
  return {{requiredText(f, "vault_id"), requiredText(f, "parent_id")}};
}

ojson ManifestByVersionChangeRequestDTO::toJSON() const {
  ojson f = ojson::object();
  f["vault_id"] = filter.vaultId;
  f["last_updated_time_gt"] = filter.lastUpdatedTimeGT;
  f["reason"] = filter.reason;
  ojson j = ojson::object();
  j["filter"] = std::move(f);
  j["limit"] = limit;
  j["offset"] = offset;
  j["signing"] = signatureJSON(signature);
  return j;
}

ManifestByVersionChangeRequestDTO ManifestByVersionChangeRequestDTO::fromJSON(const ojson& j) {
  object(j, "by-version-change request");
  const auto& f = object(required(j, "filter"), "filter");
  ManifestByVersionChangeRequestDTO r;
  r.filter = {requiredText(f, "vault_id"), requiredText(f, "last_updated_time_gt"), requiredText(f, "reason")};
  r.limit = requiredInteger(j, "limit");
  r.offset = requiredInteger(j, "offset");
  r.signature = signatureFromJSON(required(j, "signing"));
  return r;
}

ojson ManifestByIdRequestDTO::toJSON() const {
  ojson f = ojson::object();
  f["vault_id"] = filter.vaultId;
  f["file_id"] = filter.fileId;
  f["last_updated_time_gt"] = filter.lastUpdatedTimeGT;
  f["reason"] = filter.reason;
  ojson j = ojson::object();
  j["filter"] = std::move(f);
  j["signing"] = signatureJSON(signature);
  return j;
}

ManifestByIdRequestDTO ManifestByIdRequestDTO::fromJSON(const ojson& j) {
  object(j, "by-id request");
  const auto& f = object(required(j, "filter"), "filter");
  return {{requiredText(f, "vault_id"), requiredText(f, "file_id"), requiredText(f, "last_updated_time_gt"),
           requiredText(f, "reason")},
          signatureFromJSON(required(j, "signing"))};
}

ojson ManifestRecordDTO::toJSON() const {
  ojson j = ojson::object();
  j["id"] = _id;
  putOptional(j, "parent_id", parentId);
  putOptional(j, "vault_id", vaultId);
  putOptional(j, "file_id", fileId);
  j["manifest_id"] = manifestId;
  putOptional(j, "status", status);
  putOptional(j, "version_id", versionId);
  putOptional(j, "prev_version_id", prevVersionId);
  putOptional(j, "encrypt_algorithm", encryptAlgorithm);
  putOptional(j, "metadata_encrypted", metadataEncrypted);
  putOptional(j, "vault_public_key", vaultPublicKey);
  putOptional(j, "vault_key_version", vaultPublicKeyVersion);
  putOptional(j, "encap_algorithm", encapAlgorithm);
  putOptional(j, "encap_dek_by_vault", encapDekByVault);
  putOptional(j, "encap_cipher_text_by_vault", encapCipherTextByVault);
  putOptional(j, "dek_encrypted", dekEncrypted);
  putOptional(j, "last_updated_time", lastUpdatedTime);
  putOptional(j, "created_time", createdTime);
  putOptional(j, "organization_id", organizationId);
  putOptional(j, "workspace_id", workspaceId);
  putOptional(j, "content_length", contentLength);
  putOptional(j, "merkle_root", merkleRoot);
  if (userSigning) j["user_signing"] = userSigningJSON(*userSigning);
  return j;
}

ManifestRecordDTO ManifestRecordDTO::fromJSON(const ojson& j) {
  object(j, "manifest record");
  ManifestRecordDTO r;
  r._id = requiredText(j, "id");
  r.parentId = optionalText(j, "parent_id");
  r.vaultId = optionalText(j, "vault_id");
  r.fileId = optionalText(j, "file_id");
  r.manifestId = requiredText(j, "manifest_id");
  r.status = optionalText(j, "status");
  r.versionId = optionalText(j, "version_id");
  r.prevVersionId = optionalText(j, "prev_version_id");
  r.encryptAlgorithm = optionalText(j, "encrypt_algorithm");
  r.metadataEncrypted = optionalText(j, "metadata_encrypted");
  r.vaultPublicKey = optionalText(j, "vault_public_key");
  r.vaultPublicKeyVersion = optionalText(j, "vault_key_version");
  r.encapAlgorithm = optionalText(j, "encap_algorithm");
  r.encapDekByVault = optionalText(j, "encap_dek_by_vault");
  r.encapCipherTextByVault = optionalText(j, "encap_cipher_text_by_vault");
  r.dekEncrypted = optionalText(j, "dek_encrypted");
  r.lastUpdatedTime = optionalText(j, "last_updated_time");
  r.createdTime = optionalText(j, "created_time");
  r.organizationId = optionalText(j, "organization_id");
  r.workspaceId = optionalText(j, "workspace_id");
  r.contentLength = optionalInteger(j, "content_length");
  r.merkleRoot = optionalText(j, "merkle_root");
  auto us = j.find("user_signing");
  if (us != j.end() && !us->is_null()) r.userSigning = userSigningFromJSON(*us);
  return r;
}

ojson ManifestQueryResponseDTO::toJSON() const {
  ojson j = ojson::object();
  putOptional(j, "status", status);
  ojson list = ojson::array();
  for (const auto& r : items) list.push_back(r.toJSON());
  j["data"] = std::move(list);
  putOptional(j, "message", message);
  return j;
}

ManifestQueryResponseDTO ManifestQueryResponseDTO::fromJSON(const ojson& j) {
  if (j.is_object()) {
    ManifestQueryResponseDTO r;
    r.status = optionalText(j, "status");
    r.message = optionalText(j, "message");
    auto data = j.find("data");
    if (data != j.end()) {
      if (!data->is_null()) r.items = recordList(*data);
      return r;
    }
    // Some services name the list differently; "data" wins, then "items", then "manifests".
    for (const char* key : {"items", "manifests"}) {
      auto it = j.find(key);
      if (it != j.end() && !it->is_null()) {
        r.items = recordList(*it);
        break;
      }
    }
    return r;
  }
  if (j.is_array()) return {recordList(j), std::nullopt, std::nullopt};
  throw RecordDecodingError("manifest query answer is not an object");
}

ManifestQueryResponseDTO ManifestQueryResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

}  // namespace ob::sync
