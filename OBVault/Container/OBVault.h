#pragma once
// The vault container: the one object that lays out own vaults on disk (workspace folder /
// SHA-256 of the vault name / "key-ombrix.db" and one directory per opened slot), creates a
// vault with its first password slot, adds a slot for a further password, opens a slot,
// changes and resets passwords, lays out and opens vaults shared with the user, and lists
// vaults for transfer.
//
// Thread-safety: the container's fields are guarded by one lock, never held while calling
// out. Create, append, change and reset take a per-vault-name lock for their whole run, so
// two of them never interleave on one vault in this process; the key database's IMMEDIATE
// transactions keep other processes out.
//
// Crash safety. Creation writes the slot directory and its SlotConfig first, then the
// KeySlotConfig row in one transaction (the commit), then the user-database record, the
// "vaultCreated" notice and `completed`. A key database without a row is no vault. A change
// or reset writes, per row, the re-sealed slot and (given the previous seed) the root key
// re-wrapped for the new seed in one update, all rows in one transaction. A kill at any
// step leaves every vault opening, root key included, with the old or the new password.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBVault/Model/VaultModels.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::vault {

using CreatedVaultHandler = std::function<void(const CreatedVault&)>;

/// One vault of a device transfer: its name, and its vault seed when one can be read.
struct VaultTransferEntry {
  std::string vaultName;
  std::optional<SecureBytes> vaultSeed;
};

class OBVault {
 public:
  static constexpr const char* vaultCreatedNotification = "vaultCreated";

  /// The shared container, made on first use (with the workspace folder of the user then
  /// signed in). Hold the returned pointer only for the duration of a call.
  static std::shared_ptr<OBVault> shared();
  /// Drops the shared container (logout, start-up clean-up).
  static void reset();
  static const CustomLogCategory& logCategory();

  // MARK: Core (layout and state)

  std::filesystem::path baseVaultDirectory() const;
  std::filesystem::path getVaultDirectory(const std::string& vaultName) const;
  std::filesystem::path getDataDirectory(int slot) const;
  std::filesystem::path createEncryptedFolder(const std::string& name, int slot);
  std::shared_ptr<SQLCipherRepositoryProtocol> getDatabaseRepository(int slot) const;
  std::optional<VaultConfiguration> getCurrentConfiguration() const;
  std::vector<VaultSlotInfo> getSlotInformation() const;
  std::string genHashedSlotEncryptedData(ByteView slotEncryptedData) const;
  void closeVault();
  bool updateVaultExiste() const;
  StatusPasswordSlotData statusUpdatePass() const;

  // MARK: Slots (loading and appending)

  std::vector<SlotData> parseSlotData(ByteView bytes, const std::string& slotName,
                                      const std::optional<std::string>& remoteSlotKey) const;
  std::optional<std::pair<SlotData, Bytes>> parseAndLoadSlots(const std::vector<KeySlotConfig>& slotConfigs,
                                                              ByteView slotKey, const std::string& vaultName,
                                                              ByteView saltVault, const RequestOptions& options);
  std::pair<SlotData, Bytes> appendNewSlotData(const std::string& vaultName, const std::string& password,
                                               ByteView slotKey, ByteView saltVault, const std::string& slotID,
                                               const RequestOptions& options, std::optional<VaultConfigType> vaultType,
                                               std::optional<int> saveVaultRecoveryKey,
                                               const std::optional<std::string>& vaultRecoveryKeyEncrypted,
                                               const std::function<void(bool)>& completion = {});

  // MARK: Creation

  /// True only when the vault folder holds a key database with at least one row.
  bool vaultNameExists(const std::string& vaultName) const;
  void initializeVault(const VaultConfiguration& config, const std::string& password, const RequestOptions& options,
                       std::optional<VaultConfigType> vaultType, std::optional<int> saveVaultRecoveryKey,
                       const std::optional<std::string>& vaultRecoveryKeyEncrypted, const CreatedVaultHandler& completed);
  std::optional<SlotData> loadOrCreateVaultSlot(const std::string& password, const std::string& vaultId,
                                                const std::string& slotID, const std::string& vaultName,
                                                const RequestOptions& options,
                                                std::optional<VaultConfigType> vaultType = std::nullopt,
                                                std::optional<int> saveVaultRecoveryKey = std::nullopt,
                                                const std::optional<std::string>& vaultRecoveryKeyEncrypted = std::nullopt,
                                                const CreatedVaultHandler& completed = {});
  PreparedSlotData prepareSlotData(const std::string& vaultName, ByteView vaultSalt, const std::string& slotId,
                                   const std::string& password);
  void initializeVaultWithPreparedSlotData(const VaultConfiguration& config, const PreparedSlotData& prepared,
                                           const RequestOptions& options, const CreatedVaultHandler& completed);

