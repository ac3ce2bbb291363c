#pragma once
// The vault registry's request and answer records: a vault and its settings as registered,
// the rename request, the look-up by slot hash, the filter by vault signature, the answers to
// creation, update, look-up and rename, and the text that stands for a withheld identifier.
//
// JSON forms use snake_case keys. Reading is strict: a required member that is missing, null
// or of another JSON type fails the record and every answer that holds it; an optional member
// missing or null reads as absent; unknown members are ignored. Writing leaves absent optional
// members out (never null). The request bodies are not these forms: `OBSyncNetworkService`
// builds them member by member. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBNetwork/Signing/SigningObjects.h"

namespace ob::sync {

/// The identifier given in place of one withheld from the server.
struct VaultIdSentinel {
  VaultIdSentinel() = delete;
  static constexpr const char* hidden = "-";
};

struct VaultSettings {
  VaultSettings() = default;
  /// `autoOpenAfterUnlock` and `cloudPoint` are accepted and dropped: they are never sent.
  VaultSettings(bool autoSync, std::int64_t autoLockTimeout, std::string encryptionAlgorithm,
                std::string signatureAlgorithm, std::string hashAlgorithm, std::string keyExchangeAlgorithm,
                std::string keyExchangePublicKeyFormat, std::string unlockMethod, bool autoOpenAfterUnlock,
                const std::string& cloudPoint, std::string cipherPoint, std::string actionAfterUnlock,
                std::optional<std::string> vaultPublicKeyVersion);

  bool autoSync = false;
  std::int64_t autoLockTimeout = 0;
  std::string encryptionAlgorithm;
  std::string signatureAlgorithm;
  std::string hashAlgorithm;
  std::string keyExchangeAlgorithm;
  std::string keyExchangePublicKeyFormat;
  std::string unlockMethod;
  std::string cipherPoint;
  std::string actionAfterUnlock;
  std::optional<std::string> vaultPublicKeyVersion;
  bool operator==(const VaultSettings&) const = default;
};

struct VaultInfo {
  VaultInfo() = default;
  /// Note: `groupVersion` comes before the two signing keys here, after them in storage.
  VaultInfo(std::string name, std::string vaultPublicKey, std::string vaultPublicKeyVersion, std::string algorithmEncap,
            std::string slot, std::string salt, std::string groupVersion, std::string vaultSigningPublicKey,
            std::string groupSigningPublicKey, std::optional<std::string> prevEncapSeedEncrypted,
            std::string encapAlgorithm, std::optional<std::string> encapDekByVault,
            std::optional<std::string> encapCipherTextByVault, std::optional<std::string> vaultRecoveryKeyEncrypted,
            std::optional<std::string> encapMetaDekByUser, std::optional<std::string> encapMetaCipherTextByUser,
            std::optional<std::string> nameHashed);

