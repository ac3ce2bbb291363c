#include "OBSync/Registry/OBSyncManager.h"

#include <algorithm>
#include <sstream>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBFeatures/Session/UserSessionService.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSync/Session/SyncSessionHooks.h"
#include "OBVault/IdPool/OBVaultOfflineIdsService.h"

namespace ob::sync {

namespace {

constexpr const char* kGroupSigningInfo = "ed25519-group-signing-key";
constexpr std::int64_t kDefaultAutoLockTimeout = 30;

void logVault(const std::string& line) { OB_LOG_INFO(AppLogCategory::vault, line); }
void logGeneral(const std::string& line) { OB_LOG_INFO(AppLogCategory::general, line); }

std::string seconds(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string describe(const std::exception& e) {
  if (const auto* l = dynamic_cast<const LocalizedError*>(&e)) return l->localizedDescription();
  return e.what();
}

ByteView infoBytes() {
  return ByteView(reinterpret_cast<const std::uint8_t*>(kGroupSigningInfo), std::char_traits<char>::length(kGroupSigningInfo));
}

std::string groupSigningPublicKey(const std::string& userId, const std::string& workspaceId, const std::string& vaultName) {
  const auto pair = security::OBSecurity::shared().getGroupSigningKeyPair(userId, workspaceId, vaultName, infoBytes());
  return pair ? base64Encode(pair->publicKey) : std::string();
}

std::string errorDescription(const network::OBErrorDetail& error) {
  return error.error.errorDescription().value_or("Unknown error");
}

}  // namespace

// MARK: Live environment

LiveOBSyncManagerEnvironment::LiveOBSyncManagerEnvironment(Session session,
                                                           features::UserSettingServiceProtocol& userService)
    : session_(std::move(session)), userService_(userService) {
  if (!session_.currentUserId) session_.currentUserId = [] { return sessionUserId(); };
  if (!session_.getVaultConfigById)
    session_.getVaultConfigById = [](const std::string& id) { return currentSession()->getVaultConfigById(id); };
}

std::optional<std::string> LiveOBSyncManagerEnvironment::currentUserId() { return session_.currentUserId(); }
features::VaultConfig LiveOBSyncManagerEnvironment::getVaultConfigById(const std::string& id) {
  return session_.getVaultConfigById(id);
}
std::optional<features::WorkspaceSetting> LiveOBSyncManagerEnvironment::loadWorkspaceSetting(
    const std::string& workspaceId) {
  return userService_.loadWorkspaceSettingFromDatabase(workspaceId);
}
void LiveOBSyncManagerEnvironment::updateVaultConfigWithProps(const std::string& id,
                                                              const features::VaultConfigProperties& properties) {
  (void)features::UserDatabaseService::shared().updateVaultConfigWithProps(id, properties);
}
void LiveOBSyncManagerEnvironment::setUsedID(const std::string& id) { (void)vault::OBVaultOfflineIdsService::shared().setUsedID(id); }

// MARK: Manager

const CustomLogCategory& OBSyncManager::logCategory() {
  static const CustomLogCategory c("com.obfeatures.syncmanager", "SyncManager");
  return c;
}

OBSyncManager::OBSyncManager(OBSyncManagerEnvironment& environment, const OBSyncService* registry)
    : environment_(environment), registry_(registry) {}

const OBSyncService& OBSyncManager::registry() const { return registry_ ? *registry_ : OBSyncService::shared(); }

VaultSettings OBSyncManager::settingsFor(const SlotConfig& slotConfig,
                                         const std::optional<features::WorkspaceSetting>& workspaceSetting) {
  const std::int64_t workspaceTimeout =
      workspaceSetting && workspaceSetting->autoLockTimeout ? *workspaceSetting->autoLockTimeout : kDefaultAutoLockTimeout;
  return VaultSettings(slotConfig.syncState != VaultSyncState::offline,
                       std::min(slotConfig.timeToUnlock, workspaceTimeout), "AES-256", "RSA-PSS", "SHA-256", "ECDH",
                       "PEM", slotConfig.unlockMethod, false, "", "default", "open_immediately", std::nullopt);
}

std::optional<std::string> OBSyncManager::recoveryKeyFor(const features::VaultConfig& vaultConfig,
                                                         const std::optional<features::WorkspaceSetting>& workspaceSetting,
                                                         const std::optional<std::string>& vaultRecoveryKeyEncrypted) {
  if (vaultConfig.type == features::VaultConfigType::drive) return vaultRecoveryKeyEncrypted;
  if (vaultConfig.saveVaultRecoveryKey == 1) return vaultRecoveryKeyEncrypted;
  if (vaultConfig.saveVaultRecoveryKey == -1 && workspaceSetting && workspaceSetting->saveVaultRecoveryKey.value_or(false))
    return vaultRecoveryKeyEncrypted;
  return std::nullopt;
}

std::optional<std::string> OBSyncManager::callCreateVaultToServer(const Registration& r,
                                                                  const network::RequestOptions& options,
                                                                  const Completion& completion) const {
  const std::string userId = environment_.currentUserId().value_or("");
  const std::string& workspaceId = options.workspaceId;
  const auto& security = security::OBSecurity::shared();
  std::optional<Bytes> hashedSeed;
  if (const auto seed = security.getVaultSeed(userId, workspaceId, r.vaultName)) hashedSeed = security.getHashed(*seed);
  const std::string groupSigningKey = groupSigningPublicKey(userId, workspaceId, r.vaultName);
  const std::string groupVersion = security.getHashedVaultEncapPublic(userId, workspaceId, r.vaultName);
  const auto workspaceSetting = environment_.loadWorkspaceSetting(workspaceId);

  auto fail = [&](const std::exception& e) {
    logVault("\u274C [OBSyncManager] CreateVault - Exception: " + describe(e));
    logGeneral("\u274C CreateVault for " + r.vaultName + " failed with exception: " + describe(e));
    if (completion) completion(false, false);
    return std::nullopt;
  };

  std::optional<features::VaultConfig> config;
  try {
    config = environment_.getVaultConfigById(r.idVault);
  } catch (const std::exception& e) {
    return fail(e);
  }
  logVault("\U0001F511 [OBSyncManager] Generated keys for vault: " + r.vaultName);
  logVault("   - hashedVaultSeed: " + (hashedSeed ? base64Encode(*hashedSeed) : std::string("NIL")));

  const auto nameHashed = security.getVaultNameHashed(userId, workspaceId, r.vaultName);
  const std::string name = r.encryptedName ? *r.encryptedName : config->encryptedName.value_or(config->name);
  VaultInfo info(name, r.vaultPublicKey, r.vaultKeyVersion, "ML-KEM-768", base64Encode(r.slot), base64Encode(r.salt),
                 groupVersion, r.vaultSigningPublicKey, groupSigningKey,
                 r.prevEncapSeedEncryted ? std::optional(base64Encode(*r.prevEncapSeedEncryted)) : std::nullopt,
                 "ML-KEM-768",
                 r.keySlotConfig ? std::optional(r.keySlotConfig->encryptedDekByVault) : std::nullopt,
                 r.keySlotConfig ? std::optional(r.keySlotConfig->encapCipherTextByVault) : std::nullopt,
                 recoveryKeyFor(*config, workspaceSetting, r.vaultRecoveryKeyEncrypted),
                 r.encapMetaDekByUser ? r.encapMetaDekByUser : config->encapMetaDekByUser,
                 r.encapMetaCipherTextByUser ? r.encapMetaCipherTextByUser : config->encapMetaCipherTextByUser,
                 nameHashed);
  const VaultCreationRequest request(std::move(info), settingsFor(r.slotConfig, workspaceSetting),
                                     upperCasedActionType(r.actionType), r.signing);

  const auto validation = registry().validateRequest(request);
  if (!validation.isValid) {
    logVault("\u274C [OBSyncManager] CreateVault - Request validation failed:");
    std::string joined;
    for (const auto& e : validation.errors) {
      logVault("  - " + e);
      joined += (joined.empty() ? "" : ", ") + e;
    }
    logGeneral("\u274C CreateVault for " + r.vaultName + ": " + joined);
    if (completion) completion(false, false);
    return std::nullopt;
  }

  const auto response = registry().networkService().createVault(r.slotKeyId, request, options);
  if (response.error) {
    environment_.setUsedID(r.slotKeyId);  // the server has answered: the id is spent either way
    if (response.error->statusCode == 409) {
      updateErrorToVaultConfig(*config, true);
      logVault("\u26A0\uFE0F [OBSyncManager] CreateVault - 409 Conflict: Vault already exists on server");
      logGeneral("\u26A0\uFE0F CreateVault for " + r.vaultName + " failed: 409 Conflict - Vault already exists");
      if (completion) completion(true, true);
      return std::nullopt;
    }
    const std::string status = std::to_string(response.error->statusCode.value_or(0));
    logVault("\u274C [OBSyncManager] CreateVault - API Error:");
    logVault("  - Status: " + status);
    logVault("  - Error: " + errorDescription(*response.error));
    logGeneral("\u274C CreateVault for " + r.vaultName + " failed: Status " + status + " - " +
               response.error->error.errorDescription().value_or("Unknown"));
    if (completion) completion(false, false);
    return std::nullopt;
  }
  if (!response.metadata.status.isSuccess) {
    // Neither an error nor a success: report it as a failure rather than leave the caller waiting.
    logVault("\u274C [OBSyncManager] CreateVault - Unexpected status: " + std::to_string(response.metadata.status.code));
    if (completion) completion(false, false);
    return std::nullopt;
  }

  logGeneral("\u2705 Vault created successfully! " + r.vaultName);
  logVault("\U0001F4CA [OBSyncManager] CreateVault - Response time: " + seconds(response.metadata.responseTime) + "s");
  logVault("\u2705 [OBSyncManager] CreateVault - API call succeeded (response.isSuccess = true)");
  environment_.setUsedID(r.slotKeyId);
  const auto vaultInfo = response.data && response.data->isSuccess() ? response.data->vaultInfo() : std::nullopt;
  if (!vaultInfo) {
    logVault("\u26A0\uFE0F [OBSyncManager] CreateVault - API succeeded but failed to extract vault from response");
    logVault(std::string("\U0001F4CA [OBSyncManager] CreateVault - Response data: ") + (response.data ? "exists" : "nil"));
    if (response.data)
      logVault(std::string("\U0001F4CA [OBSyncManager] CreateVault - isSuccessResponse: ") +
               (response.data->isSuccess() ? "true" : "false"));
    logGeneral("\u26A0\uFE0F CreateVault for " + r.vaultName + " succeeded but vault extraction failed");
    if (completion) completion(false, true);
    return std::nullopt;
  }
  logVault("\U0001F4DD [OBSyncManager] CreateVault - Vault Details:");
  logVault("  - ID: " + vaultInfo->vaultId);
  logVault("  - Name: " + vaultInfo->name);
  logVault("  - Created: " + vaultInfo->createdTime);
  try {
    environment_.updateVaultConfigWithProps(config->id, {{"group_key_version", vaultInfo->groupKeyVersion}});
  } catch (const std::exception& e) {
    return fail(e);
  }
  if (completion) completion(false, true);
  return vaultInfo->vaultId;
}

void OBSyncManager::deleteOldSeedIfMoved(const std::string& userId, const std::string& workspaceId,
                                         const std::string& currentName, const std::string& vaultName) const {
  if (currentName == vaultName) return;
  const auto& security = security::OBSecurity::shared();
  const auto moved = security.getVaultSeed(userId, workspaceId, vaultName);
  const auto old = security.getVaultSeed(userId, workspaceId, currentName);
  if (!old) return;
  if (!moved || *moved != *old) {
    // The seed is the vault's only key source: keep the old one unless its copy is in place.
    logVault("\u26A0\uFE0F [OBSyncManager] Rename - the seed under the new name is missing or differs; "
             "the seed under the old name is kept");
    return;
  }
  try {
    security.removeVaultSeed(userId, workspaceId, currentName);
  } catch (const std::exception&) {
    // Deleting the old copy is best effort.
  }
}

void OBSyncManager::renameVault(const std::string& idVault, const std::string& currentName,
                                const std::string& newNameEncrypted, const std::string& slotKeyId,
                                const std::string& vaultName, const std::optional<network::SigningObject>& signing,
                                const network::RequestOptions& options,
                                const std::optional<std::string>& encapMetaDekByUser,
                                const std::optional<std::string>& encapMetaCipherTextByUser,
                                const Completion& completion) const {
  const std::string userId = environment_.currentUserId().value_or("");
  const std::string& workspaceId = options.workspaceId;
  std::optional<features::VaultConfig> config;
  try {
    config = environment_.getVaultConfigById(idVault);
  } catch (const std::exception& e) {
    logGeneral("\u274C Failed to rename vault: " + describe(e));
    if (completion) completion(false, false);
    throw;
  }
  const auto& security = security::OBSecurity::shared();
  const RenameVaultRequest request{slotKeyId,
                                   newNameEncrypted,
                                   groupSigningPublicKey(userId, workspaceId, vaultName),
                                   signing,
                                   encapMetaDekByUser,
                                   encapMetaCipherTextByUser,
                                   security.getVaultNameHashed(userId, workspaceId, vaultName)};
  const auto response =
      registry().networkService().renameVault(request, options, encapMetaDekByUser, encapMetaCipherTextByUser);
  if (response.error) {
    const auto status = response.error->statusCode.value_or(0);
    logGeneral("\u274C Failed to rename vault:");
    logVault("  - Status: " + std::to_string(status));
    logVault("  - Error: " + errorDescription(*response.error));
    if (status == 409) {
      updateErrorToVaultConfig(*config, true);
      deleteOldSeedIfMoved(userId, workspaceId, currentName, vaultName);
      if (completion) completion(true, true);
    } else if (completion) {
      completion(false, false);
    }
    return;
  }
  if (!response.metadata.status.isSuccess) {
    logVault("\u274C Rename - unexpected status: " + std::to_string(response.metadata.status.code));
    if (completion) completion(false, false);
    return;
  }
  logVault("\u2705 Vault renamed successfully!");
  logVault("\U0001F4CA Response time: " + seconds(response.metadata.responseTime) + "s");
  deleteOldSeedIfMoved(userId, workspaceId, currentName, vaultName);
  updateErrorToVaultConfig(*config, false);
  if (completion) completion(false, true);
  logGeneral("\u2705 Vault renamed to '" + newNameEncrypted + "' successfully");
}

void OBSyncManager::pullListVaultsOfUser(std::int64_t offset, std::int64_t limit,
                                         const std::optional<network::UserSigningObject>& signing,
                                         const network::RequestOptions& options,
                                         const std::function<void(std::vector<VaultItemDTO>)>& completion) const {
  const auto userId = environment_.currentUserId();
  if (!userId) throw OBSyncManagerError();
  const auto& security = security::OBSecurity::shared();
  const std::string publicKey = security.getUserPublicKey(*userId).value_or("");
  const auto digest = security.getHashed(ByteView(reinterpret_cast<const std::uint8_t*>(publicKey.data()), publicKey.size()));
  const std::string keyVersion = digest ? hexEncodedString(*digest) : std::string();
  const auto response = registry().pullListVaultsRequest(keyVersion, offset, limit, signing, options);
  std::vector<VaultItemDTO> items;
  if (!response.error && response.metadata.status.isSuccess && response.data && response.data->data)
    items = *response.data->data;
  if (completion) completion(std::move(items));
}

void OBSyncManager::updateErrorToVaultConfig(const features::VaultConfig& vaultConfig, bool hasError) const {
  try {
    environment_.updateVaultConfigWithProps(vaultConfig.id, {{"has_error", std::int64_t(hasError ? 1 : 0)}});
  } catch (const std::exception& e) {
    logGeneral("\u274C Failed to update vault config: " + describe(e));
  }
}

}  // namespace ob::sync
