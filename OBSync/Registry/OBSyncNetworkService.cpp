#include "OBSync/Registry/OBSyncNetworkService.h"

#include <algorithm>
#include <cctype>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/API/RecordCoding.h"
#include "OBSync/Registry/OBSyncLogger.h"

namespace ob::sync {

using nlohmann::json;

namespace {

json orNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json signingObject(const network::SigningObject& s) {
  json j = json::object();
  for (const auto& [k, v] : s.toDictionary()) j[k] = v;
  return j;
}

json userSigningObject(const network::UserSigningObject& s) {
  return json{{"message", s.message}, {"signature", s.signature}, {"user_key_version", s.userKeyVersion}};
}

}  // namespace

// MARK: Answer records

bool ServerStatusResponse::isHealthy() const {
  std::string lower = status;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "ok" || lower == "healthy";
}

std::vector<VaultResponseInfo> VaultListResponse::vaultInfoList() const {
  std::vector<VaultResponseInfo> out;
  if (!data) return out;
  out.reserve(data->size());
  for (const auto& item : *data) out.push_back(item.vault.value_or(VaultResponseInfo{}));
  return out;
}

void to_json(json& j, const ServerStatusResponse& v) {
  j = json{{"status", v.status}, {"timestamp", v.timestamp}};
  coding::putOptional(j, "version", v.version);
}
void from_json(const json& in, ServerStatusResponse& v) {
  const auto& j = coding::object(in, "status answer");
  ServerStatusResponse r;
  r.status = coding::requiredText(j, "status");
  r.timestamp = coding::requiredText(j, "timestamp");
  r.version = coding::optionalText(j, "version");
  v = std::move(r);
}

void to_json(json& j, const VaultListResponse& v) {
  j = json{{"status", v.status}, {"message", v.message}};
  coding::putOptional(j, "data", v.data);
  coding::putOptional(j, "error_code", v.errorCode);
}
void from_json(const json& in, VaultListResponse& v) {
  const auto& j = coding::object(in, "vault list answer");
  VaultListResponse r;
  r.status = coding::requiredText(j, "status");
  r.message = coding::requiredText(j, "message");
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw RecordDecodingError("\"data\" is not an array");
    std::vector<VaultResponseModel> items;
    for (const auto& e : *it) items.push_back(e.get<VaultResponseModel>());
    r.data = std::move(items);
  }
  r.errorCode = coding::optionalText(j, "error_code");
  v = std::move(r);
}

void to_json(json& j, const VaultDeletionResponse& v) {
  j = json{{"status", v.status}, {"message", v.message}};
  coding::putOptional(j, "error_code", v.errorCode);
}
void from_json(const json& in, VaultDeletionResponse& v) {
  const auto& j = coding::object(in, "deletion answer");
  VaultDeletionResponse r;
  r.status = coding::requiredText(j, "status");
  r.message = coding::requiredText(j, "message");
  r.errorCode = coding::optionalText(j, "error_code");
  v = std::move(r);
}

// MARK: Service

OBSyncNetworkService::OBSyncNetworkService(std::string baseURL, double timeout, bool enableLogging,
                                           std::shared_ptr<network::AuthenticationServiceProtocol> authService)
    : OBSyncNetworkService(std::move(baseURL), timeout, enableLogging,
                           std::shared_ptr<network::AsyncNetworkServiceProtocol>(
                               network::OBNetwork::withAuthentication(std::move(authService)))) {}

OBSyncNetworkService::OBSyncNetworkService(std::string baseURL, double timeout, bool enableLogging,
                                           std::shared_ptr<network::AsyncNetworkServiceProtocol> networkManager)
    : baseURL_(std::move(baseURL)), timeout_(timeout), enableLogging_(enableLogging), network_(std::move(networkManager)) {}

