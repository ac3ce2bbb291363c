#pragma once
// The slot-store service of the vault container: a slot's directory, its two databases
// ("slot-data.db", "slot-info.db") keyed with the slot's database key, its configuration and
// key-material rows, and the re-wrap of the vault's root key for a new encapsulation seed.
//
// Stateless; every call may run on any thread. Databases are serialised by the engine. A
// re-wrap never leaves a row half-written: the row's two root-key fields change in one
// update, or the row is unchanged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBVault/Model/VaultModels.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::vault {

class OBSlotError : public std::exception {
 public:
  enum class Code { slotNotFound };
  explicit OBSlotError(std::string slot) : text_(slot + "'s Config not found)") {}
  Code code() const noexcept { return Code::slotNotFound; }
  std::string errorDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

/// Re-wraps a row's root key from `oldEncapSeed` to `newEncapSeed`: the two wrap fields and
/// the update time change, nothing else. Throws the crypto error (a wrong old seed fails by
/// the AES-GCM tag) and `DatabaseError::invalidData` when the fields are not base64.
KeySlotConfig rewrapRootKey(const KeySlotConfig& row, ByteView oldEncapSeed, ByteView newEncapSeed);
/// Whether the row's root key opens with the seed.
bool rootKeyOpens(const KeySlotConfig& row, ByteView encapSeed);

class OBVaultSlot {
 public:
  static OBVaultSlot& shared();
  static const CustomLogCategory& logCategory();
  static constexpr const char* version = "1.0.0";
  static constexpr const char* moduleName = "OBVaultSlot";

  /// The slot directory: vault folder (current workspace) / slot name.
  static std::filesystem::path slotDirectory(const std::string& vaultName, const std::string& slotName);
  /// Slot name and database key of a created vault ("0" and empty without slot data).
  static std::string slotName(const CreatedVault& vault);

  /// Creates the slot's directory, "Data", both databases and its key-material row. With a
  /// previous seed the root key is re-wrapped for the password's new seed first; a seed that
  /// cannot be derived (`VaultError::invalidEncapSeed`) or a failed re-wrap is thrown.
  void createSlotDataStore(const std::string& password, const CreatedVault& createdVault,
                           const std::optional<SecureBytes>& oldEncapSeed, const RequestOptions& options);
  void createOldSlotDataStore(const std::string& password, const CreatedVault& createdVault, ByteView encapSeedData);
  void createSharedSlotDataStore(const std::filesystem::path& slotURL, const SecureBytes& dbKey);

  std::optional<SlotConfig> getSlotConfig(const std::string& vaultName, const std::string& slotName,
                                          const SecureBytes& dbKey);
  SlotConfig createSlotConfig(const std::string& vaultName, const SlotConfig& slotConfig, const SecureBytes& dbKey);
  SlotConfig updateSlotConfig(const std::string& vaultName, const SlotConfig& slotConfig, const SecureBytes& dbKey);
  SlotConfig getSharedSlotConfig(const std::filesystem::path& slotURL, const SecureBytes& dbKey) const;

  /// The slot's cached "slot-info.db", directory created when missing, tables ensured.
  std::shared_ptr<LiveSQLCipherRepository> openSlotInfoRepository(const std::string& vaultName,
                                                                  const std::string& slotName, const SecureBytes& dbKey);

  /// Re-wraps and stores the key-database row of `slotEncrypted`. A row whose root key
  /// already opens with the new seed is left unchanged (success).
  void reEncryptDEKWithNewEncapSeed(const std::string& vaultName, const std::string& slotName, ByteView slotEncrypted,
                                    const SecureBytes& dbKey, ByteView oldEncapSeed, ByteView newEncapSeed);
  /// The re-wrapped row without storing it; the stored row itself when it already opens
  /// with the new seed; nothing when there is no usable row.
  std::optional<KeySlotConfig> prepareReEncryptedKeySlotConfig(const std::string& vaultName, ByteView slotEncrypted,
                                                               ByteView oldEncapSeed, ByteView newEncapSeed);

 private:
  void insertKeyMaterial(LiveSQLCipherRepository& info, const std::string& slotName, ByteView encapSeed,
                         ByteView vaultSalt);
};

}  // namespace ob::vault
