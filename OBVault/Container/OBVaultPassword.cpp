// Password change and password reset of a vault's slots. Both try the new key on every row
// before writing anything, and write all rewritten rows (re-sealed slot and, when the seeds
// are known, the root key re-wrapped for the new seed) in one transaction.

#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBVault/Container/OBVault.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OBVault/Slot/OBVaultSlot.h"
#include "OBVault/Support/VaultTestHooks.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::vault {

using security::OBSecurity;
using security::VaultError;

namespace {

bool opens(ByteView sealed, ByteView key) {
  try {
    AESCBindgen::decrypt(sealed, key);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

/// Whether the new key already opens a row: checked on every row before any write.
bool newKeyOpensAnyRow(const std::vector<KeySlotConfig>& rows, ByteView newKey, const char* warningPrefix) {
  bool found = false;
  for (const auto& row : rows) {
    auto sealed = base64Decode(row.slot);
    if (sealed && opens(*sealed, newKey)) {
      OB_LOG_WARNING(OBVault::logCategory(), std::string(warningPrefix) + row.id);
      found = true;
    }
  }
  return found;
}

}  // namespace

void OBVault::changePassword(const std::string& oldPassword, const std::string& newPassword,
                             const std::string& vaultName, const std::string&,
                             const std::function<void(const ChangePasswordsResult&)>& completion) {
  setStatus(StatusPasswordSlotData::empty);
  auto nameLock = lockVaultName(vaultName);
  auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
  if (!keyDb->repository()) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  auto rows = keyDb->getAllSlotConfigs();
  auto report = [&](StatusPasswordSlotData status, std::optional<CreatedVault> vault, bool success) {
    setStatus(status);
    if (completion) completion(ChangePasswordsResult{status, std::move(vault), success});
  };
  if (rows.empty()) {
    OB_LOG_ERROR(logCategory(), "❌ No slot configs found in database for vault: " + vaultName);
    report(StatusPasswordSlotData::noSlotConfigsFound, std::nullopt, false);
    return;
  }
  auto session = VaultServices::current().session;
  const std::string userId = currentUserIdOrEmpty();
  const std::string workspaceId = session->getCurrentWorkspaceId();
  auto salt = base64Decode(rows.front().salt);
  if (!salt) {
    OB_LOG_ERROR(logCategory(), "Failed to decode vault salt from database");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  auto oldKey = resolveSlotKeyFor(rows, userId, workspaceId, oldPassword, vaultName, *salt);
  if (!oldKey) {
    OB_LOG_ERROR(logCategory(), "Failed to generate old password slot key");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  auto& security = OBSecurity::shared();
  auto newKey = security.getSlotKey(userId, workspaceId, newPassword, vaultName, *salt);
  if (!newKey) {
    OB_LOG_ERROR(logCategory(), "Failed to generate new password slot key");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  const bool collision = newKeyOpensAnyRow(rows, *newKey, "⚠️ New password same as old - slot ");

  bool oldFound = false;
  std::optional<SlotData> kept;
  std::vector<KeySlotConfig> rewritten;
  std::vector<std::pair<std::size_t, Bytes>> resealed;  // row index, new sealed blob
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto sealed = base64Decode(row.slot);
    if (!sealed) {
      OB_LOG_WARNING(logCategory(), "Failed to decode slot data for config: " + row.id);
      continue;
    }
    SecureBytes plain;
    try {
      plain = AESCBindgen::decrypt(*sealed, oldKey->key);
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory(), "❌ Slot " + row.id + " decrypt failed with old password: " + e.what());
      continue;
    }
    oldFound = true;
    OB_LOG_INFO(logCategory(), "✅ Slot " + row.id + " decrypted with old password");
    try {
      auto list = parseSlotData(plain, "", std::nullopt);
      if (!list.empty()) kept = list.front();
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory(), "❌ Slot " + row.id + " decrypt failed with old password: " + e.what());
      continue;
    }
    if (opens(*sealed, *newKey) || plain.empty()) continue;
    resealed.emplace_back(i, AESCBindgen::encrypt(plain, *newKey));
  }

  if (!oldFound) {
    OB_LOG_ERROR(logCategory(), "❌ Current password not found - no slots decrypted");
    report(StatusPasswordSlotData::currentPasswordNotExist, std::nullopt, false);
    return;
  }
  if (collision) {
    OB_LOG_ERROR(logCategory(), "❌ New password same as old password");
    report(StatusPasswordSlotData::newPasswordLikeCurrentPassword, std::nullopt, false);
    return;
  }
  if (resealed.empty()) {
    OB_LOG_ERROR(logCategory(), "❌ Failed to update any slot configs");
    report(StatusPasswordSlotData::updatePasswordFailed, std::nullopt, false);
    return;
  }

  // The root key moves to the new password's seed in the same update as its slot.
  auto newSeed = security.getEncapSeed(userId, workspaceId, newPassword, vaultName, *salt);
  if (!newSeed) throw VaultError(VaultError::Code::invalidEncapSeed);
  for (auto& [index, blob] : resealed) {
    const auto& row = rows[index];
    auto oldSeed = security.resolveEncapSeed(userId, workspaceId, oldPassword, vaultName, *salt,
                                             [&](ByteView seed) { return rootKeyOpens(row, seed); });
    if (!oldSeed) throw VaultError(VaultError::Code::invalidEncapSeed);
    KeySlotConfig updated = rewrapRootKey(row, oldSeed->seed, *newSeed);
    updated.slot = base64Encode(blob);
    updated.lastUpdatedTime = currentTime();
    rewritten.push_back(std::move(updated));
  }
  hooks::checkpoint("change.begin");
  keyDb->updateSlotConfigs(rewritten);
  hooks::checkpoint("change.committed");
  for (const auto& r : rewritten) OB_LOG_INFO(logCategory(), "✅ Slot " + r.id + " updated in database with new password");

  OB_LOG_INFO(logCategory(), "✅ Password change completed successfully");
  CreatedVault vault;
  vault.name = vaultName;
  vault.slot = resealed.back().second;
  vault.salt = *salt;
  if (kept) {
    vault.slotID = kept->remote_slot_key;
    vault.slotData = kept;
  }
  report(StatusPasswordSlotData::updatePasswordSuccess, vault, true);
}

void OBVault::resetPassword(ByteView slotKey, const std::string& newPassword, const std::string& vaultName,
                            const std::function<void(bool, const CreatedVault&, bool)>& completion,
                            const std::optional<SecureBytes>& previousEncapSeed) {
  setStatus(StatusPasswordSlotData::empty);
  auto nameLock = lockVaultName(vaultName);
  auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
  if (!keyDb->repository()) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  auto rows = keyDb->getAllSlotConfigs();
  auto placeholder = [&](Bytes salt) {
    CreatedVault v;
    v.name = vaultName;
    v.slot = Bytes{};
    v.salt = std::move(salt);
    v.slotID = std::string();
    return v;
  };
  auto done = [&](bool success, const CreatedVault& v, bool sameAsNew) {
    if (completion) completion(success, v, sameAsNew);
  };
  if (rows.empty()) {
    OB_LOG_ERROR(logCategory(), "❌ No slot configs found in database for vault: " + vaultName);
    done(false, placeholder({}), false);
    return;
  }
  auto session = VaultServices::current().session;
  const std::string userId = currentUserIdOrEmpty();
  const std::string workspaceId = session->getCurrentWorkspaceId();
  auto salt = base64Decode(rows.front().salt);
  if (!salt) {
    OB_LOG_ERROR(logCategory(), "Failed to decode vault salt from database");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  OB_LOG_INFO(logCategory(), "🔑 Using recovery key as old password slot key");
  auto& security = OBSecurity::shared();
  auto stored = security.getVaultSeed(userId, workspaceId, vaultName);
  if (stored && stored->empty() && session->currentUser()) {
    if (!security.generateVaultSeedAndStore(session->currentUser()->id, workspaceId, vaultName))
      throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  auto newKey = security.getSlotKey(userId, workspaceId, newPassword, vaultName, *salt);
  if (!newKey) {
    OB_LOG_ERROR(logCategory(), "Failed to generate new password slot key");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  if (newKeyOpensAnyRow(rows, *newKey, "⚠️ New password same as old password - slot ")) {
    OB_LOG_ERROR(logCategory(), "❌ New password same as old password");
    done(false, placeholder(*salt), true);
    return;
  }

  std::optional<SecureBytes> newSeed;
  if (previousEncapSeed) {
    newSeed = security.getEncapSeed(userId, workspaceId, newPassword, vaultName, *salt);
    if (!newSeed) throw VaultError(VaultError::Code::invalidEncapSeed);
  }
  std::optional<SlotData> kept;
  std::vector<KeySlotConfig> rewritten;
  Bytes lastBlob;
  for (const auto& row : rows) {
    auto sealed = base64Decode(row.slot);
    if (!sealed) {
      OB_LOG_WARNING(logCategory(), "Failed to decode slot data for config: " + row.id);
      continue;
    }
    OB_LOG_INFO(logCategory(), "Slot " + row.id + " cannot decrypt with new password (expected)");
    try {
      auto plain = AESCBindgen::decrypt(*sealed, slotKey);
      OB_LOG_INFO(logCategory(), "✅ Slot " + row.id + " decrypted with recovery key");
      auto list = parseSlotData(plain, "", std::nullopt);
      if (!list.empty()) kept = list.front();
      auto blob = AESCBindgen::encrypt(plain, *newKey);
      KeySlotConfig updated = previousEncapSeed ? rewrapRootKey(row, *previousEncapSeed, *newSeed) : row;
      updated.slot = base64Encode(blob);
      updated.lastUpdatedTime = currentTime();
      rewritten.push_back(std::move(updated));
      lastBlob = std::move(blob);
      OB_LOG_INFO(logCategory(), "✅ Slot " + row.id + " re-encrypted with new password");
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory(), "❌ Slot " + row.id + " decrypt failed with recovery key: " + e.what());
    }
  }
  if (!kept || kept->serialize().empty()) {
    OB_LOG_ERROR(logCategory(), "❌ Failed to decrypt any slot with recovery key");
    done(false, placeholder(*salt), false);
    return;
  }
  if (rewritten.empty()) {
    OB_LOG_ERROR(logCategory(), "❌ Failed to update any slot configs");
    done(false, placeholder(*salt), false);
    return;
  }
  // All rows or none: a failed write fails the whole reset.
  hooks::checkpoint("reset.begin");
  keyDb->updateSlotConfigs(rewritten);
  hooks::checkpoint("reset.committed");
  for (const auto& r : rewritten) OB_LOG_INFO(logCategory(), "✅ Slot config " + r.id + " updated in database");
  OB_LOG_INFO(logCategory(), "✅ Password reset completed successfully");
  CreatedVault vault;
  vault.name = vaultName;
  vault.slot = lastBlob;
  vault.salt = *salt;
  vault.slotID = kept->remote_slot_key;
  vault.slotData = kept;
  done(true, vault, false);
}

}  // namespace ob::vault