json OBSyncNetworkService::buildVaultParameters(const VaultCreationRequest& request,
                                                const std::optional<std::string>& vaultId) const {
  json body = json::object();
  body["action_type"] = request.actionType;
  if (const auto& v = request.vault) {
    json vault = json::object();
    vault["name"] = v->name;
    vault["vault_public_key"] = v->vaultPublicKey;
    vault["vault_key_version"] = v->vaultPublicKeyVersion;
    vault["algorithm_encap"] = v->algorithmEncap;
    vault["slot"] = v->slot;
    vault["salt"] = v->salt;
    vault["group_key_version"] = v->groupVersion;
    vault["vault_signing_public_key"] = v->vaultSigningPublicKey;
    vault["group_signing_public_key"] = v->groupSigningPublicKey;
    vault["prev_encap_seed_encrypted"] = orNull(v->prevEncapSeedEncrypted);
    vault["encap_algorithm"] = v->encapAlgorithm;
    vault["encap_dek_by_vault"] = orNull(v->encapDekByVault);
    vault["encap_cipher_text_by_vault"] = orNull(v->encapCipherTextByVault);
    vault["vault_recovery_key_encrypted"] = orNull(v->vaultRecoveryKeyEncrypted);
    vault["encap_meta_dek_by_user"] = orNull(v->encapMetaDekByUser);
    vault["encap_meta_cipher_text_by_user"] = orNull(v->encapMetaCipherTextByUser);
    if (v->nameHashed && !v->nameHashed->empty()) vault["name_hashed"] = *v->nameHashed;
    body["vault"] = std::move(vault);
  }
  if (const auto& s = request.vaultSetting) {
    body["vault_setting"] = json{{"auto_sync", s->autoSync},
                                 {"auto_lock_timeout", s->autoLockTimeout},
                                 {"encryption_algorithm", s->encryptionAlgorithm},
                                 {"signature_algorithm", s->signatureAlgorithm},
                                 {"hash_algorithm", s->hashAlgorithm},
                                 {"key_exchange_algorithm", s->keyExchangeAlgorithm},
                                 {"key_exchange_public_key_format", s->keyExchangePublicKeyFormat},
                                 {"unlock_method", s->unlockMethod},
                                 {"cipher_point", s->cipherPoint},
                                 {"action_after_unlock", s->actionAfterUnlock},
                                 {"vault_key_version", orNull(s->vaultPublicKeyVersion)}};
  }
  if (vaultId) body["vault_id"] = *vaultId;
  if (request.signing) body["signing"] = signingObject(*request.signing);
  if (enableLogging_) OBSyncLogger::logVault(request.actionType, request.name(), true);
  return body;
}

json OBSyncNetworkService::buildRenameParameters(const RenameVaultRequest& request,
                                                 const std::optional<std::string>& encapMetaDekByUser,
                                                 const std::optional<std::string>& encapMetaCipherTextByUser) const {
  json vault = json{{"vault_id", request.vaultId},
                    {"name", request.name},
                    {"group_signing_public_key", request.groupSigningPublicKey}};
  if (auto dek = encapMetaDekByUser ? encapMetaDekByUser : request.encapMetaDekByUser)
    vault["encap_meta_dek_by_user"] = *dek;
  if (auto ct = encapMetaCipherTextByUser ? encapMetaCipherTextByUser : request.encapMetaCipherTextByUser)
    vault["encap_meta_cipher_text_by_user"] = *ct;
  if (request.nameHashed && !request.nameHashed->empty()) vault["name_hashed"] = *request.nameHashed;
  json body = json{{"vault_id", request.vaultId},
                   {"vault", std::move(vault)},
                   {"signing", request.signing ? signingObject(*request.signing) : json::object()}};
  if (enableLogging_) OBSyncLogger::logVault("rename preparation", request.name, true);
  return body;
}

json OBSyncNetworkService::buildUserKeyListParameters(const std::string& userKeyVersion, std::int64_t offset,
                                                      std::int64_t limit,
                                                      const std::optional<network::UserSigningObject>& signing) {
  json body = json{{"filter", {{"user_key_version", userKeyVersion}}}, {"offset", offset}, {"limit", limit}};
  if (signing) body["signing"] = userSigningObject(*signing);
  return body;
}

