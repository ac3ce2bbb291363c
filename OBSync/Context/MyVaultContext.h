#pragma once
// The vault context of the user's own vaults, drive and notes.
//
// All key material comes from the vault's encapsulation seed (64 bytes, held in
// `SecureBytes`): the ML-KEM-768 key pair and the current key version (lower-case hex SHA-256
// of the public key's base64 text). Older versions' private keys and the slot's Ed25519
// signing keys come from the "slot_key_material" rows of the slot's info database; the root
// DEK from the vault key database beside the slot folder. A password vault (`isOwnVault`)
// shows the server no folder structure (parent "-") and reads an item only when its root-DEK
// wrap and its vault wrap carry the same DEK.
//
// Thread safety: the signature pair and the root-DEK cache are each under a mutex never held
// across I/O; everything else is immutable. Ages (480 s) and the rotation wait (1 s) run on
// the injected `Clock`. Quota flags live in the standard user defaults; notices are posted
// through the `NotificationCenter` on the `MainQueue`. No key, seed or plaintext metadata
// reaches a log line or an error text.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBSync/Context/ChangeBatchFetch.h"
#include "OBSync/Context/VaultContextProtocol.h"

namespace ob {

class MainQueue;
class NotificationCenter;
namespace platform {
class UserDefaults;
}

/// The id of the current workspace (the session service's).
using WorkspaceIdProvider = std::function<std::string()>;
/// The session service installs the process-wide provider; without one the id is empty.
void installWorkspaceIdProvider(WorkspaceIdProvider provider);
std::string currentWorkspaceId();

/// What a context takes from its surroundings; every member has a default.
struct MyVaultContextEnvironment {
  /// The root-DEK wraps of the vault key database next to `slotDirectory`, for `userId`.
  using RootDekContainerReader =
      std::function<std::vector<KeySlotConfig>(const std::filesystem::path& slotDirectory, const std::string& userId)>;
  Clock* clock = nullptr;                            // SystemClock::shared() when null
  MainQueue* mainQueue = nullptr;                    // MainQueue::shared()
  NotificationCenter* notifications = nullptr;       // NotificationCenter::defaultCenter()
  std::shared_ptr<platform::UserDefaults> defaults;  // the standard store
  WorkspaceIdProvider workspaceId;                   // currentWorkspaceId()
  RootDekContainerReader rootDekContainers;          // the vault key database service
};

class MyVaultContext : public VaultContextProtocol {
 public:
  static constexpr double rootDekMaxAge = 480;
  static constexpr double signatureMaxAge = 480;
  static constexpr int rotationAttempts = 30;

  using RootDekContainerReader = MyVaultContextEnvironment::RootDekContainerReader;
  using Environment = MyVaultContextEnvironment;

  MyVaultContext(std::string vaultId, std::string userId, std::string vaultName, std::string slotName,
                 SecureBytes encapSeed, std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository,
                 bool isOwnVault, MyVaultContextEnvironment environment = MyVaultContextEnvironment());

  sync::VaultType vaultType() const override { return sync::VaultType::myVault; }
  const std::string& vaultId() const override { return vaultId_; }
  const std::string& userId() const override { return userId_; }
  const std::string& vaultName() const override { return vaultName_; }
  const std::string& slotName() const override { return slotName_; }
  bool isOwnVault() const { return isOwnVault_; }
  std::optional<std::string> receiverKeyVersion() const override { return std::nullopt; }

  std::optional<network::VaultSignature> generateSignature(std::stop_token stop = {}) override;
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp lastSyncTime, std::int64_t limit,
                                                            ManifestChangeBatchSource& client,
                                                            const std::optional<network::RequestOptions>& options,
                                                            std::stop_token stop = {}) override;
  std::string resolveParentId(const FileManifest& row) override;
  bool handleOutOfQuotaError(const std::optional<Bytes>& responseData) override;
  void clearOutOfQuotaStatus() override;

  std::optional<DecryptedMetadata> decryptMetadata(const std::string& metadataEncrypted,
                                                   const ManifestChangeRecord& change,
                                                   SQLCipherRepositoryProtocol* dataRepository,
                                                   SQLCipherRepositoryProtocol* infoRepository,
                                                   std::stop_token stop = {}) override;
  std::optional<std::string> encryptMetadata(const FileMetadata& metadata, const FileManifest& syncItem,
                                             std::stop_token stop = {}) override;
  LegacyDekProof proveChangeDek(const ManifestChangeRecord& change, const std::optional<DecryptedMetadata>& decrypted,
                                SQLCipherRepositoryProtocol* dataRepository,
                                SQLCipherRepositoryProtocol* infoRepository, std::stop_token stop = {}) override;

  // MARK: Key material (shared with the metadata flows; public for tests)

  /// The current key version; throws the crypto library's error for a seed that is not 64 bytes.
  std::string currentKeyVersion() const;
  std::vector<SlotKeyMaterial> loadSlotKeyMaterial(const std::optional<std::string>& keyVersion);
  /// The item DEK from its vault wrap: nothing (logged) for an empty seed or fields that are
  /// not base64; throws when derivation, the key read, decapsulation or decryption fails.
  std::optional<SecureBytes> decapsulatedDEK(const std::optional<std::string>& vaultPublicKeyVersion,
                                             const std::optional<std::string>& encapCipherTextByVault,
                                             const std::optional<std::string>& encapDekByVault,
                                             SQLCipherRepositoryProtocol* infoRepository);
  std::optional<SecureBytes> recoverDEKFromKeyHistory(ByteView ciphertext, ByteView encryptedDEK,
                                                      const std::string& fileId);
  std::optional<SecureBytes> resolveRootDek(SQLCipherRepositoryProtocol* infoRepository);

 private:
  struct KeyPair {
    Bytes publicKey;
    SecureBytes privateKey;
    std::string version;
  };
  KeyPair deriveKeyPair() const;

  const std::string vaultId_, userId_, vaultName_, slotName_;
  const SecureBytes encapSeed_;
  const std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository_;
  const bool isOwnVault_;
  Clock& clock_;
  MainQueue& mainQueue_;
  NotificationCenter& notifications_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  WorkspaceIdProvider workspaceId_;
  RootDekContainerReader rootDekContainers_;

  SignatureCache signatures_;

  mutable std::mutex rootDekLock_;
  std::optional<std::pair<SecureBytes, Clock::TimePoint>> cachedRootDek_;
};

}  // namespace ob
