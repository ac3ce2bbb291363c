// Vault creation: the first slot, a further slot for a new password, and the two-phase
// creation from prepared slot data. Every path derives and seals everything before its
// first write, then writes the slot directory and SlotConfig, then commits the key-database
// row; only after the commit does the vault reach the user database and observers.

#include <system_error>

#include <openssl/crypto.h>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBVault/Container/OBVault.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OBVault/Slot/OBVaultSlot.h"
#include "OBVault/Support/MainActor.h"
#include "OBVault/Support/VaultTestHooks.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault {

using security::OBSecurity;
using security::VaultError;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKem = "ml-kem-768";

std::optional<std::string> recoveryKeyFor(std::optional<VaultConfigType> vaultType, std::optional<int> save,
                                          const std::optional<std::string>& text, const std::string& workspaceId) {
  if (vaultType == VaultConfigType::drive) return text;
  if (save == 1) return text;
  if (save == -1) {
    auto setting = onMainActor(
        [&] { return VaultServices::current().userService->loadWorkspaceSettingFromDatabase(workspaceId); });
    if (setting && setting->saveVaultRecoveryKey.value_or(false)) return text;
  }
  return std::nullopt;
}

void removeDatabaseFiles(const fs::path& db) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix, ec);
}

void postVaultCreated() {
  onMainActor([] { NotificationCenter::defaultCenter().post(OBVault::vaultCreatedNotification); });
}

}  // namespace

bool OBVault::vaultNameExists(const std::string& vaultName) const {
  std::error_code ec;
  auto folder = getVaultDirectory(vaultName);
  auto keyDb = folder / VaultFileConstants::componentNameNew;
  if (!fs::exists(folder, ec) || !fs::exists(keyDb, ec)) return false;
  // A key database without a row is the trace of a creation that never committed.
  try {
    return KeyOmbrixDatabaseService::open(vaultName)->getSlotConfigOneAny().has_value();
  } catch (const std::exception&) {
    // Unreadable here (no user key, damaged file): not free to be created over.
    return true;
  }
}

OBVault::NewSlot OBVault::buildNewSlot(const std::string& vaultName, const std::string& password, ByteView slotKey,
                                       ByteView salt, const std::string& slotID, const std::string& userId,
                                       const std::string& workspaceId, std::optional<VaultConfigType> vaultType,
                                       std::optional<int> saveVaultRecoveryKey,
                                       const std::optional<std::string>& vaultRecoveryKeyEncrypted,
                                       bool applyRecoveryRule) {
  NewSlot out;
  out.slotData = SlotData::forStorage(slotID);
  Bytes plain = out.slotData.serialize();
  out.sealed = AESCBindgen::encrypt(plain, slotKey);
  OPENSSL_cleanse(plain.data(), plain.size());  // the plain record carries the slot database key
  auto seed = OBSecurity::shared().getEncapSeed(userId, workspaceId, password, vaultName, salt);
  if (!seed) throw VaultError(VaultError::Code::invalidEncapSeed);
  auto pair = Crypto::generateEncapsulationKeyFromSeed(*seed, kKem);
  auto dek = AESCBindgen::generateKey();
  auto enc = Crypto::encapsulate(pair.publicKey, kKem);
  auto wrapped = AESCBindgen::encrypt(dek, enc.sharedSecret);
  std::optional<std::string> recovery;
  if (applyRecoveryRule)
    recovery = recoveryKeyFor(vaultType, saveVaultRecoveryKey, vaultRecoveryKeyEncrypted, workspaceId);
  out.row = KeySlotConfig(makeUUIDString(), currentTime(), currentTime(), base64Encode(out.sealed), base64Encode(salt),
                          "AES-256-GCM", base64Encode(wrapped), base64Encode(enc.ciphertext), recovery);
  return out;
}

void OBVault::commitNewSlot(const std::string& vaultName, const NewSlot& slot, bool vaultFolderCreated) {
  const std::string slotName = slot.slotData.slotName();
  const fs::path slotDir = OBVaultSlot::slotDirectory(vaultName, slotName);
  const fs::path keyDbPath = KeyOmbrixDatabaseService::databasePath(vaultName);
  std::error_code ec;
  const bool slotDirExisted = fs::exists(slotDir, ec);
  const bool keyDbExisted = fs::exists(keyDbPath, ec);
  try {
    {
      auto info = OBVaultSlot::shared().openSlotInfoRepository(vaultName, slotName, slot.slotData.slotDBKey);
      info->create(SlotConfig::create(slot.slotData.remote_slot_key, slotName, "password", "open_immediately", 10,
                                      VaultSyncState::ok));
    }
    hooks::checkpoint("create.slotConfigWritten");
    auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
    keyDb->saveSlotConfigWithDummies(slot.row);
  } catch (...) {
    // Nothing committed: take back what this call created, so no half vault stays.
    SQLCipherConnectionCache::shared().evictSlot(slotDir.string());
    if (!slotDirExisted) fs::remove_all(slotDir, ec);
    if (!keyDbExisted) removeDatabaseFiles(keyDbPath);
    if (vaultFolderCreated) fs::remove(keyDbPath.parent_path(), ec);  // only when empty
    throw;
  }
  hooks::checkpoint("create.rowCommitted");
}

