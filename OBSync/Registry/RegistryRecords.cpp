#include "OBSync/Registry/RegistryRecords.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "OBSync/API/RecordCoding.h"

namespace ob::sync {

namespace {

using nlohmann::json;
using coding::optionalText;
using coding::requiredText;

bool requiredFlag(const json& j, const char* key) {
  const auto& v = coding::required(j, key);
  if (!v.is_boolean()) throw RecordDecodingError(std::string("\"") + key + "\" is not a Boolean");
  return v.get<bool>();
}

template <class T>
T requiredRecord(const json& j, const char* key) {
  const auto& v = coding::required(j, key);
  coding::object(v, key);
  return v.get<T>();
}

template <class T>
std::optional<T> optionalRecord(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  coding::object(*it, key);
  return it->get<T>();
}

template <class T>
std::optional<std::vector<T>> optionalList(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw RecordDecodingError(std::string("\"") + key + "\" is not an array");
  std::vector<T> out;
  out.reserve(it->size());
  for (const auto& e : *it) {
    coding::object(e, key);
    out.push_back(e.get<T>());
  }
  return out;
}

const json& objectOf(const json& j, const char* what) { return coding::object(j, what); }

}  // namespace

std::string upperCasedActionType(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

VaultSettings::VaultSettings(bool autoSync, std::int64_t autoLockTimeout, std::string encryptionAlgorithm,
                             std::string signatureAlgorithm, std::string hashAlgorithm, std::string keyExchangeAlgorithm,
                             std::string keyExchangePublicKeyFormat, std::string unlockMethod, bool,
                             const std::string&, std::string cipherPoint, std::string actionAfterUnlock,
                             std::optional<std::string> vaultPublicKeyVersion)
    : autoSync(autoSync),
      autoLockTimeout(autoLockTimeout),
      encryptionAlgorithm(std::move(encryptionAlgorithm)),
      signatureAlgorithm(std::move(signatureAlgorithm)),
      hashAlgorithm(std::move(hashAlgorithm)),
      keyExchangeAlgorithm(std::move(keyExchangeAlgorithm)),
      keyExchangePublicKeyFormat(std::move(keyExchangePublicKeyFormat)),
      unlockMethod(std::move(unlockMethod)),
      cipherPoint(std::move(cipherPoint)),
      actionAfterUnlock(std::move(actionAfterUnlock)),
      vaultPublicKeyVersion(std::move(vaultPublicKeyVersion)) {}

VaultInfo::VaultInfo(std::string name, std::string vaultPublicKey, std::string vaultPublicKeyVersion,
                     std::string algorithmEncap, std::string slot, std::string salt, std::string groupVersion,
                     std::string vaultSigningPublicKey, std::string groupSigningPublicKey,
                     std::optional<std::string> prevEncapSeedEncrypted, std::string encapAlgorithm,
                     std::optional<std::string> encapDekByVault, std::optional<std::string> encapCipherTextByVault,
                     std::optional<std::string> vaultRecoveryKeyEncrypted, std::optional<std::string> encapMetaDekByUser,
                     std::optional<std::string> encapMetaCipherTextByUser, std::optional<std::string> nameHashed)
    : name(std::move(name)),
      vaultPublicKey(std::move(vaultPublicKey)),
      vaultPublicKeyVersion(std::move(vaultPublicKeyVersion)),
      algorithmEncap(std::move(algorithmEncap)),
      slot(std::move(slot)),
      salt(std::move(salt)),
      vaultSigningPublicKey(std::move(vaultSigningPublicKey)),
      groupSigningPublicKey(std::move(groupSigningPublicKey)),
      groupVersion(std::move(groupVersion)),
      prevEncapSeedEncrypted(std::move(prevEncapSeedEncrypted)),
      encapAlgorithm(std::move(encapAlgorithm)),
      encapDekByVault(std::move(encapDekByVault)),
      encapCipherTextByVault(std::move(encapCipherTextByVault)),
      vaultRecoveryKeyEncrypted(std::move(vaultRecoveryKeyEncrypted)),
      encapMetaDekByUser(std::move(encapMetaDekByUser)),
      encapMetaCipherTextByUser(std::move(encapMetaCipherTextByUser)),
      nameHashed(std::move(nameHashed)) {}

VaultCreationRequest::VaultCreationRequest(std::optional<VaultInfo> vault, std::optional<VaultSettings> vaultSetting,
                                           std::string actionType, std::optional<network::SigningObject> signing)
    : vault(std::move(vault)),
      vaultSetting(std::move(vaultSetting)),
      actionType(std::move(actionType)),
      signing(std::move(signing)) {}

VaultCreationRequest VaultCreationRequest::flat(
    const std::string& name, const std::string& vaultPublicKey, const std::string& vaultPublicKeyVersion,
    const std::string& algorithmVersion, const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
    const std::string& slot, const std::string& salt, const std::string& groupVersion,
    std::optional<VaultSettings> vaultSettings, const std::string& vaultSigningPublicKey,
    const std::string& groupSigningPublicKey, const std::string& actionType,
    std::optional<network::SigningObject> signing, std::optional<std::string> prevEncapSeedEncrypted,
    std::optional<std::string> vaultRecoveryKeyEncrypted, std::optional<std::string> encapMetaDekByUser,
    std::optional<std::string> encapMetaCipherTextByUser, std::optional<std::string> nameHashed) {
  VaultInfo info(name, vaultPublicKey, vaultPublicKeyVersion, algorithmVersion, slot, salt, groupVersion,
                 vaultSigningPublicKey, groupSigningPublicKey, std::move(prevEncapSeedEncrypted), algorithmVersion,
                 encapDekByVault, encapCipherTextByVault, std::move(vaultRecoveryKeyEncrypted),
                 std::move(encapMetaDekByUser), std::move(encapMetaCipherTextByUser), std::move(nameHashed));
  return VaultCreationRequest(std::move(info), std::move(vaultSettings), upperCasedActionType(actionType), std::move(signing));
}

std::string VaultCreationRequest::name() const { return vault ? vault->name : std::string(); }
std::string VaultCreationRequest::vaultPublicKey() const { return vault ? vault->vaultPublicKey : std::string(); }
std::string VaultCreationRequest::vaultPublicKeyVersion() const {
  return vault ? vault->vaultPublicKeyVersion : std::string();
}
std::string VaultCreationRequest::algorithmVersion() const { return vault ? vault->algorithmEncap : std::string(); }
std::string VaultCreationRequest::slot() const { return vault ? vault->slot : std::string(); }
std::string VaultCreationRequest::salt() const { return vault ? vault->salt : std::string(); }

std::optional<VaultResponseModel> VaultCreationResponse::firstVault() const {
  if (!data || data->empty()) return std::nullopt;
  return data->front();
}
std::optional<VaultResponseInfo> VaultCreationResponse::vaultInfo() const {
  auto first = firstVault();
  return first ? first->vault : std::nullopt;
}
std::optional<VaultSettingResponse> VaultCreationResponse::vaultSettings() const {
  auto first = firstVault();
  if (!first) return std::nullopt;
  return first->vaultSetting;
}

// MARK: VaultSettings

void to_json(json& j, const VaultSettings& v) {
  j = json::object();
  j["auto_sync"] = v.autoSync;
  j["auto_lock_timeout"] = v.autoLockTimeout;
  j["encryption_algorithm"] = v.encryptionAlgorithm;
  j["signature_algorithm"] = v.signatureAlgorithm;
  j["hash_algorithm"] = v.hashAlgorithm;
  j["key_exchange_algorithm"] = v.keyExchangeAlgorithm;
  j["key_exchange_public_key_format"] = v.keyExchangePublicKeyFormat;
  j["unlock_method"] = v.unlockMethod;
  j["cipher_point"] = v.cipherPoint;
  j["action_after_unlock"] = v.actionAfterUnlock;
  coding::putOptional(j, "vault_key_version", v.vaultPublicKeyVersion);
}

void from_json(const json& in, VaultSettings& v) {
  const auto& j = objectOf(in, "vault settings");
  VaultSettings r;
  r.autoSync = requiredFlag(j, "auto_sync");
  r.autoLockTimeout = coding::requiredInteger(j, "auto_lock_timeout");
  r.encryptionAlgorithm = requiredText(j, "encryption_algorithm");
  r.signatureAlgorithm = requiredText(j, "signature_algorithm");
  r.hashAlgorithm = requiredText(j, "hash_algorithm");
  r.keyExchangeAlgorithm = requiredText(j, "key_exchange_algorithm");
  r.keyExchangePublicKeyFormat = requiredText(j, "key_exchange_public_key_format");
  r.unlockMethod = requiredText(j, "unlock_method");
  r.cipherPoint = requiredText(j, "cipher_point");
  r.actionAfterUnlock = requiredText(j, "action_after_unlock");
  r.vaultPublicKeyVersion = optionalText(j, "vault_key_version");
  v = std::move(r);
}

// MARK: VaultInfo

void to_json(json& j, const VaultInfo& v) {
  j = json::object();
  j["name"] = v.name;
  j["vault_public_key"] = v.vaultPublicKey;
  j["vault_key_version"] = v.vaultPublicKeyVersion;
  j["algorithm_encap"] = v.algorithmEncap;
  j["slot"] = v.slot;
  j["salt"] = v.salt;
  j["vault_signing_public_key"] = v.vaultSigningPublicKey;
  j["group_signing_public_key"] = v.groupSigningPublicKey;
  j["group_key_version"] = v.groupVersion;
  coding::putOptional(j, "prev_encap_seed_encrypted", v.prevEncapSeedEncrypted);
  j["encap_algorithm"] = v.encapAlgorithm;
  coding::putOptional(j, "encap_dek_by_vault", v.encapDekByVault);
  coding::putOptional(j, "encap_cipher_text_by_vault", v.encapCipherTextByVault);
  coding::putOptional(j, "vault_recovery_key_encrypted", v.vaultRecoveryKeyEncrypted);
  coding::putOptional(j, "encap_meta_dek_by_user", v.encapMetaDekByUser);
  coding::putOptional(j, "encap_meta_cipher_text_by_user", v.encapMetaCipherTextByUser);
  coding::putOptional(j, "name_hashed", v.nameHashed);
}

void from_json(const json& in, VaultInfo& v) {
  const auto& j = objectOf(in, "vault");
  VaultInfo r;
  r.name = requiredText(j, "name");
  r.vaultPublicKey = requiredText(j, "vault_public_key");
  r.vaultPublicKeyVersion = requiredText(j, "vault_key_version");
  r.algorithmEncap = requiredText(j, "algorithm_encap");
  r.slot = requiredText(j, "slot");
  r.salt = requiredText(j, "salt");
  r.vaultSigningPublicKey = requiredText(j, "vault_signing_public_key");
  r.groupSigningPublicKey = requiredText(j, "group_signing_public_key");
  r.groupVersion = requiredText(j, "group_key_version");
  r.prevEncapSeedEncrypted = optionalText(j, "prev_encap_seed_encrypted");
  r.encapAlgorithm = requiredText(j, "encap_algorithm");
  r.encapDekByVault = optionalText(j, "encap_dek_by_vault");
  r.encapCipherTextByVault = optionalText(j, "encap_cipher_text_by_vault");
  r.vaultRecoveryKeyEncrypted = optionalText(j, "vault_recovery_key_encrypted");
  r.encapMetaDekByUser = optionalText(j, "encap_meta_dek_by_user");
  r.encapMetaCipherTextByUser = optionalText(j, "encap_meta_cipher_text_by_user");
  r.nameHashed = optionalText(j, "name_hashed");
  v = std::move(r);
}

// MARK: RenameVaultRequest

void to_json(json& j, const RenameVaultRequest& v) {
  j = json::object();
  j["vault_id"] = v.vaultId;
  j["name"] = v.name;
  j["group_signing_public_key"] = v.groupSigningPublicKey;
  coding::putOptional(j, "encap_meta_dek_by_user", v.encapMetaDekByUser);
  coding::putOptional(j, "encap_meta_cipher_text_by_user", v.encapMetaCipherTextByUser);
  coding::putOptional(j, "name_hashed", v.nameHashed);
}

void from_json(const json& in, RenameVaultRequest& v) {
  const auto& j = objectOf(in, "rename request");
  RenameVaultRequest r;
  r.vaultId = requiredText(j, "vault_id");
  r.name = requiredText(j, "name");
  r.groupSigningPublicKey = requiredText(j, "group_signing_public_key");
  r.encapMetaDekByUser = optionalText(j, "encap_meta_dek_by_user");
  r.encapMetaCipherTextByUser = optionalText(j, "encap_meta_cipher_text_by_user");
  r.nameHashed = optionalText(j, "name_hashed");
  v = std::move(r);
}

// MARK: VaultFilter

void to_json(json& j, const VaultFilter& v) {
  j = json::object();
  j["vault_id"] = v.vaultId;
  j["vault_key_version"] = v.vaultPublicKeyVersion;
  j["signing"] = v.signature;
  j["group_key_version"] = v.groupKeyVersion;
}

void from_json(const json& in, VaultFilter& v) {
  const auto& j = objectOf(in, "vault filter");
  VaultFilter r;
  r.vaultId = requiredText(j, "vault_id");
  r.vaultPublicKeyVersion = requiredText(j, "vault_key_version");
  r.signature = requiredRecord<network::VaultSignature>(j, "signing");
  r.groupKeyVersion = requiredText(j, "group_key_version");
  v = std::move(r);
}

void to_json(json& j, const VaultFilterRequest& v) { j = json{{"filter", v.filter}}; }
void from_json(const json& in, VaultFilterRequest& v) {
  v.filter = requiredRecord<VaultFilter>(objectOf(in, "vault filter request"), "filter");
}

// MARK: VaultResponseInfo

void to_json(json& j, const VaultResponseInfo& v) {
  j = json::object();
  j["id"] = v.id;
  j["vault_id"] = v.vaultId;
  j["name"] = v.name;
  j["organization_id"] = v.organizationId;
  coding::putOptional(j, "salt", v.salt);
  coding::putOptional(j, "slot", v.slot);
  j["user_id"] = v.userId;
  j["vault_public_key"] = v.vaultPublicKey;
  j["vault_key_version"] = v.vaultPublicKeyVersion;
  j["vault_signing_public_key"] = v.vaultSigningPublicKey;
  j["workspace_id"] = v.workspaceId;
  j["created_time"] = v.createdTime;
  j["group_key_version"] = v.groupKeyVersion;
  coding::putOptional(j, "prev_encap_seed_encrypted", v.prevEncapSeedEncrypted);
  coding::putOptional(j, "encap_algorithm", v.encapAlgorithm);
  coding::putOptional(j, "encap_dek_by_vault", v.encapDekByVault);
  coding::putOptional(j, "encap_cipher_text_by_vault", v.encapCipherTextByVault);
  coding::putOptional(j, "vault_recovery_key_encrypted", v.vaultRecoveryKeyEncrypted);
  coding::putOptional(j, "slot_hash", v.slotHash);
}

void from_json(const json& in, VaultResponseInfo& v) {
  const auto& j = objectOf(in, "vault");
  VaultResponseInfo r;
  // Field order: the first missing required key is the one reported.
  r.id = requiredText(j, "id");
  r.vaultId = requiredText(j, "vault_id");
  r.name = requiredText(j, "name");
  r.organizationId = requiredText(j, "organization_id");
  r.salt = optionalText(j, "salt");
  r.slot = optionalText(j, "slot");
  r.userId = requiredText(j, "user_id");
  r.vaultPublicKey = requiredText(j, "vault_public_key");
  r.vaultPublicKeyVersion = requiredText(j, "vault_key_version");
  r.vaultSigningPublicKey = requiredText(j, "vault_signing_public_key");
  r.workspaceId = requiredText(j, "workspace_id");
  r.createdTime = requiredText(j, "created_time");
  r.groupKeyVersion = requiredText(j, "group_key_version");
  r.prevEncapSeedEncrypted = optionalText(j, "prev_encap_seed_encrypted");
  r.encapAlgorithm = optionalText(j, "encap_algorithm");
  r.encapDekByVault = optionalText(j, "encap_dek_by_vault");
  r.encapCipherTextByVault = optionalText(j, "encap_cipher_text_by_vault");
  r.vaultRecoveryKeyEncrypted = optionalText(j, "vault_recovery_key_encrypted");
  r.slotHash = optionalText(j, "slot_hash");
  v = std::move(r);
}

// MARK: VaultSettingResponse

void to_json(json& j, const VaultSettingResponse& v) {
  j = json::object();
  j["id"] = v.id;
  j["auto_lock_timeout"] = v.autoLockTimeout;
  j["auto_sync"] = v.autoSync;
  j["cipher_point"] = v.cipherPoint;
  coding::putOptional(j, "created_time", v.createdTime);
  coding::putOptional(j, "encryption_algorithm", v.encryptionAlgorithm);
  coding::putOptional(j, "hash_algorithm", v.hashAlgorithm);
  coding::putOptional(j, "key_exchange_algorithm", v.keyExchangeAlgorithm);
  coding::putOptional(j, "key_exchange_public_key_format", v.keyExchangePublicKeyFormat);
  coding::putOptional(j, "organization_id", v.organizationId);
  coding::putOptional(j, "signature_algorithm", v.signatureAlgorithm);
  j["unlock_method"] = v.unlockMethod;
  j["vault_id"] = v.vaultId;
  coding::putOptional(j, "workspace_id", v.workspaceId);
  coding::putOptional(j, "last_updated_time", v.lastUpdatedTime);
  j["action_after_unlock"] = v.actionAfterUnlock;
}

void from_json(const json& in, VaultSettingResponse& v) {
  const auto& j = objectOf(in, "vault setting");
  VaultSettingResponse r;
  r.id = requiredText(j, "id");
  r.autoLockTimeout = coding::requiredInteger(j, "auto_lock_timeout");
  r.autoSync = requiredFlag(j, "auto_sync");
  r.cipherPoint = requiredText(j, "cipher_point");
  r.createdTime = optionalText(j, "created_time");
  r.encryptionAlgorithm = optionalText(j, "encryption_algorithm");
  r.hashAlgorithm = optionalText(j, "hash_algorithm");
  r.keyExchangeAlgorithm = optionalText(j, "key_exchange_algorithm");
  r.keyExchangePublicKeyFormat = optionalText(j, "key_exchange_public_key_format");
  r.organizationId = optionalText(j, "organization_id");
  r.signatureAlgorithm = optionalText(j, "signature_algorithm");
  r.unlockMethod = requiredText(j, "unlock_method");
  r.vaultId = requiredText(j, "vault_id");
  r.workspaceId = optionalText(j, "workspace_id");
  r.lastUpdatedTime = optionalText(j, "last_updated_time");
  r.actionAfterUnlock = requiredText(j, "action_after_unlock");
  v = std::move(r);
}

// MARK: VaultResponseModel, VaultCreationResponse

void to_json(json& j, const VaultResponseModel& v) {
  j = json::object();
  coding::putOptional(j, "vault", v.vault);
  j["vault_setting"] = v.vaultSetting;
}

void from_json(const json& in, VaultResponseModel& v) {
  const auto& j = objectOf(in, "vault item");
  VaultResponseModel r;
  r.vault = optionalRecord<VaultResponseInfo>(j, "vault");
  r.vaultSetting = requiredRecord<VaultSettingResponse>(j, "vault_setting");
  v = std::move(r);
}

void to_json(json& j, const VaultCreationResponse& v) {
  j = json::object();
  j["status"] = v.status;
  j["message"] = v.message;
  coding::putOptional(j, "error_code", v.errorCode);
  coding::putOptional(j, "data", v.data);
}

void from_json(const json& in, VaultCreationResponse& v) {
  const auto& j = objectOf(in, "creation answer");
  VaultCreationResponse r;
  r.status = requiredText(j, "status");
  r.message = requiredText(j, "message");
  r.errorCode = optionalText(j, "error_code");
  r.data = optionalList<VaultResponseModel>(j, "data");
  v = std::move(r);
}

// MARK: Rename answer

void to_json(json& j, const RenameVaultInfo& v) {
  j = json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["organization_id"] = v.organizationId;
  j["salt"] = v.salt;
  j["slot"] = v.slot;
  j["user_id"] = v.userId;
  j["vault_id"] = v.vaultId;
  j["vault_public_key"] = v.vaultPublicKey;
  j["vault_key_version"] = v.vaultPublicKeyVersion;
  j["vault_signing_public_key"] = v.vaultSigningPublicKey;
  j["workspace_id"] = v.workspaceId;
  j["created_time"] = v.createdTime;
  coding::putOptional(j, "group_key_version", v.groupVersion);
  j["latest"] = v.latest;
  coding::putOptional(j, "encap_meta_dek_by_user", v.encapMetaDekByUser);
  coding::putOptional(j, "encap_meta_cipher_text_by_user", v.encapMetaCipherTextByUser);
}

void from_json(const json& in, RenameVaultInfo& v) {
  const auto& j = objectOf(in, "renamed vault");
  RenameVaultInfo r;
  r.id = requiredText(j, "id");
  r.name = requiredText(j, "name");
  r.organizationId = requiredText(j, "organization_id");
  r.salt = requiredText(j, "salt");
  r.slot = requiredText(j, "slot");
  r.userId = requiredText(j, "user_id");
  r.vaultId = requiredText(j, "vault_id");
  r.vaultPublicKey = requiredText(j, "vault_public_key");
  r.vaultPublicKeyVersion = requiredText(j, "vault_key_version");
  r.vaultSigningPublicKey = requiredText(j, "vault_signing_public_key");
  r.workspaceId = requiredText(j, "workspace_id");
  r.createdTime = requiredText(j, "created_time");
  r.groupVersion = optionalText(j, "group_key_version");
  r.latest = requiredFlag(j, "latest");
  r.encapMetaDekByUser = optionalText(j, "encap_meta_dek_by_user");
  r.encapMetaCipherTextByUser = optionalText(j, "encap_meta_cipher_text_by_user");
  v = std::move(r);
}

void to_json(json& j, const RenameVaultData& v) { j = json{{"vault", v.vault}}; }
void from_json(const json& in, RenameVaultData& v) {
  v.vault = requiredRecord<RenameVaultInfo>(objectOf(in, "rename item"), "vault");
}

void to_json(json& j, const RenameVaultResponse& v) {
  j = json::object();
  j["status"] = v.status;
  j["message"] = v.message;
  coding::putOptional(j, "data", v.data);
  coding::putOptional(j, "error_code", v.errorCode);
}

void from_json(const json& in, RenameVaultResponse& v) {
  const auto& j = objectOf(in, "rename answer");
  RenameVaultResponse r;
  r.status = requiredText(j, "status");
  r.message = requiredText(j, "message");
  r.data = optionalList<RenameVaultData>(j, "data");
  r.errorCode = optionalText(j, "error_code");
  v = std::move(r);
}

// MARK: Update records

void to_json(json& j, const VaultUpdateRequest& v) {
  j = json{{"name", v.name},
           {"vaultPublicKey", v.vaultPublicKey},
           {"vaultPublicKeyVersion", v.vaultPublicKeyVersion},
           {"algorithmVersion", v.algorithmVersion}};
}
void from_json(const json& in, VaultUpdateRequest& v) {
  const auto& j = objectOf(in, "update request");
  VaultUpdateRequest r;
  r.name = requiredText(j, "name");
  r.vaultPublicKey = requiredText(j, "vaultPublicKey");
  r.vaultPublicKeyVersion = requiredText(j, "vaultPublicKeyVersion");
  r.algorithmVersion = requiredText(j, "algorithmVersion");
  v = std::move(r);
}

void to_json(json& j, const VaultUpdateResponse& v) {
  j = json::object();
  j["status"] = v.status;
  j["message"] = v.message;
  coding::putOptional(j, "data", v.data);
  coding::putOptional(j, "error_code", v.errorCode);
}
void from_json(const json& in, VaultUpdateResponse& v) {
  const auto& j = objectOf(in, "update answer");
  VaultUpdateResponse r;
  r.status = requiredText(j, "status");
  r.message = requiredText(j, "message");
  r.data = optionalRecord<VaultResponseInfo>(j, "data");
  r.errorCode = optionalText(j, "error_code");
  v = std::move(r);
}

}  // namespace ob::sync