json OBSyncNetworkService::buildSlotHashParameters(const VaultFilterSlotHash& filter,
                                                   const std::optional<VaultQueryOptions>& vaultQueryOptions) {
  json f;
  if (filter.relativeSlotHash) {
    f = json{{"relative_slot_hash", *filter.relativeSlotHash}, {"group_key_version", filter.groupKeyVersion}};
  } else if (filter.slotHash) {
    f = json{{"slot_hash", *filter.slotHash}, {"group_key_version", filter.groupKeyVersion}};
  } else {
    f = json{{"group_key_version", filter.groupKeyVersion}, {"vault_id", orNull(filter.vaultId)}};
  }
  json body = json{{"filter", std::move(f)},
                   {"limit", 1},
                   {"signing", filter.signing ? signingObject(*filter.signing) : json::object()}};
  if (vaultQueryOptions)
    body["options"] = json{{"get_prev_encap_seed_encrypteds", vaultQueryOptions->getPrevEncapSeedEncrypteds}};
  return body;
}

network::OBNetworkResponse<VaultCreationResponse> OBSyncNetworkService::createVault(
    const std::optional<std::string>& vaultId, const VaultCreationRequest& request,
    const network::RequestOptions& options) const {
  return send<VaultCreationResponse>(network::HTTPMethod::post, "my-vault", buildVaultParameters(request, vaultId),
                                     options);
}

network::OBNetworkResponse<VaultCreationResponse> OBSyncNetworkService::updateVault(
    const std::string& vaultId, const VaultCreationRequest& request,
    const std::optional<network::SigningObject>& signing, const network::RequestOptions& options) const {
  VaultCreationRequest copy = request;
  copy.signing = signing;
  return send<VaultCreationResponse>(network::HTTPMethod::put, "my-vault", buildVaultParameters(copy, vaultId), options);
}

network::OBNetworkResponse<RenameVaultResponse> OBSyncNetworkService::renameVault(
    const RenameVaultRequest& request, const network::RequestOptions& options,
    const std::optional<std::string>& encapMetaDekByUser,
    const std::optional<std::string>& encapMetaCipherTextByUser) const {
  return send<RenameVaultResponse>(network::HTTPMethod::put, "my-vault/rename",
                                   buildRenameParameters(request, encapMetaDekByUser, encapMetaCipherTextByUser),
                                   options);
}

network::OBNetworkResponse<VaultsResponseDTO> OBSyncNetworkService::listVaultsByCurrentUser(
    const std::string& userKeyVersion, std::int64_t offset, std::int64_t limit,
    const std::optional<network::UserSigningObject>& signing, const network::RequestOptions& options) const {
  return send<VaultsResponseDTO>(network::HTTPMethod::query, "my-vault/by-user-key",
                                 buildUserKeyListParameters(userKeyVersion, offset, limit, signing), options);
}

network::OBNetworkResponse<VaultCreationResponse> OBSyncNetworkService::getVaultBySlotHash(
    const VaultFilterSlotHash& filter, const std::optional<VaultQueryOptions>& vaultQueryOptions,
    const network::RequestOptions& options) const {
  return send<VaultCreationResponse>(network::HTTPMethod::query, "my-vault/by-hash",
                                     buildSlotHashParameters(filter, vaultQueryOptions), options);
}

network::OBNetworkResponse<VaultDeletionResponse> OBSyncNetworkService::deleteVault(
    const std::string& vaultId, const network::RequestOptions& options) const {
  return send<VaultDeletionResponse>(network::HTTPMethod::post, "vault/delete", json{{"vaultId", vaultId}}, options);
}

network::OBNetworkResponse<VaultListResponse> OBSyncNetworkService::listVaults(
    const network::RequestOptions& options) const {
  return send<VaultListResponse>(network::HTTPMethod::get, "vault/list", std::nullopt, options);
}

network::OBNetworkResponse<std::string> OBSyncNetworkService::testConnectivity() const {
  return network_->request<std::string>(baseURL_ + "health", network::HTTPMethod::get);
}

network::OBNetworkResponse<ServerStatusResponse> OBSyncNetworkService::testServerResponseTime() const {
  return network_->request<ServerStatusResponse>(baseURL_ + "status", network::HTTPMethod::get);
}

}  // namespace ob::sync
