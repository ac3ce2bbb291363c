#include "OBSync/Registry/VaultListRecords.h"

#include "OBSync/API/RecordCoding.h"

namespace ob::sync {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const json* present(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

void read(const json& j, const char* key, std::optional<std::string>& out) { out = coding::optionalText(j, key); }
void read(const json& j, const char* key, std::optional<std::vector<std::string>>& out) {
  out = coding::optionalTexts(j, key);
}
void read(const json& j, const char* key, std::optional<std::int64_t>& out) {
  const json* v = present(j, key);
  out = v ? std::optional(coding::integer(*v, key)) : std::nullopt;
}
void read(const json& j, const char* key, std::optional<bool>& out) {
  const json* v = present(j, key);
  if (!v) {
    out.reset();
    return;
  }
  if (!v->is_boolean()) throw RecordDecodingError(std::string("\"") + key + "\" is not a Boolean");
  out = v->get<bool>();
}
template <class T>
void readRecord(const json& j, const char* key, std::optional<T>& out) {
  const json* v = present(j, key);
  out = v ? std::optional(T::fromJSON(*v)) : std::nullopt;
}
template <class T>
void readRecords(const json& j, const char* key, std::optional<std::vector<T>>& out) {
  const json* v = present(j, key);
  if (!v) {
    out.reset();
    return;
  }
  if (!v->is_array()) throw RecordDecodingError(std::string("\"") + key + "\" is not an array");
  std::vector<T> items;
  for (const auto& e : *v) items.push_back(T::fromJSON(e));
  out = std::move(items);
}

template <class T>
void write(ordered_json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
template <class T>
void writeRecord(ordered_json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = v->toJSON();
}
template <class T>
void writeRecords(ordered_json& j, const char* key, const std::optional<std::vector<T>>& v) {
  if (!v) return;
  ordered_json a = ordered_json::array();
  for (const auto& e : *v) a.push_back(e.toJSON());
  j[key] = std::move(a);
}

// One table per record keeps reading and writing on the same keys in the same order.
template <class Visitor>
void visit(CloudProviderDTO& r, Visitor&& f) {
  f("bucket", r.bucket);
  f("provider", r.provider);
  f("region", r.region);
}

template <class Visitor>
void visit(VaultDTO& r, Visitor&& f) {
  f("created_time", r.createdTime);
  f("encap_algorithm", r.encapAlgorithm);
  f("encap_cipher_text_by_vault", r.encapCipherTextByVault);
  f("encap_dek_by_vault", r.encapDekByVault);
  f("group_key_version", r.groupKeyVersion);
  f("group_public_key", r.groupPublicKey);
  f("group_signing_public_key", r.groupSigningPublicKey);
  f("id", r.id);
  f("last_updated_time", r.lastUpdatedTime);
  f("latest", r.latest);
  f("name", r.serverName);
  f("organization_id", r.organizationId);
  f("salt", r.salt);
  f("slot", r.slot);
  f("slot_hash", r.slotHash);
  f("status", r.status);
  f("user_id", r.userId);
  f("vault_id", r.vaultId);
  f("vault_key_version", r.vaultKeyVersion);
  f("vault_public_key", r.vaultPublicKey);
  f("vault_signing_public_key", r.vaultSigningPublicKey);
  f("workspace_id", r.workspaceId);
  // Written after the workspace, directly before the slot hashes.
  f("group_key_versions", r.groupKeyVersions);
  f("slot_hashes", r.slotHashes);
  f("type", r.type);
  f("vault_recovery_key_encrypted", r.vaultRecoveryKeyEncrypted);
  f("encap_meta_dek_by_user", r.encapMetaDekByUser);
  f("encap_meta_cipher_text_by_user", r.encapMetaCipherTextByUser);
}

template <class Visitor>
void visitScalars(VaultSettingDTO& r, Visitor&& f) {
  f("action_after_unlock", r.actionAfterUnlock);
  f("auto_lock_timeout", r.autoLockTimeout);
  f("auto_sync", r.autoSync);
  f("cipher_point", r.cipherPoint);
}
template <class Visitor>
void visitRest(VaultSettingDTO& r, Visitor&& f) {
  f("created_time", r.createdTime);
  f("encap_algorithm", r.encapAlgorithm);
  f("encryption_algorithm", r.encryptionAlgorithm);
  f("hash_algorithm", r.hashAlgorithm);
  f("id", r.id);
  f("key_derivation_algorithm", r.keyDerivationAlgorithm);
  f("key_derivation_digest", r.keyDerivationDigest);
  f("key_derivation_iterations", r.keyDerivationIterations);
  f("key_derivation_key_length", r.keyDerivationKeyLength);
  f("key_derivation_memory_cost", r.keyDerivationMemoryCost);
  f("key_exchange_algorithm", r.keyExchangeAlgorithm);
  f("key_exchange_public_key_format", r.keyExchangePublicKeyFormat);
  f("last_updated_time", r.lastUpdatedTime);
  f("max_active_devices_per_user", r.maxActiveDevicesPerUser);
  f("max_shares_per_vault", r.maxSharesPerVault);
  f("max_vault_size_gb", r.maxVaultSizeGb);
  f("organization_id", r.organizationId);
  f("panic_mode_actions", r.panicModeActions);
  f("share_expiration_days", r.shareExpirationDays);
  f("signature_algorithm", r.signatureAlgorithm);
  f("unlock_method", r.unlockMethod);
  f("user_id", r.userId);
  f("vault_id", r.vaultId);
  f("vault_key_version", r.vaultKeyVersion);
  f("vault_mongo_id", r.vaultMongoId);
  f("workspace_id", r.workspaceId);
  f("workspace_quota_gb", r.workspaceQuotaGb);
}

struct Reader {
  const json& j;
  template <class T>
  void operator()(const char* key, T& out) const { read(j, key, out); }
};
struct Writer {
  ordered_json& j;
  template <class T>
  void operator()(const char* key, const T& v) const { write(j, key, v); }
};

}  // namespace

ordered_json CloudProviderDTO::toJSON() const {
  ordered_json j = ordered_json::object();
  visit(const_cast<CloudProviderDTO&>(*this), Writer{j});
  return j;
}
CloudProviderDTO CloudProviderDTO::fromJSON(const json& j) {
  CloudProviderDTO r;
  visit(r, Reader{coding::object(j, "cloud provider")});
  return r;
}

ordered_json VaultDTO::toJSON() const {
  ordered_json j = ordered_json::object();
  visit(const_cast<VaultDTO&>(*this), Writer{j});
  return j;
}
VaultDTO VaultDTO::fromJSON(const json& j) {
  VaultDTO r;
  visit(r, Reader{coding::object(j, "vault")});
  return r;
}

ordered_json VaultSettingDTO::toJSON() const {
  ordered_json j = ordered_json::object();
  auto& self = const_cast<VaultSettingDTO&>(*this);
  visitScalars(self, Writer{j});
  writeRecords(j, "cloud_provides", cloudProvides);
  visitRest(self, Writer{j});
  return j;
}
VaultSettingDTO VaultSettingDTO::fromJSON(const json& in) {
  const auto& j = coding::object(in, "vault setting");
  VaultSettingDTO r;
  visitScalars(r, Reader{j});
  readRecords(j, "cloud_provides", r.cloudProvides);
  visitRest(r, Reader{j});
  return r;
}

VaultSettingDTO VaultSettingDTO::withUpdatedValues(const std::optional<std::string>& actionAfterUnlock,
                                                   std::optional<std::int64_t> autoLockTimeout,
                                                   std::optional<bool> autoSync,
                                                   const std::optional<std::string>& unlockMethod) const {
  VaultSettingDTO copy = *this;
  if (actionAfterUnlock) copy.actionAfterUnlock = actionAfterUnlock;
  if (autoLockTimeout) copy.autoLockTimeout = autoLockTimeout;
  if (autoSync) copy.autoSync = autoSync;
  if (unlockMethod) copy.unlockMethod = unlockMethod;
  return copy;
}

VaultItemDTO VaultItemDTO::withUpdatedSettings(const std::optional<std::string>& actionAfterUnlock,
                                               std::optional<std::int64_t> autoLockTimeout,
                                               std::optional<bool> autoSync,
                                               const std::optional<std::string>& unlockMethod) const {
  VaultItemDTO copy = *this;
  if (vaultSetting)
    copy.vaultSetting = vaultSetting->withUpdatedValues(actionAfterUnlock, autoLockTimeout, autoSync, unlockMethod);
  return copy;
}

ordered_json VaultItemDTO::toJSON() const {
  ordered_json j = ordered_json::object();
  writeRecord(j, "vault", vault);
  writeRecord(j, "vault_setting", vaultSetting);
  return j;
}
VaultItemDTO VaultItemDTO::fromJSON(const json& in) {
  const auto& j = coding::object(in, "vault item");
  VaultItemDTO r;
  readRecord(j, "vault", r.vault);
  readRecord(j, "vault_setting", r.vaultSetting);
  return r;
}

ordered_json VaultsResponseDTO::toJSON() const {
  ordered_json j = ordered_json::object();
  j["status"] = status;
  j["message"] = message;
  writeRecords(j, "data", data);
  write(j, "error_code", errorCode);
  return j;
}
VaultsResponseDTO VaultsResponseDTO::fromJSON(const json& in) {
  const auto& j = coding::object(in, "vault listing");
  VaultsResponseDTO r;
  r.status = coding::requiredText(j, "status");
  r.message = coding::requiredText(j, "message");
  readRecords(j, "data", r.data);
  r.errorCode = coding::optionalText(j, "error_code");
  return r;
}

void from_json(const json& j, VaultsResponseDTO& v) { v = VaultsResponseDTO::fromJSON(j); }
void to_json(json& j, const VaultsResponseDTO& v) { j = json::parse(v.toJSON().dump()); }
void from_json(const json& j, VaultItemDTO& v) { v = VaultItemDTO::fromJSON(j); }
void to_json(json& j, const VaultItemDTO& v) { j = json::parse(v.toJSON().dump()); }

}  // namespace ob::sync
