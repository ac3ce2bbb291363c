#include "OBSync/API/ChunkRecords.h"

namespace ob::sync {

using namespace coding;

ojson parseBody(std::string_view body) {
  try {
    return ojson::parse(body.begin(), body.end());
  } catch (const ojson::exception& e) {
    throw RecordDecodingError(std::string("malformed JSON: ") + e.what());
  }
}

ojson coding::signatureJSON(const network::VaultSignature& s) {
  // Same keys as the network layer writes, kept in a fixed order here.
  ojson j = ojson::object();
  j["vault_id"] = s.vaultId;
  j["message"] = s.message;
  j["signature"] = s.signature;
  j["vault_key_version"] = s.vaultPublicKeyVersion;
  putOptional(j, "user_key_version", s.userKeyVersion);
  return j;
}

network::VaultSignature coding::signatureFromJSON(const ojson& j) {
  object(j, "signing");
  network::VaultSignature s;
  s.vaultId = requiredText(j, "vault_id");
  s.message = requiredText(j, "message");
  s.signature = requiredText(j, "signature");
  s.vaultPublicKeyVersion = requiredText(j, "vault_key_version");
  s.userKeyVersion = optionalText(j, "user_key_version");
  return s;
}

ojson coding::userSigningJSON(const network::UserSigningObject& s) {
  ojson j = ojson::object();
  j["message"] = s.message;
  j["signature"] = s.signature;
  j["user_key_version"] = s.userKeyVersion;
  return j;
}

network::UserSigningObject coding::userSigningFromJSON(const ojson& j) {
  object(j, "user_signing");
  return {requiredText(j, "message"), requiredText(j, "signature"), requiredText(j, "user_key_version")};
}

ojson ChunkByManifestFilterDTO::toJSON() const {
  ojson j = ojson::object();
  j["vault_id"] = vaultId;
  j["manifest_id"] = manifestId;
  j["reason"] = reason;
  putOptional(j, "file_id", fileId);
  return j;
}

ChunkByManifestFilterDTO ChunkByManifestFilterDTO::fromJSON(const ojson& j) {
  object(j, "filter");
  return {requiredText(j, "vault_id"), requiredText(j, "manifest_id"), requiredText(j, "reason"),
          optionalText(j, "file_id")};
}

ojson ChunkByManifestRequestDTO::toJSON() const {
  ojson j = ojson::object();
  j["filter"] = filter.toJSON();
  j["signing"] = signatureJSON(signature);
  j["offset"] = offset;
  j["limit"] = limit;
  return j;
}

ChunkByManifestRequestDTO ChunkByManifestRequestDTO::fromJSON(const ojson& j) {
  object(j, "request");
  return {ChunkByManifestFilterDTO::fromJSON(required(j, "filter")), signatureFromJSON(required(j, "signing")),
          requiredInteger(j, "offset"), requiredInteger(j, "limit")};
}

ojson ChunkRecordDTO::toJSON() const {
  ojson j = ojson::object();
  j["id"] = _id;
  j["chunk_id"] = chunkId;
  j["manifest_id"] = manifestId;
  putOptional(j, "file_id", fileId);
  putOptional(j, "vault_id", vaultId);
  putOptional(j, "status", status);
  putOptional(j, "cloud_provider", cloudProvider);
  putOptional(j, "urls", urls);
  putOptional(j, "created_time", createdTime);
  putOptional(j, "organization_id", organizationId);
  putOptional(j, "workspace_id", workspaceId);
  return j;
}

ChunkRecordDTO ChunkRecordDTO::fromJSON(const ojson& j) {
  object(j, "chunk record");
  ChunkRecordDTO r;
  r._id = requiredText(j, "id");
  r.chunkId = requiredText(j, "chunk_id");
  r.manifestId = requiredText(j, "manifest_id");
  r.fileId = optionalText(j, "file_id");
  r.vaultId = optionalText(j, "vault_id");
  r.status = optionalText(j, "status");
  r.cloudProvider = optionalText(j, "cloud_provider");
  r.urls = optionalTexts(j, "urls");
  r.createdTime = optionalText(j, "created_time");
  r.organizationId = optionalText(j, "organization_id");
  r.workspaceId = optionalText(j, "workspace_id");
  return r;
}

namespace {

std::vector<ChunkRecordDTO> chunkArray(const ojson& j) {
  if (!j.is_array()) throw RecordDecodingError("chunk list is not an array");
  std::vector<ChunkRecordDTO> out;
  out.reserve(j.size());
  for (const auto& e : j) out.push_back(ChunkRecordDTO::fromJSON(e));
  return out;
}

}  // namespace

ojson ChunkByManifestResponseDTO::toJSON() const {
  ojson list = ojson::array();
  for (const auto& r : items) list.push_back(r.toJSON());
  ojson j = ojson::object();
  j["items"] = std::move(list);
  return j;
}

ChunkByManifestResponseDTO ChunkByManifestResponseDTO::fromJSON(const ojson& j) {
  // 1. a bare array of records; its error is dropped in favour of the envelope.
  if (j.is_array()) {
    try {
      return {chunkArray(j)};
    } catch (const RecordDecodingError&) {
    }
  }
  // 2. otherwise the body must be an object: the only failure of this decoder.
  object(j, "chunk listing");
  // 3. "data" as an array of records; anything unreadable there is an empty listing.
  auto it = j.find("data");
  if (it == j.end()) return {};
  try {
    return {chunkArray(*it)};
  } catch (const RecordDecodingError&) {
    return {};
  }
}

ChunkByManifestResponseDTO ChunkByManifestResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

ojson ContentHashesFilterDTO::toJSON() const {
  ojson j = ojson::object();
  j["vault_id"] = vaultId;
  j["manifest_id"] = manifestId;
  putOptional(j, "file_id", fileId);
  return j;
}

ContentHashesFilterDTO ContentHashesFilterDTO::fromJSON(const ojson& j) {
  object(j, "filter");
  return {requiredText(j, "vault_id"), requiredText(j, "manifest_id"), optionalText(j, "file_id")};
}

ojson ContentHashesRequestDTO::toJSON() const {
  ojson j = ojson::object();
  j["filter"] = filter.toJSON();
  j["offset"] = offset;
  j["limit"] = limit;
  return j;
}

ContentHashesRequestDTO ContentHashesRequestDTO::fromJSON(const ojson& j) {
  object(j, "request");
  return {ContentHashesFilterDTO::fromJSON(required(j, "filter")), requiredInteger(j, "offset"),
          requiredInteger(j, "limit")};
}

ojson ContentHashesResponseDTO::toJSON() const {
  ojson j = ojson::object();
  j["content_hashes"] = contentHashes;
  return j;
}

ContentHashesResponseDTO ContentHashesResponseDTO::fromJSON(const ojson& j) {
  const char* key = "content_hashes";
  if (j.is_object()) {
    auto data = j.find("data");
    if (data != j.end()) {
      // An opened "data" decides: a missing or ill-typed list inside it is a failure.
      if (data->is_array() && !data->empty() && data->front().is_object()) {
        return {texts(required(data->front(), key), key)};
      }
      if (data->is_object()) return {texts(required(*data, key), key)};
    }
  }
  object(j, "content-hash listing");
  return {texts(required(j, key), key)};
}

ContentHashesResponseDTO ContentHashesResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

}  // namespace ob::sync