void OBVault::initializeVault(const VaultConfiguration& config, const std::string& password,
                              const RequestOptions& options, std::optional<VaultConfigType> vaultType,
                              std::optional<int> saveVaultRecoveryKey,
                              const std::optional<std::string>& vaultRecoveryKeyEncrypted,
                              const CreatedVaultHandler& completed) {
  OB_LOG_INFO(logCategory(), "Initializing vault: " + config.vaultId + " for user: " + config.userId);
  setConfiguration(config);
  setUpdateVaultExiste(false);
  auto nameLock = lockVaultName(config.vaultName);

  const std::string userId = currentUserIdOrEmpty();
  auto slotKey = OBSecurity::shared().getSlotKey(userId, options.workspaceId, password, config.vaultName,
                                                 config.vaultSalt);
  if (!slotKey) {
    OB_LOG_ERROR(logCategory(), "Failed to get slot key");
    throw VaultError(VaultError::Code::invalidConfiguration);
  }
  OB_LOG_DEBUG(logCategory(), "slot key of create vault: " + std::to_string(slotKey->size()) + " bytes");
  auto slot = buildNewSlot(config.vaultName, password, *slotKey, config.vaultSalt, config.slotID, userId,
                           options.workspaceId, vaultType, saveVaultRecoveryKey, vaultRecoveryKeyEncrypted, true);
  OB_LOG_DEBUG(logCategory(), "slotEncryptedData: " + std::to_string(slot.sealed.size()) + " bytes");
  OB_LOG_DEBUG(logCategory(), "slotPlainTextData: " + std::to_string(slot.slotData.serialize().size()) + " bytes");

  const fs::path folder = getVaultDirectory(config.vaultName);
  std::error_code ec;
  const bool folderCreated = !fs::exists(folder, ec);
  fs::create_directories(folder, ec);
  hooks::checkpoint("create.begin");
  commitNewSlot(config.vaultName, slot, folderCreated);

  onMainActor([&] { VaultServices::current().userDatabase->addVaultConfig(config.vaultName, folder.string(), options); });
  hooks::checkpoint("create.registered");
  postVaultCreated();
  OB_LOG_INFO(logCategory(), "Vault initialized successfully");
  OB_LOG_INFO(logCategory(), "✅ Created legacy slot config for backward compatibility");

  CreatedVault created;
  created.name = config.vaultName;
  created.slot = slot.sealed;
  created.salt = config.vaultSalt;
  created.slotData = slot.slotData;
  created.usedLegacyFormula = false;
  if (completed) completed(created);
}

std::pair<SlotData, Bytes> OBVault::appendNewSlotData(const std::string& vaultName, const std::string& password,
                                                      ByteView slotKey, ByteView saltVault, const std::string& slotID,
                                                      const RequestOptions& options,
                                                      std::optional<VaultConfigType> vaultType,
                                                      std::optional<int> saveVaultRecoveryKey,
                                                      const std::optional<std::string>& vaultRecoveryKeyEncrypted,
                                                      const std::function<void(bool)>&) {
  auto nameLock = lockVaultName(vaultName);
  {
    auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
    if (!keyDb->repository()) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
    keyDb->getAllSlotConfigs();
  }
  const std::string userId = VaultServices::current().session->getCurrentUserId();
  auto slot = buildNewSlot(vaultName, password, slotKey, saltVault, slotID, userId, options.workspaceId, vaultType,
                           saveVaultRecoveryKey, vaultRecoveryKeyEncrypted, true);
  commitNewSlot(vaultName, slot, false);
  setUpdateVaultExiste(false);
  return {slot.slotData, slot.sealed};
}

