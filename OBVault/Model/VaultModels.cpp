#include "OBVault/Model/VaultModels.h"

#include <functional>

namespace ob::vault {

std::string VaultSlotType::description() const {
  switch (kind) {
    case Kind::database: return "Database: " + name;
    case Kind::encryptedStorage: return "Encrypted Storage: " + name;
    case Kind::reserved: return "Reserved";
  }
  return "Reserved";
}

std::string getDescription(StatusPasswordSlotData s) {
  switch (s) {
    case StatusPasswordSlotData::empty: return "Empty";
    case StatusPasswordSlotData::updatePasswordSuccess: return "Update password";
    case StatusPasswordSlotData::currentPasswordNotExist: return "Current password not exist";
    case StatusPasswordSlotData::newPasswordLikeCurrentPassword: return "New password like current password";
    case StatusPasswordSlotData::noSlotConfigsFound: return "No slot configs found in database";
    case StatusPasswordSlotData::updatePasswordFailed: return "Failed to update password";
    case StatusPasswordSlotData::serverSyncFailed: return "Failed to sync with server";
  }
  return "Empty";
}

namespace {

template <class T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

template <class T>
void take(const nlohmann::json& j, const char* key, std::optional<T>& v) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) v.reset();
  else v = it->get<T>();
}

}  // namespace

void to_json(nlohmann::json& j, const SharedSlotInfo& s) {
  j = nlohmann::json::object();
  put(j, "id", s.id);
  put(j, "group_key_version", s.groupKeyVersion);
  put(j, "encap_cipher_text_by_receiver", s.encapCipherTextByReceiver);
  put(j, "encap_dek_by_receiver", s.encapDekByReceiver);
  put(j, "salt", s.salt);
  put(j, "slot", s.slot);
  put(j, "vault_public_key", s.vaultPublicKey);
  put(j, "permissions", s.permissions);
  put(j, "user_signing", s.userSigning);
  put(j, "vault_key_version", s.vaultKeyVersion);
  put(j, "share_by_user_id", s.shareByUserId);
  put(j, "share_by_email", s.shareByEmail);
}

void from_json(const nlohmann::json& j, SharedSlotInfo& s) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "SharedSlotInfo must be an object", &j);
  take(j, "id", s.id);
  take(j, "group_key_version", s.groupKeyVersion);
  take(j, "encap_cipher_text_by_receiver", s.encapCipherTextByReceiver);
  take(j, "encap_dek_by_receiver", s.encapDekByReceiver);
  take(j, "salt", s.salt);
  take(j, "slot", s.slot);
  take(j, "vault_public_key", s.vaultPublicKey);
  take(j, "permissions", s.permissions);
  take(j, "user_signing", s.userSigning);
  take(j, "vault_key_version", s.vaultKeyVersion);
  take(j, "share_by_user_id", s.shareByUserId);
  take(j, "share_by_email", s.shareByEmail);
}

std::size_t hashValue(const SharedSlotInfo& s) {
  nlohmann::json j = s;
  return std::hash<std::string>{}(j.dump());
}

CreatedVault CreatedVault::dummyCreatedVault() {
  CreatedVault v;
  v.name = dummyName;
  return v;
}

}  // namespace ob::vault
