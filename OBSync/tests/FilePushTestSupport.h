#pragma once
// Doubles and fixtures for the engine's file push: a vault context that answers only what the
// push asks of it, chunk files sealed as the file-system side writes them and
// an engine whose file push can be called directly.

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/tests/TestSupport.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/API/ServerHashVerification.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "OBNetwork/testing/FixedTokenAuth.h"
#include "Platform/Logging/UnifiedLog.h"
#include "crypto/DEK/DEKManager.h"

namespace ob::testing {

/// A vault context with fixed identifiers; "OUT_OF_QUOTA" bodies are quota refusals.
class PushVaultContext final : public VaultContextProtocol {
 public:
  explicit PushVaultContext(std::string vaultId, sync::VaultType type = sync::VaultType::myVault)
      : vaultId_(std::move(vaultId)), type_(type) {}
  sync::VaultType vaultType() const override { return type_; }
  const std::string& vaultId() const override { return vaultId_; }
  const std::string& userId() const override { return userId_; }
  const std::string& vaultName() const override { return name_; }
  const std::string& slotName() const override { return name_; }
  std::optional<network::VaultSignature> generateSignature(std::stop_token) override { return signature(vaultId_); }
  std::optional<DecryptedMetadata> decryptMetadata(const std::string&, const ManifestChangeRecord&,
                                                   SQLCipherRepositoryProtocol*, SQLCipherRepositoryProtocol*,
                                                   std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> encryptMetadata(const FileMetadata&, const FileManifest&, std::stop_token) override {
    return "bWV0YQ==";
  }
  bool handleOutOfQuotaError(const std::optional<Bytes>& body) override {
    const bool quota = body && sync::errorCodeOf(network::OBErrorDetail(network::OBNetworkError::unknown(""), 402, *body)) ==
                                   std::optional<std::string>("OUT_OF_QUOTA");
    if (quota) ++quotaRefusals;
    return quota;
  }
  void clearOutOfQuotaStatus() override {}
  std::optional<std::string> receiverKeyVersion() const override { return std::nullopt; }
  std::vector<ManifestChangeRecord> fetchRemoteChangesBatch(Timestamp, std::int64_t, ManifestChangeBatchSource&,
                                                            const std::optional<network::RequestOptions>&,
                                                            std::stop_token) override {
    return {};
  }

  static network::VaultSignature signature(const std::string& vaultId) {
    return {vaultId, "{\"vault_id\":\"" + vaultId + "\"}", "c2lnbmF0dXJl", "vk1", std::string()};
  }

  int quotaRefusals = 0;

 private:
  std::string vaultId_;
  sync::VaultType type_;
  std::string userId_ = "user-1";
  std::string name_ = "slot";
};

/// A signing object as the push's signer makes one (checksum: the row's Merkle root).
inline network::UserSigningObject testUserSigning(const FileManifest& row) {
  return {"{\"file_id\":\"" + row.id + "\",\"checksum\":\"" + row.merkleRoot.value_or("") + "\"}", "dXNlcg==", "uk1"};
}

/// A file's content cut into chunks of `chunkSize`, sealed under one DEK with each chunk's
/// name as additional data, written as "<name>.enc" into `dataDirectory`; its chunk rows and
/// the Merkle root over their BLAKE3 leaf hashes.
struct SealedFile {
  std::string id;
  std::vector<ChunkMetadata> chunks;
  std::vector<Bytes> sealed;
  std::string merkleRoot;

  static SealedFile write(const std::filesystem::path& dataDirectory, const std::string& id, const Bytes& content,
                          std::size_t chunkSize = 64 * 1024) {
    SealedFile f;
    f.id = id;
    const SecureBytes dek = DEKManager::shared().generateDEK();
    std::vector<std::string> leaves;
    for (std::size_t offset = 0, index = 0; offset < content.size(); offset += chunkSize, ++index) {
      const std::size_t n = std::min(chunkSize, content.size() - offset);
      ChunkMetadata c;
      c.chunkName = chunkName(id, static_cast<std::int64_t>(index));
      c.id = c.chunkName;
      c.manifestId = id;
      c.index = static_cast<std::int64_t>(index);
      Bytes sealed = ChunkAEAD::encrypt(ByteView(content.data() + offset, n), dek, c.chunkName);
      c.size = static_cast<std::int64_t>(sealed.size());
      c.chunkHash = MerkleTree::hashChunk(sealed, c.index);
      c.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
      std::ofstream(dataDirectory / (c.chunkName + ".enc"), std::ios::binary)
          .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
      leaves.push_back(*c.chunkHash);
      f.chunks.push_back(c);
      f.sealed.push_back(std::move(sealed));
    }
    if (!leaves.empty()) f.merkleRoot = MerkleTree::computeRootFromHexStrings(leaves);
    return f;
  }

  /// The pending file row and its chunk rows, stored.
  FileManifest store(LiveSQLCipherRepository& repo, std::int64_t originalSize) const {
    FileManifest m;
    m.id = id;
    m.parentId = "ROOT";
    m.path = id;
    m.type = FileType::file;
    m.status = FileStatus::active;
    m.fileName = id + ".bin";
    m.currentVersion = "v0";
    m.createdTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    m.originalSize = originalSize;
    if (!merkleRoot.empty()) m.merkleRoot = merkleRoot;
    auto row = FileManifest::full(m);
    repo.create(row);
    for (const auto& c : chunks) repo.create(c);
    return row;
  }
};

inline Bytes patternBytes(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return b;
}

/// The job admission would hand over for a stored row: its chunk rows in index order, a new
/// version id, the vault's signature, encrypted metadata and the root parent.
inline sync::SyncEngine::FilePushJob jobFor(LiveSQLCipherRepository& repo, const std::string& id,
                                            std::shared_ptr<VaultContextProtocol> context) {
  sync::SyncEngine::FilePushJob job;
  job.row = *repo.get<FileManifest>(id);
  job.chunks = repo.getAllWithWhere<ChunkMetadata>("manifest_id = ? ORDER BY chunk_index", Bindings{id});
  job.row.localChunks = job.chunks;
  job.versionId = sync::randomUUIDString();
  job.signature = PushVaultContext::signature(context->vaultId());
  job.metadataEncrypted = "bWV0YQ==";
  job.parentId = "ROOT";
  job.vaultContext = std::move(context);
  return job;
}

}  // namespace ob::testing
