#pragma once
// The registry's answer to a listing of the user's vaults by user key: the envelope, one item
// per vault (the registry's record and the vault's settings), and storage locations.
// Reading: "status" and "message" of the envelope are required texts; every other field may
// be missing or null (both absent); a present value of another JSON type fails the whole
// listing (nothing is coerced: "30" is not 30); unknown keys are ignored. Writing leaves
// absent fields out, in key order (`toJSON`). Immutable values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ob::sync {

struct CloudProviderDTO {
  std::optional<std::string> bucket;
  std::optional<std::string> provider;
  std::optional<std::string> region;
  nlohmann::ordered_json toJSON() const;
  static CloudProviderDTO fromJSON(const nlohmann::json& j);
  bool operator==(const CloudProviderDTO&) const = default;
};

struct VaultDTO {
  std::optional<std::string> createdTime;
  std::optional<std::string> encapAlgorithm;
  std::optional<std::string> encapCipherTextByVault;
  std::optional<std::string> encapDekByVault;
  std::optional<std::string> groupKeyVersion;
  std::optional<std::vector<std::string>> groupKeyVersions;
  std::optional<std::string> groupPublicKey;
  std::optional<std::string> groupSigningPublicKey;
  std::optional<std::string> id;
  std::optional<std::string> lastUpdatedTime;
  std::optional<bool> latest;
  std::optional<std::string> serverName;  // "name"
  std::optional<std::string> organizationId;
  std::optional<std::string> salt;
  std::optional<std::string> slot;
  std::optional<std::string> slotHash;
  std::optional<std::string> status;
  std::optional<std::string> userId;
  std::optional<std::string> vaultId;
  std::optional<std::string> vaultKeyVersion;
  std::optional<std::string> vaultPublicKey;
  std::optional<std::string> vaultSigningPublicKey;
  std::optional<std::string> workspaceId;
  std::optional<std::vector<std::string>> slotHashes;
  std::optional<std::string> type;
  std::optional<std::string> vaultRecoveryKeyEncrypted;
  std::optional<std::string> encapMetaDekByUser;
  std::optional<std::string> encapMetaCipherTextByUser;
  nlohmann::ordered_json toJSON() const;
  static VaultDTO fromJSON(const nlohmann::json& j);
  bool operator==(const VaultDTO&) const = default;
};

struct VaultSettingDTO {
  std::optional<std::string> actionAfterUnlock;
  std::optional<std::int64_t> autoLockTimeout;
  std::optional<bool> autoSync;
  std::optional<std::string> cipherPoint;
  std::optional<std::vector<CloudProviderDTO>> cloudProvides;
  std::optional<std::string> createdTime;
  std::optional<std::string> encapAlgorithm;
  std::optional<std::string> encryptionAlgorithm;
  std::optional<std::string> hashAlgorithm;
  std::optional<std::string> id;
  std::optional<std::string> keyDerivationAlgorithm;
  std::optional<std::string> keyDerivationDigest;
  std::optional<std::int64_t> keyDerivationIterations;
  std::optional<std::int64_t> keyDerivationKeyLength;
  std::optional<std::int64_t> keyDerivationMemoryCost;
  std::optional<std::string> keyExchangeAlgorithm;
  std::optional<std::string> keyExchangePublicKeyFormat;
  std::optional<std::string> lastUpdatedTime;
  std::optional<std::int64_t> maxActiveDevicesPerUser;
  std::optional<std::int64_t> maxSharesPerVault;
  std::optional<std::int64_t> maxVaultSizeGb;
  std::optional<std::string> organizationId;
  std::optional<std::vector<std::string>> panicModeActions;
  std::optional<std::int64_t> shareExpirationDays;
  std::optional<std::string> signatureAlgorithm;
  std::optional<std::string> unlockMethod;
  std::optional<std::string> userId;
  std::optional<std::string> vaultId;
  std::optional<std::string> vaultKeyVersion;
  std::optional<std::string> vaultMongoId;
  std::optional<std::string> workspaceId;
  std::optional<std::int64_t> workspaceQuotaGb;

  /// A copy with the given values; an absent argument never clears a field.
  VaultSettingDTO withUpdatedValues(const std::optional<std::string>& actionAfterUnlock,
                                    std::optional<std::int64_t> autoLockTimeout, std::optional<bool> autoSync,
                                    const std::optional<std::string>& unlockMethod) const;
  nlohmann::ordered_json toJSON() const;
  static VaultSettingDTO fromJSON(const nlohmann::json& j);
  bool operator==(const VaultSettingDTO&) const = default;
};

struct VaultItemDTO {
  std::optional<VaultDTO> vault;
  std::optional<VaultSettingDTO> vaultSetting;
  /// Without settings the copy has none either.
  VaultItemDTO withUpdatedSettings(const std::optional<std::string>& actionAfterUnlock,
                                   std::optional<std::int64_t> autoLockTimeout, std::optional<bool> autoSync,
                                   const std::optional<std::string>& unlockMethod) const;
  nlohmann::ordered_json toJSON() const;
  static VaultItemDTO fromJSON(const nlohmann::json& j);
  bool operator==(const VaultItemDTO&) const = default;
};

struct VaultsResponseDTO {
  std::string status;
  std::optional<std::vector<VaultItemDTO>> data;
  std::string message;
  std::optional<std::string> errorCode;
  bool isSuccess() const { return status == "OK"; }
  nlohmann::ordered_json toJSON() const;
  static VaultsResponseDTO fromJSON(const nlohmann::json& j);
  bool operator==(const VaultsResponseDTO&) const = default;
};

void from_json(const nlohmann::json& j, VaultsResponseDTO& v);
void to_json(nlohmann::json& j, const VaultsResponseDTO& v);
void from_json(const nlohmann::json& j, VaultItemDTO& v);
void to_json(nlohmann::json& j, const VaultItemDTO& v);

}  // namespace ob::sync