  // MARK: Open

  void getVault(const std::string& password, const std::string& vaultName, const RequestOptions& options,
                const CreatedVaultHandler& completed);
  std::optional<Bytes> existingVaultSalt(const std::string& vaultName) const;
  Bytes generateNewVaultSalt() const;
  std::optional<Bytes> getVaultSalt(const std::string& password, const std::string& vaultName) const;

  // MARK: Password change and reset

  void changePassword(const std::string& oldPassword, const std::string& newPassword, const std::string& vaultName,
                      const std::string& vaultId, const std::function<void(const ChangePasswordsResult&)>& completion);
  /// With `previousEncapSeed` each rewritten row's root key is re-wrapped for the new
  /// password's seed in the same update.
  void resetPassword(ByteView slotKey, const std::string& newPassword, const std::string& vaultName,
                     const std::function<void(bool, const CreatedVault&, bool)>& completion,
                     const std::optional<SecureBytes>& previousEncapSeed = std::nullopt);

  // MARK: Listing and transfer

  std::vector<std::string> getAllVaultNames(bool includeDisabled);
  std::vector<VaultTransferEntry> getAllVaulsToTransfer();
  static std::int64_t calculateDirectorySize(const std::filesystem::path& url);

  // MARK: Shared vaults

  std::filesystem::path initializeSharedVaultStructure(const std::string& ownerId, const std::string& groupKeyVersion,
                                                       const std::string& remoteSlotKey, const std::string& userId,
                                                       const std::string& workspaceId);
  void createSharedVaultFile(const std::filesystem::path& url, const std::string& remoteSlotKey,
                             const std::string& ownerId, const std::string& groupKeyVersion);
  /// Opens a vault another user shares from its JSON slots. `ownerKeyPinned` in the result
  /// handler tells whether the owner's signing key was checked against the pin store.
  void getSharedVaultBySlots(const std::vector<SharedSlotInfo>& slots, const std::string& vaultName,
                             const std::string& password, const RequestOptions& options, SignerPinning& signerPins,
                             const CreatedVaultHandler& completed, bool* ownerKeyPinned = nullptr);

  // MARK: Demonstration

  /// Creates or loads "MyVault123", lists its slots, makes three encrypted folders and
  /// reports its slot repositories, all through the log; never throws.
  void demonstrateVaultUsage(const std::string& password);

 private:
  OBVault();
  struct SlotKeyResolution {
    SecureBytes key;
    bool usedLegacyFormula = false;
  };
  std::optional<SlotKeyResolution> resolveSlotKeyFor(const std::vector<KeySlotConfig>& rows, const std::string& userId,
                                                     const std::string& workspaceId, const std::string& password,
                                                     const std::string& vaultName, ByteView salt) const;
  struct NewSlot {
    SlotData slotData;
    Bytes sealed;
    KeySlotConfig row;
  };
  NewSlot buildNewSlot(const std::string& vaultName, const std::string& password, ByteView slotKey, ByteView salt,
                       const std::string& slotID, const std::string& userId, const std::string& workspaceId,
                       std::optional<VaultConfigType> vaultType, std::optional<int> saveVaultRecoveryKey,
                       const std::optional<std::string>& vaultRecoveryKeyEncrypted, bool applyRecoveryRule);
  /// Writes the slot's SlotConfig, then commits the row; on a failure before the commit
  /// removes what it created and rethrows.
  void commitNewSlot(const std::string& vaultName, const NewSlot& slot, bool vaultFolderCreated);
  void setConfiguration(std::optional<VaultConfiguration> c);
  void setUpdateVaultExiste(bool v);
  void setStatus(StatusPasswordSlotData s);

  mutable std::mutex lock_;
  std::optional<VaultConfiguration> configuration_;
  std::map<int, std::shared_ptr<SQLCipherRepositoryProtocol>> databaseRepositories_;
  std::filesystem::path baseVaultDirectory_;
  bool updateVaultExiste_ = false;
  StatusPasswordSlotData statusUpdatePass_ = StatusPasswordSlotData::empty;
};

/// The lock of one vault name, held by create, append, change and reset.
std::unique_lock<std::recursive_mutex> lockVaultName(const std::string& vaultName);

}  // namespace ob::vault