  std::string name;
  std::string vaultPublicKey;
  std::string vaultPublicKeyVersion;
  std::string algorithmEncap;
  std::string slot;
  std::string salt;
  std::string vaultSigningPublicKey;
  std::string groupSigningPublicKey;
  std::string groupVersion;
  std::optional<std::string> prevEncapSeedEncrypted;
  std::string encapAlgorithm;
  std::optional<std::string> encapDekByVault;
  std::optional<std::string> encapCipherTextByVault;
  std::optional<std::string> vaultRecoveryKeyEncrypted;
  std::optional<std::string> encapMetaDekByUser;
  std::optional<std::string> encapMetaCipherTextByUser;
  std::optional<std::string> nameHashed;
  bool operator==(const VaultInfo&) const = default;
};

/// Unicode default upper-casing, independent of the user's locale ("straße" gives "STRASSE").
std::string upperCasedActionType(const std::string& actionType);

/// The body source of registration and update; no JSON form of its own.
struct VaultCreationRequest {
  VaultCreationRequest() = default;
  /// Stores the four parts unchanged.
  VaultCreationRequest(std::optional<VaultInfo> vault, std::optional<VaultSettings> vaultSetting,
                       std::string actionType, std::optional<network::SigningObject> signing);
  /// Builds the vault from flat values; the algorithm version fills both `algorithmEncap` and
  /// `encapAlgorithm`; the action type is held in upper case (locale-independent).
  static VaultCreationRequest flat(const std::string& name, const std::string& vaultPublicKey,
                                   const std::string& vaultPublicKeyVersion, const std::string& algorithmVersion,
                                   const std::string& encapDekByVault, const std::string& encapCipherTextByVault,
                                   const std::string& slot, const std::string& salt, const std::string& groupVersion,
                                   std::optional<VaultSettings> vaultSettings, const std::string& vaultSigningPublicKey,
                                   const std::string& groupSigningPublicKey, const std::string& actionType,
                                   std::optional<network::SigningObject> signing,
                                   std::optional<std::string> prevEncapSeedEncrypted = std::nullopt,
                                   std::optional<std::string> vaultRecoveryKeyEncrypted = std::nullopt,
                                   std::optional<std::string> encapMetaDekByUser = std::nullopt,
                                   std::optional<std::string> encapMetaCipherTextByUser = std::nullopt,
                                   std::optional<std::string> nameHashed = std::nullopt);

  std::optional<VaultInfo> vault;
  std::optional<VaultSettings> vaultSetting;
  std::string actionType;
  std::optional<network::SigningObject> signing;

  // The vault's fields, or empty text without a vault.
  std::string name() const;
  std::string vaultPublicKey() const;
  std::string vaultPublicKeyVersion() const;
  std::string algorithmVersion() const;
  std::string slot() const;
  std::string salt() const;
  bool operator==(const VaultCreationRequest&) const = default;
};

struct RenameVaultRequest {
  std::string vaultId;
  std::string name;  // the new name as the caller supplies it (encrypted by the registry client)
  std::string groupSigningPublicKey;
  std::optional<network::SigningObject> signing;  // never in the JSON form
  std::optional<std::string> encapMetaDekByUser;
  std::optional<std::string> encapMetaCipherTextByUser;
  std::optional<std::string> nameHashed;
  bool operator==(const RenameVaultRequest&) const = default;
};

struct VaultFilterSlotHash {
  std::string groupKeyVersion;
  std::optional<std::string> slotHash;
  std::optional<std::string> relativeSlotHash;
  std::optional<network::SigningObject> signing;
  std::optional<std::string> vaultId;
  bool operator==(const VaultFilterSlotHash&) const = default;
};

struct VaultQueryOptions {
  bool getPrevEncapSeedEncrypteds = false;
  bool operator==(const VaultQueryOptions&) const = default;
};

struct VaultFilter {
  std::string vaultId;
  std::string vaultPublicKeyVersion;
  std::string groupKeyVersion;
  network::VaultSignature signature;  // "signing"
  bool operator==(const VaultFilter&) const = default;
};

struct VaultFilterRequest {
  VaultFilter filter;
  bool operator==(const VaultFilterRequest&) const = default;
};

struct VaultResponseInfo {
  std::string id;
  std::string vaultId;
  std::string name;
  std::string organizationId;
  std::optional<std::string> salt;
  std::optional<std::string> slot;
  std::string userId;
  std::string vaultPublicKey;
  std::string vaultPublicKeyVersion;
  std::string vaultSigningPublicKey;
  std::string workspaceId;
  std::string createdTime;
  std::string groupKeyVersion;
  std::optional<std::string> prevEncapSeedEncrypted;
  std::optional<std::string> encapAlgorithm;
  std::optional<std::string> encapDekByVault;
  std::optional<std::string> encapCipherTextByVault;
  std::optional<std::string> vaultRecoveryKeyEncrypted;
  std::optional<std::string> slotHash;
  bool operator==(const VaultResponseInfo&) const = default;
};

struct VaultSettingResponse {
  std::string id;
  std::int64_t autoLockTimeout = 0;
  bool autoSync = false;
  std::string cipherPoint;
  std::string cloudPoint;  // not in the JSON form; empty after reading
  std::optional<std::string> createdTime;
  std::optional<std::string> encryptionAlgorithm;
  std::optional<std::string> hashAlgorithm;
  std::optional<std::string> keyExchangeAlgorithm;
  std::optional<std::string> keyExchangePublicKeyFormat;
  std::optional<std::string> organizationId;
  std::optional<std::string> signatureAlgorithm;
  std::string unlockMethod;
  std::string vaultId;
  std::optional<std::string> workspaceId;
  std::optional<std::string> lastUpdatedTime;
  std::string actionAfterUnlock;
  bool operator==(const VaultSettingResponse&) const = default;
};

struct VaultResponseModel {
  std::optional<VaultResponseInfo> vault;
  VaultSettingResponse vaultSetting;
  bool operator==(const VaultResponseModel&) const = default;
};

struct VaultCreationResponse {
  std::string status;
  std::string message;
  std::optional<std::string> errorCode;
  std::optional<std::vector<VaultResponseModel>> data;

