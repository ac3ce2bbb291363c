#pragma once
// Everything a vault's sync engine needs that depends on whose vault it is and which keys it
// holds: signing change requests, reading change batches, encrypting and decrypting item
// metadata, proving a received change's DEK, the parent id of pushed items and the
// out-of-quota answer. The engine never touches key material itself.
//
// Until the sync API client's manifest records land, a received change is read through
// `ManifestChangeRecord` (the fields the contexts use) and batches through
// `ManifestChangeBatchSource`; the client adapts its records to these.
//
// Async requirements are blocking calls that take a `std::stop_token`. Conformers are shared
// by the engine's overlapping pull and push tasks and keep their mutable state safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/API/VaultType.h"
#include "OBSync/Context/LegacyDekProof.h"
#include "OBSync/Metadata/FileMetadata.h"

namespace ob {

class SQLCipherRepositoryProtocol;

/// The fields of a received manifest change that the contexts read.
struct ManifestChangeRecord {
  std::optional<std::string> fileId{};
  std::optional<std::string> parentId{};
  std::optional<std::string> metadataEncrypted{};
  std::optional<std::string> dekEncrypted{};
  std::optional<std::string> vaultPublicKeyVersion{};
  std::optional<std::string> encapCipherTextByVault{};
  std::optional<std::string> encapDekByVault{};
  std::optional<network::UserSigningObject> userSigning{};
  bool operator==(const ManifestChangeRecord&) const = default;
};

/// QUERY "manifest/by-version-change": changes of a vault updated after a time.
struct ManifestByVersionChangeQuery {
  std::string vaultId;
  std::string lastUpdatedTimeGT;
  std::string reason;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  network::VaultSignature signature;
  bool operator==(const ManifestByVersionChangeQuery&) const = default;
};

/// The answer: the items when the service sent them, else the error body when there is one.
struct ManifestChangeBatch {
  std::optional<std::vector<ManifestChangeRecord>> items{};
  std::optional<Bytes> errorResponseData{};
};

/// The manifest client of the vault's kind (its path prefix included). Never throws.
class ManifestChangeBatchSource {
 public:
  virtual ~ManifestChangeBatchSource() = default;
  virtual ManifestChangeBatch manifestsByVersionChange(const ManifestByVersionChangeQuery& query,
                                                       const std::optional<network::RequestOptions>& options) = 0;
};

struct DecryptedMetadata {
  FileMetadata metadata;
  SecureBytes dek;
};

class VaultContextProtocol {
 public:
  virtual ~VaultContextProtocol() = default;

  virtual sync::VaultType vaultType() const = 0;
  virtual const std::string& vaultId() const = 0;
  virtual const std::string& userId() const = 0;
  virtual const std::string& vaultName() const = 0;
  virtual const std::string& slotName() const = 0;

  /// A new signature for the vault's change requests (kept as the current one), or nothing.
  virtual std::optional<network::VaultSignature> generateSignature(std::stop_token stop = {}) = 0;
  /// The change's metadata and the item's DEK; nothing when this context cannot read it.
  virtual std::optional<DecryptedMetadata> decryptMetadata(const std::string& metadataEncrypted,
                                                           const ManifestChangeRecord& change,
                                                           SQLCipherRepositoryProtocol* dataRepository,
                                                           SQLCipherRepositoryProtocol* infoRepository,
                                                           std::stop_token stop = {}) = 0;
  /// Base64 for the pushed manifest's "metadata_encrypted", or nothing without usable keys.
  virtual std::optional<std::string> encryptMetadata(const FileMetadata& metadata, const FileManifest& syncItem,
                                                     std::stop_token stop = {}) = 0;
  /// True exactly for an "OUT_OF_QUOTA" error body; the notice follows on the main queue.
  virtual bool handleOutOfQuotaError(const std::optional<Bytes>& responseData) = 0;
  virtual void clearOutOfQuotaStatus() = 0;
  virtual std::optional<std::string> receiverKeyVersion() const = 0;
  /// At most `limit` changes updated after `lastSyncTime`; empty when none can be had.
  virtual std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(
      Timestamp lastSyncTime, std::int64_t limit, ManifestChangeBatchSource& client,
      const std::optional<network::RequestOptions>& options, std::stop_token stop = {}) = 0;

  /// The row's parent id when present and not empty, else "ROOT".
  virtual std::string resolveParentId(const FileManifest& row) {
    return row.parentId && !row.parentId->empty() ? *row.parentId : std::string("ROOT");
  }
  virtual void onMetadataUpdated(const std::string& /*fileId*/, const std::optional<std::string>& /*parentId*/,
                                 const std::string& /*newFileName*/) {}
  virtual LegacyDekProof proveChangeDek(const ManifestChangeRecord& /*change*/,
                                        const std::optional<DecryptedMetadata>& /*decrypted*/,
                                        SQLCipherRepositoryProtocol* /*dataRepository*/,
                                        SQLCipherRepositoryProtocol* /*infoRepository*/, std::stop_token /*stop*/ = {}) {
    return LegacyDekProof::notProven("not an owner context");
  }
};

}  // namespace ob
