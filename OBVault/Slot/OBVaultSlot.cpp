#include "OBVault/Slot/OBVaultSlot.h"

#include <system_error>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Cache/SQLCipherConnectionCache.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OBVault/Support/VaultPathHelper.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault {

using security::OBSecurity;
using security::VaultError;

namespace {

constexpr const char* kKem = "ml-kem-768";

SlotConfig newSlotConfig(const std::string& id, const std::string& name) {
  return SlotConfig::create(id, name, "password", "open_immediately", 10, VaultSyncState::ok);
}

struct DecodedWrap {
  Bytes ciphertext;
  Bytes encryptedDek;
};

std::optional<DecodedWrap> decodeWrap(const KeySlotConfig& row) {
  auto ct = base64Decode(row.encapCipherTextByVault);
  auto dek = base64Decode(row.encryptedDekByVault);
  if (!ct || !dek) return std::nullopt;
  return DecodedWrap{std::move(*ct), std::move(*dek)};
}

SecureBytes openRootKey(const DecodedWrap& wrap, ByteView seed) {
  auto pair = Crypto::generateEncapsulationKeyFromSeed(seed, kKem);
  auto secret = Crypto::decapsulate(wrap.ciphertext, pair.privateKey, kKem);
  return AESCBindgen::decrypt(wrap.encryptedDek, secret);
}

}  // namespace

