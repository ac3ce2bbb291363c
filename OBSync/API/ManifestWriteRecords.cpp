#include "OBSync/API/ManifestWriteRecords.h"

#include <algorithm>
#include <cctype>

namespace ob::sync {

using namespace coding;

namespace {

/// A text when the key holds one; missing, null or another type reads as absent.
std::optional<std::string> lenientText(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

/// A map of texts in the server's order; absent as a whole when one value is not text.
std::optional<FormFields> lenientMap(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  FormFields out;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace_back(k, v.get<std::string>());
  }
  return out;
}

/// A map of texts that must be there; one value of another type fails.
FormFields strictMap(const ojson& j, const char* key) {
  const auto& v = required(j, key);
  if (!v.is_object()) throw RecordDecodingError(std::string("\"") + key + "\" is not an object");
  FormFields out;
  for (const auto& [k, e] : v.items()) out.emplace_back(k, text(e, key));
  return out;
}

ojson mapJSON(const FormFields& m) {
  ojson j = ojson::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

std::optional<network::UserSigningObject> optionalUserSigning(const ojson& j) {
  auto it = j.find("user_signing");
  if (it == j.end() || it->is_null()) return std::nullopt;
  return userSigningFromJSON(*it);
}

}  // namespace

// ---- draft ----

ojson ManifestDraftCreateRequestDTO::toJSON() const {
  ojson j = ojson::object();
  j["parent_id"] = parentId;
  j["vault_id"] = vaultId;
  j["file_id"] = fileId;
  putOptional(j, "manifest_id", manifestId);
  putOptional(j, "status", status);
  putOptional(j, "version_id", versionId);
  j["encrypt_algorithm"] = encryptAlgorithm;
  j["metadata_encrypted"] = metadataEncrypted;
  j["vault_public_key"] = vaultPublicKey;
  j["vault_key_version"] = vaultPublicKeyVersion;
  j["encap_algorithm"] = encapAlgorithm;
  j["encap_dek_by_vault"] = encapDekByVault;
  j["encap_cipher_text_by_vault"] = encapCipherTextByVault;
  putOptional(j, "dek_encrypted", dekEncrypted);
  j["prev_version_id"] = prevVersionId;
  j["signing"] = signatureJSON(signature);
  j["reason"] = reason;
  if (userSigning) j["user_signing"] = userSigningJSON(*userSigning);
  putOptional(j, "receiver_key_version", receiverKeyVersion);
  return j;
}

ManifestDraftCreateRequestDTO ManifestDraftCreateRequestDTO::fromJSON(const ojson& j) {
  object(j, "draft request");
  ManifestDraftCreateRequestDTO r;
  r.parentId = requiredText(j, "parent_id");
  r.vaultId = requiredText(j, "vault_id");
  r.fileId = requiredText(j, "file_id");
  r.manifestId = optionalText(j, "manifest_id");
  r.status = optionalText(j, "status");
  r.versionId = optionalText(j, "version_id");
  r.encryptAlgorithm = requiredText(j, "encrypt_algorithm");
  r.metadataEncrypted = requiredText(j, "metadata_encrypted");
  r.vaultPublicKey = requiredText(j, "vault_public_key");
  r.vaultPublicKeyVersion = requiredText(j, "vault_key_version");
  r.encapAlgorithm = requiredText(j, "encap_algorithm");
  r.encapDekByVault = requiredText(j, "encap_dek_by_vault");
  r.encapCipherTextByVault = requiredText(j, "encap_cipher_text_by_vault");
  r.dekEncrypted = optionalText(j, "dek_encrypted");
  r.prevVersionId = requiredText(j, "prev_version_id");
  r.signature = signatureFromJSON(required(j, "signing"));
  r.reason = requiredText(j, "reason");
  r.userSigning = optionalUserSigning(j);
  r.receiverKeyVersion = optionalText(j, "receiver_key_version");
  return r;
}

ojson ManifestDraftCreateResponseDTO::toJSON() const {
  ojson j = ojson::object();
  j["manifest_id"] = manifestId;
  putOptional(j, "version_id", versionId);
  putOptional(j, "status", status);
  putOptional(j, "file_id", fileId);
  putOptional(j, "vault_id", vaultId);
  return j;
}

namespace {

ManifestDraftCreateResponseDTO draftFrom(const ojson& o, std::string manifestId) {
  return {std::move(manifestId), lenientText(o, "version_id"), lenientText(o, "status"), lenientText(o, "file_id"),
          lenientText(o, "vault_id")};
}

}  // namespace

ManifestDraftCreateResponseDTO ManifestDraftCreateResponseDTO::fromJSON(const ojson& j) {
  // 1. The flat shape decides whenever it holds a text "manifest_id".
  if (j.is_object()) {
    auto id = j.find("manifest_id");
    if (id != j.end() && id->is_string()) return draftFrom(j, id->get<std::string>());
  }
  // 2. Otherwise the body must be an object holding a "data" array.
  object(j, "draft answer");
  auto data = j.find("data");
  if (data == j.end() || !data->is_array() || data->empty() || !data->front().is_object()) {
    throw RecordDecodingError(kUnsupportedDraftShape);
  }
  // 3. Its first element must then carry the id itself; later elements are never read.
  const auto& first = data->front();
  return draftFrom(first, requiredText(first, "manifest_id"));
}

ManifestDraftCreateResponseDTO ManifestDraftCreateResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

// ---- upload address ----

ojson UploadGenerateURLRequestDTO::toJSON() const {
  ojson j = ojson::object();
  j["vault_id"] = vaultId;
  j["manifest_id"] = manifestId;
  j["content_length"] = contentLength;
  putOptional(j, "content_hash", contentHash);
  j["signing"] = signatureJSON(signature);
  j["reason"] = reason;
  putOptional(j, "receiver_key_version", receiverKeyVersion);
  return j;
}

UploadGenerateURLRequestDTO UploadGenerateURLRequestDTO::fromJSON(const ojson& j) {
  object(j, "upload-address request");
  UploadGenerateURLRequestDTO r;
  r.vaultId = requiredText(j, "vault_id");
  r.manifestId = requiredText(j, "manifest_id");
  r.contentLength = requiredInteger(j, "content_length");
  r.contentHash = optionalText(j, "content_hash");
  r.signature = signatureFromJSON(required(j, "signing"));
  r.reason = requiredText(j, "reason");
  r.receiverKeyVersion = optionalText(j, "receiver_key_version");
  return r;
}

ojson UploadGenerateURLResponseDTO::toJSON() const {
  ojson j = ojson::object();
  j["url"] = url;
  putOptional(j, "method", method);
  if (headers) j["headers"] = mapJSON(*headers);
  putOptional(j, "expires_at", expiresAt);
  if (fields) j["fields"] = mapJSON(*fields);
  putOptional(j, "upload_id", uploadId);
  return j;
}

UploadGenerateURLResponseDTO UploadGenerateURLResponseDTO::fromJSON(const ojson& j) {
  if (j.is_object()) {
    auto url = j.find("url");
    if (url != j.end() && url->is_string()) {
      return {url->get<std::string>(),      lenientText(j, "method"), lenientMap(j, "headers"),
              lenientText(j, "expires_at"), lenientMap(j, "fields"),  lenientText(j, "upload_id")};
    }
  }
  object(j, "upload-address answer");
  const auto& data = required(j, "data");
  if (!data.is_array()) throw RecordDecodingError("\"data\" is not an array");
  if (data.empty()) throw RecordDecodingError("\"data\" is empty");
  const auto& first = object(data.front(), "upload-address element");
  UploadGenerateURLResponseDTO r;
  r.url = requiredText(first, "link");
  r.method = "POST";
  r.fields = strictMap(first, "values");
  r.uploadId = lenientText(first, "upload_id");
  return r;
}

UploadGenerateURLResponseDTO UploadGenerateURLResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

// ---- submission ----

ojson ManifestSubmitRequestDTO::toJSON() const {
  ojson j = ojson::object();
  j["vault_id"] = vaultId;
  j["manifest_id"] = manifestId;
  j["version_id"] = versionId;
  j["status"] = status;
  j["signing"] = signatureJSON(signature);
  j["reason"] = reason;
  if (userSigning) j["user_signing"] = userSigningJSON(*userSigning);
  putOptional(j, "receiver_key_version", receiverKeyVersion);
  putOptional(j, "file_id", fileId);
  return j;
}

ManifestSubmitRequestDTO ManifestSubmitRequestDTO::fromJSON(const ojson& j) {
  object(j, "submit request");
  ManifestSubmitRequestDTO r;
  r.vaultId = requiredText(j, "vault_id");
  r.manifestId = requiredText(j, "manifest_id");
  r.versionId = requiredText(j, "version_id");
  r.status = requiredText(j, "status");
  r.signature = signatureFromJSON(required(j, "signing"));
  r.reason = requiredText(j, "reason");
  r.userSigning = optionalUserSigning(j);
  r.receiverKeyVersion = optionalText(j, "receiver_key_version");
  r.fileId = optionalText(j, "file_id");
  return r;
}

ojson ManifestSubmitResponseDTO::toJSON() const {
  ojson j = ojson::object();
  putOptional(j, "manifest_id", manifestId);
  putOptional(j, "version_id", versionId);
  putOptional(j, "status", status);
  return j;
}

ManifestSubmitResponseDTO ManifestSubmitResponseDTO::fromJSON(const ojson& j) {
  if (!j.is_object()) return {};
  const ojson* chosen = &j;
  auto data = j.find("data");
  if (data != j.end() && data->is_array() && !data->empty() && data->front().is_object()) chosen = &data->front();
  return {lenientText(*chosen, "manifest_id"), lenientText(*chosen, "version_id"), lenientText(*chosen, "status")};
}

ManifestSubmitResponseDTO ManifestSubmitResponseDTO::decode(std::string_view body) {
  return fromJSON(parseBody(body));
}

// ---- abort ----

ojson AbortRequest::toJSON() const {
  ojson j = ojson::object();
  j["vault_id"] = vaultId;
  j["manifest_id"] = manifestId;
  j["file_id"] = fileId;
  j["signing"] = signatureJSON(signature);
  j["reason"] = reason;
  putOptional(j, "receiver_key_version", receiverKeyVersion);
  return j;
}

AbortRequest AbortRequest::fromJSON(const ojson& j) {
  object(j, "abort request");
  AbortRequest r;
  r.vaultId = requiredText(j, "vault_id");
  r.manifestId = requiredText(j, "manifest_id");
  r.fileId = requiredText(j, "file_id");
  r.signature = signatureFromJSON(required(j, "signing"));
  r.reason = requiredText(j, "reason");
  r.receiverKeyVersion = optionalText(j, "receiver_key_version");
  return r;
}

std::optional<FileStatus> fileStatusFromAPI(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string lower = *text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "pending") return FileStatus::pending;
  if (lower == "active") return FileStatus::active;
  if (lower == "deleted") return FileStatus::deleted;
  return std::nullopt;
}

}  // namespace ob::sync
