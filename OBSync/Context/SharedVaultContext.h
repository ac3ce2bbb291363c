#pragma once
// The vault context of a vault another user shared with the signed-in user.
//
// Its only key is the shared vault's root DEK (32 bytes, in `SecureBytes`): an item's DEK
// travels AES-256-GCM-wrapped under it, or, for items written by older clients, under the
// parent folder's DEK. Requests are signed with the user's own signing object. The server
// sees no folder structure (parent "-"). Quota notices are "sharedVaultQuotaStatusChanged",
// posted on the `MainQueue`.
//
// Thread safety: the signature pair is under its own mutex, never held across I/O; the rest
// is immutable. Ages and the rotation wait run on the injected `Clock`. No DEK or plaintext
// metadata reaches a log line or an error text.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBSync/Context/ChangeBatchFetch.h"
#include "OBSync/Context/VaultContextProtocol.h"

namespace ob {

class MainQueue;
class NotificationCenter;

struct SharedVaultContextEnvironment {
  /// The user's signing object (throws when it cannot be made).
  using UserSigningProvider = std::function<network::UserSigningObject(const std::string& userId)>;
  Clock* clock = nullptr;                       // SystemClock::shared()
  MainQueue* mainQueue = nullptr;               // MainQueue::shared()
  NotificationCenter* notifications = nullptr;  // NotificationCenter::defaultCenter()
  UserSigningProvider userSigning;              // SigningObjectFactory::createUserSigningObject
};

class SharedVaultContext : public VaultContextProtocol {
 public:
  SharedVaultContext(std::string vaultId, std::string userId, std::string vaultName, std::string slotName,
                     SecureBytes rootDek, std::string groupKeyVersion,
                     std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository,
                     SharedVaultContextEnvironment environment = SharedVaultContextEnvironment());

  sync::VaultType vaultType() const override { return sync::VaultType::sharedVault; }
  const std::string& vaultId() const override { return vaultId_; }
  const std::string& userId() const override { return userId_; }
  const std::string& vaultName() const override { return vaultName_; }
  const std::string& slotName() const override { return slotName_; }
  std::optional<std::string> receiverKeyVersion() const override { return groupKeyVersion_; }

  std::optional<network::VaultSignature> generateSignature(std::stop_token stop = {}) override;
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp lastSyncTime, std::int64_t limit,
                                                            ManifestChangeBatchSource& client,
                                                            const std::optional<network::RequestOptions>& options,
                                                            std::stop_token stop = {}) override;
  std::string resolveParentId(const FileManifest&) override { return "-"; }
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

 private:
  void postQuotaStatus(bool outOfQuota);

  const std::string vaultId_, userId_, vaultName_, slotName_;
  const SecureBytes rootDek_;
  const std::string groupKeyVersion_;
  const std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository_;
  Clock& clock_;
  MainQueue& mainQueue_;
  NotificationCenter& notifications_;
  SharedVaultContextEnvironment::UserSigningProvider userSigning_;
  SignatureCache signatures_;
};

}  // namespace ob
