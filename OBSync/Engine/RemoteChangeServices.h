#pragma once
// What applying a page of remote manifest changes needs of the engine around it: its
// configuration, failure memory, request-signature cache, signature gate, memoised metadata
// decryption, chunk listing and download into staging, deferred update queue and notices.
//
// The engine answers with its own members (SyncEngineRemoteServices.cpp); tests script a
// double. Every call blocks on the caller's thread, which is the pull cycle's job on the
// engine's executor; a call that the engine guards with its state lock takes the lock itself.
// Errors pass through unchanged: the application decides what a failure means.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/API/ChunkRecords.h"
#include "OBSync/API/ManifestQueryRecords.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/Context/VaultContextProtocol.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::sync {

class ManifestAPIProtocol;

class RemoteChangeServices {
 public:
  virtual ~RemoteChangeServices() = default;

  // Configuration, read once per page.
  virtual SQLCipherRepositoryProtocol* dataRepository() = 0;
  virtual bool hasInfoRepository() = 0;
  /// The vault context's kind and id; none without a context.
  virtual std::optional<VaultType> contextVaultType() = 0;
  virtual std::optional<std::string> contextVaultId() = 0;
  virtual std::optional<std::string> contextReceiverKeyVersion() = 0;
  /// Tells the vault context of a renamed item (no effect without a context).
  virtual void onMetadataUpdated(const std::string& fileId, const std::optional<std::string>& parentId,
                                 const std::string& newFileName) = 0;
  virtual std::optional<std::string> engineVaultId() = 0;
  virtual ManifestAPIProtocol* manifestAPIClient() = 0;
  virtual std::filesystem::path vaultDataDirectory() = 0;
  /// Wall time on the engine's clock.
  virtual Timestamp now() = 0;

  // Failure memory of the pull cycle.
  virtual bool shouldSkip(const ManifestRecordDTO& change) = 0;
  virtual void setProcessingChange(const ManifestRecordDTO& change) = 0;

  // Request-signature cache.
  virtual std::optional<network::VaultSignature> currentSignature() = 0;
  /// A signature is stored and was obtained less than 480 s ago.
  virtual bool signatureIsFresh() = 0;
  /// Stores a signature (or none) as obtained now.
  virtual void storeSignature(std::optional<network::VaultSignature> signature) = 0;
  /// A new signature, or none; never throws.
  virtual std::optional<network::VaultSignature> generateSignature() = 0;

  // Signature gate and decryption.
  /// Throws SignatureVerificationDeferred for a retry verdict or when there is no gate.
  virtual ManifestChangeVerdict evaluateRemoteChange(const std::optional<network::UserSigningObject>& userSigning,
                                                     const std::string& fileId, const std::optional<std::string>& status,
                                                     bool isDirectory, const std::optional<std::string>& serverMerkleRoot,
                                                     const ManifestRecordDTO& change) = 0;
  /// Never throws.
  virtual void commitAcceptedChange(const AcceptedManifestChange& accepted, const std::string& fileId,
                                    bool isDeletion) = 0;
  /// None without a vault context or when the context reads nothing; its errors pass through.
  virtual std::optional<DecryptedMetadata> decryptMetadataMemoized(const std::string& metadataEncrypted,
                                                                   const ManifestRecordDTO& change) = 0;
  /// Whether a change of the same manifest waits for the legacy DEK-proof pass.
  virtual bool deferredDekProofContains(const ManifestRecordDTO& change) = 0;

  // Server records and dates.
  virtual std::optional<Timestamp> parseServerDate(const std::optional<std::string>& text) = 0;
  virtual std::optional<std::string> encodeUserSigning(const std::optional<network::UserSigningObject>& signing) = 0;

  // Content download.
  virtual std::vector<ChunkRecordDTO> getChunksForManifest(const std::string& reason, const FileManifest& row,
                                                           const std::string& vaultId,
                                                           const network::VaultSignature& signature,
                                                           const network::RequestOptions& options) = 0;
  /// Downloads into the manifest's staging, verifies against `expected` and commits. With
  /// `writeRow`, the commit calls it inside the chunk-row transaction (a throw rolls the whole
  /// commit back and the download throws). True: verified content in place; false: rejected,
  /// nothing local changed; throws when a download or the commit fails.
  virtual bool downloadEncryptedChunk(SQLCipherRepositoryProtocol& repository, const std::vector<std::string>& urls,
                                      const std::string& prefixName, const std::string& manifestId,
                                      const ExpectedContent& expected,
                                      const std::function<void(SQLCipherRepositoryProtocol&)>& writeRow) = 0;
  /// Whether a stored chunk name may become a file name in the vault data directory.
  virtual bool isSafeChunkFileName(const std::string& name) = 0;
  /// Removes the staging directory named after a manifest id; never fails.
  virtual void clearStagingArea(const std::string& manifestId) = 0;

  // Deferred update queue and notices; none of them throws.
  virtual void queuePendingManifestUpdate(const FileManifest& record) = 0;
  virtual void clearPendingManifestUpdate(const std::string& fileId) = 0;
  virtual void scheduleVaultSizeUpdate() = 0;
  virtual void signalFileProviderMetadataChanges(bool completed) = 0;
  /// A named point of the download side (the crash tests end the process there); no-op by default.
  virtual void checkpoint(std::string_view) {}
};

}  // namespace ob::sync