bool rootKeyOpens(const KeySlotConfig& row, ByteView encapSeed) {
  auto wrap = decodeWrap(row);
  if (!wrap) return false;
  try {
    openRootKey(*wrap, encapSeed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

KeySlotConfig rewrapRootKey(const KeySlotConfig& row, ByteView oldEncapSeed, ByteView newEncapSeed) {
  auto wrap = decodeWrap(row);
  if (!wrap) throw DatabaseError(DatabaseError::Code::invalidData);
  auto rootKey = openRootKey(*wrap, oldEncapSeed);
  auto pair = Crypto::generateEncapsulationKeyFromSeed(newEncapSeed, kKem);
  auto enc = Crypto::encapsulate(pair.publicKey, kKem);
  auto sealed = AESCBindgen::encrypt(rootKey, enc.sharedSecret);
  KeySlotConfig out = row;
  out.encryptedDekByVault = base64Encode(sealed);
  out.encapCipherTextByVault = base64Encode(enc.ciphertext);
  out.lastUpdatedTime = currentTime();
  return out;
}

OBVaultSlot& OBVaultSlot::shared() {
  static OBVaultSlot instance;
  return instance;
}

const CustomLogCategory& OBVaultSlot::logCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.obvault.vautlslot", "VaultSlot");
  return c.get();
}

std::filesystem::path OBVaultSlot::slotDirectory(const std::string& vaultName, const std::string& slotName) {
  auto ws = VaultServices::current().session->getWorkspacePath().value_or("");
  return VaultPathHelper::vaultFolderURL(ws, vaultName) / slotName;
}

std::string OBVaultSlot::slotName(const CreatedVault& vault) {
  return PtrBlob::encodeBase62(vault.slotData ? ByteView(vault.slotData->ptrBlob.pathOrUrl) : ByteView());
}

std::shared_ptr<LiveSQLCipherRepository> OBVaultSlot::openSlotInfoRepository(const std::string& vaultName,
                                                                             const std::string& slotName,
                                                                             const SecureBytes& dbKey) {
  auto dir = slotDirectory(vaultName, slotName);
  std::filesystem::create_directories(dir);
  auto repo = SQLCipherConnectionCache::shared().getSlotInfoRepository(dir.string(), dbKey);
  repo->ensureTableExists<SlotConfig>();
  repo->ensureTableExists<SlotKeyMaterial>();
  SlotConfig::migrateTableIfNeeded(*repo);
  return repo;
}

void OBVaultSlot::insertKeyMaterial(LiveSQLCipherRepository& info, const std::string& slotName, ByteView seed,
                                    ByteView vaultSalt) {
  auto& security = OBSecurity::shared();
  auto kem = security.getVaultSeedEncapsulationKeyPair(seed);
  const std::string publicB64 = kem.publicKey ? base64Encode(*kem.publicKey) : std::string();
  const std::string version = security.getHashed(publicB64).value_or("");
  const std::string signingInfo = "ed25519-signing-key";
  auto signing = security.getVaultSigningKeyPair(seed, vaultSalt, view(signingInfo));
  // Key texts are made inside the record, in wiping buffers.
  auto material = SlotKeyMaterial::create(slotName, version, kem.privateKey ? ByteView(*kem.privateKey) : ByteView(),
                                          signing ? ByteView(signing->publicKey) : ByteView(),
                                          signing ? ByteView(signing->privateKey) : ByteView());
  info.create(material);
}

void OBVaultSlot::createSlotDataStore(const std::string& password, const CreatedVault& vault,
                                      const std::optional<SecureBytes>& oldEncapSeed, const RequestOptions& options) {
  const std::string name = slotName(vault);
  const SecureBytes dbKey = vault.slotData ? vault.slotData->slotDBKey : SecureBytes{};
  auto dir = slotDirectory(vault.name, name);
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(dir / "Data");
  OB_LOG_INFO(logCategory(), "Directory created at: " + dir.parent_path().string());
  auto dbs = SlotDatabaseProvider::openBoth_v2(dir.string(), dbKey, true);

  const std::string userId = currentUserIdOrEmpty();
  const Bytes salt = vault.salt.value_or(Bytes{});
  const Bytes sealed = vault.slot.value_or(Bytes{});
  auto& security = OBSecurity::shared();

  if (oldEncapSeed) {
    auto newSeed = security.getEncapSeed(userId, options.workspaceId, password, vault.name, salt);
    if (!newSeed) {
      OB_LOG_ERROR(logCategory(),
                   "❌ [createSlotDataStore] Failed to derive new vault seed for DEK re-encryption, vault=" + vault.name);
      throw VaultError(VaultError::Code::invalidEncapSeed);
    }
    try {
      reEncryptDEKWithNewEncapSeed(vault.name, name, sealed, dbKey, *oldEncapSeed, *newSeed);
      OB_LOG_INFO(logCategory(), "✅ [createSlotDataStore] DEK re-encrypted with new password");
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory(), std::string("❌ [createSlotDataStore] Failed to re-encrypt DEK: ") + e.what());
      throw;
    }
  }

  std::optional<KeySlotConfig> row;
  try {
    row = KeyOmbrixDatabaseService::open(vault.name)->getSlotConfigBySlot(base64Encode(sealed));
  } catch (const std::exception&) {
    row.reset();
  }
  std::optional<SecureBytes> seed;
  if (row && decodeWrap(*row)) {
    auto resolved = security.resolveEncapSeed(userId, options.workspaceId, password, vault.name, salt,
                                               [&](ByteView candidate) { return rootKeyOpens(*row, candidate); });
    if (!resolved) {
      OB_LOG_ERROR(logCategory(),
                   "❌ [createSlotDataStore] Failed to resolve vault seed for key material, vault=" + vault.name);
      throw VaultError(VaultError::Code::invalidEncapSeed);
    }
    seed = std::move(resolved->seed);
  } else {
    seed = security.getEncapSeed(userId, options.workspaceId, password, vault.name, salt);
    if (!seed) {
      OB_LOG_ERROR(logCategory(),
                   "❌ [createSlotDataStore] Failed to derive vault seed for key material, vault=" + vault.name);
      throw VaultError(VaultError::Code::invalidEncapSeed);
    }
  }
  insertKeyMaterial(*dbs.infoRepository, name, *seed, salt);
}

void OBVaultSlot::createOldSlotDataStore(const std::string&, const CreatedVault& vault, ByteView encapSeedData) {
  const std::string name = slotName(vault);
  const SecureBytes dbKey = vault.slotData ? vault.slotData->slotDBKey : SecureBytes{};
  auto dir = slotDirectory(vault.name, name);
  std::filesystem::create_directories(dir);
  OB_LOG_INFO(logCategory(), "Directory created at: " + dir.parent_path().string());
  auto dbs = SlotDatabaseProvider::openBoth_v2(dir.string(), dbKey, true);
  insertKeyMaterial(*dbs.infoRepository, name, encapSeedData, vault.salt.value_or(Bytes{}));
}

void OBVaultSlot::createSharedSlotDataStore(const std::filesystem::path& slotURL, const SecureBytes& dbKey) {
  std::filesystem::create_directories(slotURL);
  std::filesystem::create_directories(slotURL / "Data");
  auto repo = LiveSQLCipherRepository::open((slotURL / "slot-share.db").string(), dbKey);
  repo->ensureTableExists<SlotConfig>();
  repo->ensureTableExists<SlotKeyMaterial>();
  repo->close();
}

std::optional<SlotConfig> OBVaultSlot::getSlotConfig(const std::string& vaultName, const std::string& slotName,
                                                     const SecureBytes& dbKey) {
  auto repo = openSlotInfoRepository(vaultName, slotName, dbKey);
  auto rows = repo->getAllWithWhere<SlotConfig>("name = ?", Bindings{slotName});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

SlotConfig OBVaultSlot::createSlotConfig(const std::string& vaultName, const SlotConfig& c, const SecureBytes& dbKey) {
  return openSlotInfoRepository(vaultName, c.name, dbKey)->create(c);
}

SlotConfig OBVaultSlot::updateSlotConfig(const std::string& vaultName, const SlotConfig& c, const SecureBytes& dbKey) {
  openSlotInfoRepository(vaultName, c.name, dbKey)->update(c);
  return c;
}

SlotConfig OBVaultSlot::getSharedSlotConfig(const std::filesystem::path&, const SecureBytes&) const {
  return newSlotConfig("-", "-");
}

void OBVaultSlot::reEncryptDEKWithNewEncapSeed(const std::string& vaultName, const std::string& slotName,
                                               ByteView slotEncrypted, const SecureBytes& dbKey, ByteView oldEncapSeed,
                                               ByteView newEncapSeed) {
  auto info = openSlotInfoRepository(vaultName, slotName, dbKey);
  auto configs = info->getAllWithWhere<SlotConfig>("name = ?", Bindings{slotName});
  if (configs.empty()) {
    OB_LOG_WARNING(logCategory(), "⚠️ [reEncryptDEK] No existing SlotConfig found, skipping DEK re-encryption");
    return;
  }
  auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
  auto row = keyDb->getSlotConfigBySlot(base64Encode(slotEncrypted));
  if (!row || !decodeWrap(*row)) {
    OB_LOG_WARNING(logCategory(), "⚠️ [reEncryptDEK] Invalid ciphertext or encryptedDEK in SlotConfig");
    return;
  }
  // A password change already stored the key for the new seed together with the slot.
  if (!rootKeyOpens(*row, oldEncapSeed) && rootKeyOpens(*row, newEncapSeed)) {
    OB_LOG_INFO(logCategory(), "✅ [reEncryptDEK] DEK already encrypted with new encapSeed");
    return;
  }
  auto updated = rewrapRootKey(*row, oldEncapSeed, newEncapSeed);
  OB_LOG_INFO(logCategory(), "✅ [reEncryptDEK] DEK decrypted successfully");
  OB_LOG_INFO(logCategory(), "✅ [reEncryptDEK] DEK re-encrypted with new encapSeed");
  keyDb->updateSlotConfig(updated);
  OB_LOG_INFO(logCategory(), "✅ [reEncryptDEK] SlotConfig updated with new DEK encryption");
}

std::optional<KeySlotConfig> OBVaultSlot::prepareReEncryptedKeySlotConfig(const std::string& vaultName,
                                                                          ByteView slotEncrypted, ByteView oldEncapSeed,
                                                                          ByteView newEncapSeed) {
  auto keyDb = KeyOmbrixDatabaseService::open(vaultName);
  auto row = keyDb->getSlotConfigBySlot(base64Encode(slotEncrypted));
  if (!row || !decodeWrap(*row)) {
    OB_LOG_WARNING(logCategory(), "⚠️ [prepareReEncryptedKeySlotConfig] Invalid ciphertext or encryptedDEK in SlotConfig");
    return std::nullopt;
  }
  if (!rootKeyOpens(*row, oldEncapSeed) && rootKeyOpens(*row, newEncapSeed)) return row;
  auto updated = rewrapRootKey(*row, oldEncapSeed, newEncapSeed);
  OB_LOG_INFO(logCategory(), "✅ [prepareReEncryptedKeySlotConfig] DEK decrypted successfully");
  OB_LOG_INFO(logCategory(), "✅ [prepareReEncryptedKeySlotConfig] DEK re-encrypted with new encapSeed");
  return updated;
}

}  // namespace ob::vault