  bool isSuccess() const { return status == "OK"; }
  std::optional<VaultResponseModel> firstVault() const;
  std::optional<VaultResponseInfo> vaultInfo() const;
  std::optional<VaultSettingResponse> vaultSettings() const;
  bool operator==(const VaultCreationResponse&) const = default;
};

struct RenameVaultInfo {
  std::string id;
  std::string name;
  std::string organizationId;
  std::string salt;
  std::string slot;
  std::string userId;
  std::string vaultId;
  std::string vaultPublicKey;
  std::string vaultPublicKeyVersion;
  std::string vaultSigningPublicKey;
  std::string workspaceId;
  std::string createdTime;
  std::optional<std::string> groupVersion;
  bool latest = false;
  std::optional<std::string> encapMetaDekByUser;
  std::optional<std::string> encapMetaCipherTextByUser;
  bool operator==(const RenameVaultInfo&) const = default;
};

struct RenameVaultData {
  RenameVaultInfo vault;
  bool operator==(const RenameVaultData&) const = default;
};

struct RenameVaultResponse {
  std::string status;
  std::string message;
  std::optional<std::vector<RenameVaultData>> data;
  std::optional<std::string> errorCode;
  bool isSuccess() const { return status == "OK"; }
  bool operator==(const RenameVaultResponse&) const = default;
};

/// Declared for callers outside the registry client; no client operation sends or reads them.
struct VaultUpdateRequest {
  std::string name;
  std::string vaultPublicKey;
  std::string vaultPublicKeyVersion;
  std::string algorithmVersion;
  bool operator==(const VaultUpdateRequest&) const = default;
};

struct VaultUpdateResponse {
  std::string status;
  std::string message;
  std::optional<VaultResponseInfo> data;
  std::optional<std::string> errorCode;
  bool operator==(const VaultUpdateResponse&) const = default;
};

#define OB_SYNC_JSON_CODING(T)                          \
  void to_json(nlohmann::json& j, const T& v);          \
  void from_json(const nlohmann::json& j, T& v);

OB_SYNC_JSON_CODING(VaultSettings)
OB_SYNC_JSON_CODING(VaultInfo)
OB_SYNC_JSON_CODING(RenameVaultRequest)
OB_SYNC_JSON_CODING(VaultFilter)
OB_SYNC_JSON_CODING(VaultFilterRequest)
OB_SYNC_JSON_CODING(VaultResponseInfo)
OB_SYNC_JSON_CODING(VaultSettingResponse)
OB_SYNC_JSON_CODING(VaultResponseModel)
OB_SYNC_JSON_CODING(VaultCreationResponse)
OB_SYNC_JSON_CODING(RenameVaultInfo)
OB_SYNC_JSON_CODING(RenameVaultData)
OB_SYNC_JSON_CODING(RenameVaultResponse)
OB_SYNC_JSON_CODING(VaultUpdateRequest)
OB_SYNC_JSON_CODING(VaultUpdateResponse)

}  // namespace ob::sync