std::optional<SlotData> OBVault::loadOrCreateVaultSlot(const std::string& password, const std::string& vaultId,
                                                       const std::string& slotID, const std::string& vaultName,
                                                       const RequestOptions& options,
                                                       std::optional<VaultConfigType> vaultType,
                                                       std::optional<int> saveVaultRecoveryKey,
                                                       const std::optional<std::string>& vaultRecoveryKeyEncrypted,
                                                       const CreatedVaultHandler& completed) {
  setUpdateVaultExiste(false);
  auto nameLock = lockVaultName(vaultName);
  std::vector<KeySlotConfig> rows;
  {
    auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
    if (!keyDb->repository()) throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
    rows = keyDb->getAllSlotConfigs();
  }
  if (rows.empty()) {
    OB_LOG_ERROR(logCategory(), "❌ No slot configs found in database for vault: " + vaultName);
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  const std::string userId = currentUserIdOrEmpty();
  auto salt = base64Decode(rows.front().salt);
  if (!salt) {
    OB_LOG_ERROR(logCategory(), "Failed to decode vault salt from database");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  auto key = resolveSlotKeyFor(rows, userId, options.workspaceId, password, vaultName, *salt);
  if (!key) {
    OB_LOG_ERROR(logCategory(), "Failed to generate slot key");
    throw VaultError(VaultError::Code::vaultSeedNotFound);
  }
  setConfiguration(VaultConfiguration{static_cast<std::uint16_t>(rows.size()), VaultFileConstants::defaultRecordSize,
                                      vaultId, userId, vaultName, *salt, slotID});
  try {
    auto loaded = parseAndLoadSlots(rows, key->key, vaultName, *salt, options);
    if (loaded && !loaded->first.serialize().empty()) {
      if (key->usedLegacyFormula)
        OB_LOG_INFO(logCategory(), "ℹ️ Slot resolved via legacy formula — left as-is, migrates on next password change");
      return loaded->first;
    }
    if (!updateVaultExiste()) {
      auto [slotData, sealed] = appendNewSlotData(vaultName, password, key->key, *salt, slotID, options, vaultType,
                                                  saveVaultRecoveryKey, vaultRecoveryKeyEncrypted);
      if (completed) {
        CreatedVault created;
        created.name = vaultName;
        created.slot = sealed;
        created.salt = *salt;
        created.slotData = slotData;
        created.usedLegacyFormula = key->usedLegacyFormula;
        completed(created);
      }
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    OB_LOG_ERROR(logCategory(), std::string("❌ Error loading vault: ") + e.what());
    throw;
  }
}

PreparedSlotData OBVault::prepareSlotData(const std::string& vaultName, ByteView vaultSalt, const std::string& slotId,
                                          const std::string& password) {
  auto session = VaultServices::current().session;
  const std::string userId = currentUserIdOrEmpty();
  const std::string workspaceId = session->getCurrentWorkspaceId();
  auto slotKey = OBSecurity::shared().getSlotKey(userId, workspaceId, password, vaultName, vaultSalt);
  if (!slotKey) {
    OB_LOG_ERROR(logCategory(), "Failed to get slot key");
    throw VaultError(VaultError::Code::invalidConfiguration);
  }
  NewSlot slot;
  try {
    slot = buildNewSlot(vaultName, password, *slotKey, vaultSalt, slotId, userId, workspaceId, std::nullopt,
                        std::nullopt, std::nullopt, false);
  } catch (const VaultError& e) {
    if (e.code() == VaultError::Code::invalidEncapSeed) OB_LOG_ERROR(logCategory(), "Failed to get encap seed");
    throw;
  }
  OB_LOG_INFO(logCategory(), "✅ Prepared slot data for vault: " + vaultName);
  return PreparedSlotData{slot.sealed, slot.row, slot.slotData};
}

void OBVault::initializeVaultWithPreparedSlotData(const VaultConfiguration& config, const PreparedSlotData& prepared,
                                                  const RequestOptions& options, const CreatedVaultHandler& completed) {
  OB_LOG_INFO(logCategory(), "Initializing vault with prepared data: " + config.vaultId);
  setConfiguration(config);
  setUpdateVaultExiste(false);
  if (prepared.slotData.remote_slot_key.size() > VaultFileConstants::remoteSlotKeySize ||
      prepared.slotData.serialize().size() != VaultFileConstants::plainRecordSize)
    throw VaultError(VaultError::Code::invalidSlotData);
  auto nameLock = lockVaultName(config.vaultName);
  const fs::path folder = getVaultDirectory(config.vaultName);
  const bool folderCreated = !fs::exists(folder);
  fs::create_directories(folder);  // a failure is thrown before anything is written
  NewSlot slot{prepared.slotData, prepared.slotEncryptedData, prepared.keySlotConfig};
  commitNewSlot(config.vaultName, slot, folderCreated);
  OB_LOG_INFO(logCategory(), "✅ Saved slot config with ID: " + prepared.keySlotConfig.id);
  onMainActor([&] { VaultServices::current().userDatabase->addVaultConfig(config.vaultName, folder.string(), options); });
  postVaultCreated();
  OB_LOG_INFO(logCategory(), "✅ Vault initialized with prepared slot data: " + config.vaultName);
  CreatedVault created;
  created.name = config.vaultName;
  created.slot = prepared.slotEncryptedData;
  created.salt = config.vaultSalt;
  created.slotData = prepared.slotData;
  if (completed) completed(created);
}

}  // namespace ob::vault
