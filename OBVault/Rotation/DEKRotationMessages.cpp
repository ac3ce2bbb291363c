#include "OBVault/Rotation/DEKRotationMessages.h"

#include <array>
#include <utility>

namespace ob::vault {

namespace {

constexpr std::array<std::pair<ServerVaultRotationStatus, std::string_view>, 5> kStatusTexts{{
    {ServerVaultRotationStatus::waiting, "WAITING"},
    {ServerVaultRotationStatus::completed, "COMPLETED"},
    {ServerVaultRotationStatus::failed, "FAILED"},
    {ServerVaultRotationStatus::paused, "PAUSED"},
    {ServerVaultRotationStatus::cancelled, "CANCELLED"},
}};

std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw DecodingError(DecodingError::Code::typeMismatch, std::string("Expected text for ") + key);
  return it->get<std::string>();
}

void putOptional(OrderedJson& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

std::string syncErrorDescription(DEKRotationSyncError::Code code) {
  return "The operation couldn't be completed. (OBVault.DEKRotationSyncError error " +
         std::to_string(static_cast<int>(code)) + ".)";
}

}  // namespace

OrderedJson toJson(const VaultSignature& s) {
  OrderedJson j;
  j["vault_id"] = s.vaultId;
  j["message"] = s.message;
  j["signature"] = s.signature;
  j["vault_key_version"] = s.vaultPublicKeyVersion;
  if (s.userKeyVersion) j["user_key_version"] = *s.userKeyVersion;
  return j;
}

OrderedJson toJson(const UserSigningObject& s) {
  OrderedJson j;
  j["message"] = s.message;
  j["signature"] = s.signature;
  j["user_key_version"] = s.userKeyVersion;
  return j;
}

std::string rawValue(ServerVaultRotationStatus s) {
  for (const auto& [c, t] : kStatusTexts)
    if (c == s) return std::string(t);
  return {};
}

std::optional<ServerVaultRotationStatus> serverVaultRotationStatusFromRaw(std::string_view raw) {
  for (const auto& [c, t] : kStatusTexts)
    if (t == raw) return c;
  return std::nullopt;
}

ServerVaultRotation ServerVaultRotation::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw DecodingError(DecodingError::Code::typeMismatch, "Expected a rotation object");
  ServerVaultRotation r;
  r.id = optionalText(j, "id");
  r.createdTime = optionalText(j, "created_time");
  r.lastUpdatedTime = optionalText(j, "last_updated_time");
  r.vaultId = optionalText(j, "vault_id");
  r.deviceId = optionalText(j, "device_id");
  r.parentId = optionalText(j, "parent_id");
  r.rotateId = optionalText(j, "rotate_id");
  r.subRotateId = optionalText(j, "sub_rotate_id");
  if (auto text = optionalText(j, "status")) {
    r.status = serverVaultRotationStatusFromRaw(*text);
    if (!r.status) throw DecodingError(DecodingError::Code::dataCorrupted, "Unknown rotation status");
  }
  return r;
}

OrderedJson ServerVaultRotation::toJson() const {
  OrderedJson j = OrderedJson::object();
  putOptional(j, "id", id);
  putOptional(j, "created_time", createdTime);
  putOptional(j, "last_updated_time", lastUpdatedTime);
  putOptional(j, "vault_id", vaultId);
  putOptional(j, "device_id", deviceId);
  putOptional(j, "parent_id", parentId);
  putOptional(j, "rotate_id", rotateId);
  putOptional(j, "sub_rotate_id", subRotateId);
  if (status) j["status"] = rawValue(*status);
  return j;
}

OrderedJson CreateRotationRequest::toJson() const {
  OrderedJson j;
  j["vault_id"] = vaultId;
  j["rotate_id"] = rotateId;
  j["status"] = rawValue(status);
  putOptional(j, "parent_id", parentId);
  putOptional(j, "sub_rotate_id", subRotateId);
  putOptional(j, "group_key_version", groupKeyVersion);
  j["encap_algorithm"] = encapAlgorithm;
  j["encap_dek_by_vault"] = encapDekByVault;
  j["encap_cipher_text_by_vault"] = encapCipherTextByVault;
  j["signing"] = vault::toJson(signing);
  return j;
}

OrderedJson UpdateRotationStatusRequest::toJson() const {
  OrderedJson j;
  j["vault_id"] = vaultId;
  j["rotate_id"] = rotateId;
  j["status"] = rawValue(status);
  j["signing"] = vault::toJson(signing);
  return j;
}

OrderedJson QueryRotationsRequest::toJson() const {
  OrderedJson j = OrderedJson::object();
  OrderedJson filter = OrderedJson::object();
  if (vaultId) filter["vault_id"] = *vaultId;
  if (status) filter["status"] = rawValue(*status);
  if (!filter.empty()) j["filter"] = filter;
  if (limit) j["limit"] = *limit;
  if (offset) j["offset"] = *offset;
  return j;
}

OrderedJson DEKRotationManifestUpdateRequest::draftRequestBody() const {
  OrderedJson j;
  j["parent_id"] = parentId.empty() ? std::string("ROOT") : parentId;
  j["vault_id"] = vaultId;
  j["file_id"] = fileId;
  j["manifest_id"] = manifestId;
  j["version_id"] = versionId;
  j["encrypt_algorithm"] = encryptAlgorithm;
  j["metadata_encrypted"] = metadataEncrypted;
  j["vault_public_key"] = vaultPublicKey;
  j["vault_key_version"] = vaultPublicKeyVersion;
  j["encap_algorithm"] = encapAlgorithm;
  j["encap_dek_by_vault"] = encapDekByVault;
  j["encap_cipher_text_by_vault"] = encapCipherTextByVault;
  j["dek_encrypted"] = encryptedDekByParent;
  j["prev_version_id"] = prevVersionId;
  j["signing"] = vault::toJson(signature);
  j["reason"] = "manifest_rotation";
  if (userSigning) j["user_signing"] = vault::toJson(*userSigning);
  return j;
}

DEKRotationSyncError::DEKRotationSyncError(Code code, std::string message, int statusCode, std::optional<int> httpStatus)
    : LocalizedError(syncErrorDescription(code)),
      code_(code),
      message_(std::move(message)),
      statusCode_(statusCode),
      httpStatus_(httpStatus) {}

}  // namespace ob::vault
