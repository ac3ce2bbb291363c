#pragma once
// Value types of the vault container's operations: the configuration of the vault being
// worked on, slot descriptions, password-change outcomes, a slot prepared for storage, the
// JSON slot of a vault shared with the user, and the description of a created or opened
// slot (`CreatedVault`). Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Model/ShareTrust.h"

namespace ob::vault {

struct VaultConfiguration {
  std::uint16_t slotCount = 0;
  std::uint32_t recordSize = 0;
  std::string vaultId;
  std::string userId;
  std::string vaultName;
  Bytes vaultSalt;
  std::string slotID;
};

struct VaultSlotType {
  enum class Kind { database, encryptedStorage, reserved };
  Kind kind = Kind::reserved;
  std::string name;

  static VaultSlotType database(std::string n) { return {Kind::database, std::move(n)}; }
  static VaultSlotType encryptedStorage(std::string n) { return {Kind::encryptedStorage, std::move(n)}; }
  static VaultSlotType reserved() { return {Kind::reserved, {}}; }
  std::string description() const;
  bool operator==(const VaultSlotType&) const = default;
};

struct VaultSlotInfo {
  int slotIndex = 0;
  VaultSlotType slotType;
  std::uint32_t size = 0;
  bool isEncrypted = false;
  std::optional<std::string> databasePath;
};

enum class StatusPasswordSlotData {
  empty,
  updatePasswordSuccess,
  currentPasswordNotExist,
  newPasswordLikeCurrentPassword,
  noSlotConfigsFound,
  updatePasswordFailed,
  serverSyncFailed,
};
std::string getDescription(StatusPasswordSlotData s);

/// One slot of a vault that another user shares; every field optional. JSON writes only the
/// present fields and ignores unknown keys.
struct SharedSlotInfo {
  std::optional<std::string> id;
  std::optional<std::string> groupKeyVersion;
  std::optional<std::string> encapCipherTextByReceiver;
  std::optional<std::string> encapDekByReceiver;
  std::optional<std::string> salt;
  std::optional<std::string> slot;
  std::optional<std::string> vaultPublicKey;
  std::optional<std::string> permissions;
  std::optional<UserSigningObject> userSigning;
  std::optional<std::string> vaultKeyVersion;
  std::optional<std::string> shareByUserId;
  std::optional<std::string> shareByEmail;
  bool operator==(const SharedSlotInfo&) const = default;
};
void to_json(nlohmann::json& j, const SharedSlotInfo& s);
/// Throws nlohmann's error for a present key of the wrong type.
void from_json(const nlohmann::json& j, SharedSlotInfo& s);
std::size_t hashValue(const SharedSlotInfo& s);

/// A created or opened vault slot.
struct CreatedVault {
  std::string name;
  std::optional<Bytes> slot;
  std::optional<Bytes> salt;
  std::optional<std::string> slotID;
  std::optional<SlotData> slotData;
  std::optional<SecureBytes> rootDekKdf;
  std::optional<SecureBytes> rootDekRaw;
  std::optional<Bytes> vaultPublicKey;
  std::optional<SharedSlotInfo> sharedSlotInfo;
  std::optional<ShareTrustAnchor> shareTrustAnchor;
  bool usedLegacyFormula = false;

  static constexpr const char* dummyName = "dummy-vault";
  static CreatedVault dummyCreatedVault();
};

struct ChangePasswordsResult {
  StatusPasswordSlotData status = StatusPasswordSlotData::empty;
  std::optional<CreatedVault> vault;
  bool success = false;
};

struct PreparedSlotData {
  Bytes slotEncryptedData;
  KeySlotConfig keySlotConfig;
  SlotData slotData;
};

}  // namespace ob::vault

template <>
struct std::hash<ob::vault::SharedSlotInfo> {
  std::size_t operator()(const ob::vault::SharedSlotInfo& s) const noexcept { return ob::vault::hashValue(s); }
};
