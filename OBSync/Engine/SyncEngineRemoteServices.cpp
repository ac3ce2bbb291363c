// The engine's own answers to what applying remote changes asks, and the entry of the change
// loop. Configuration comes from one `cycleConfiguration()` copy per page.
#include <type_traits>

#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBSync/Context/VaultContextProtocol.h"
#include "OBSync/Engine/RemoteChangeApplication.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBSync/Staging/ChunkStagingArea.h"

namespace ob::sync {

namespace {
// The deferred update queue lives with the pull cycle; these reach it when it is part of the
// build and say so in the log otherwise, so a missing queue is never silent.
template <class Engine>
auto queueUpdate(Engine& engine, const FileManifest& record, int) -> decltype(engine.queuePendingManifestUpdate(record)) {
  return engine.queuePendingManifestUpdate(record);
}
template <class Engine>
void queueUpdate(Engine&, const FileManifest& record, long) {
  detail::syncLog("❌ [SyncEngine] Deferred update queue unavailable: update of " + record.id + " not queued",
                  "updateLocalMetadata(reason:_:_:options:)");
}
template <class Engine>
auto clearUpdate(Engine& engine, const std::string& fileId, int) -> decltype(engine.clearPendingManifestUpdate(fileId)) {
  return engine.clearPendingManifestUpdate(fileId);
}
template <class Engine>
void clearUpdate(Engine&, const std::string&, long) {}
}  // namespace

class SyncEngine::EngineRemoteChangeServices final : public RemoteChangeServices {
 public:
  EngineRemoteChangeServices(SyncEngine& engine, SyncCycleConfiguration config, std::stop_token stop)
      : engine_(engine), config_(std::move(config)), stop_(std::move(stop)) {}

  SQLCipherRepositoryProtocol* dataRepository() override { return config_.dataRepository.get(); }
  bool hasInfoRepository() override { return config_.infoRepository != nullptr; }
  std::optional<VaultType> contextVaultType() override {
    if (!config_.vaultContext) return std::nullopt;
    return config_.vaultContext->vaultType();
  }
  std::optional<std::string> contextVaultId() override {
    if (!config_.vaultContext) return std::nullopt;
    return config_.vaultContext->vaultId();
  }
  std::optional<std::string> contextReceiverKeyVersion() override {
    if (!config_.vaultContext) return std::nullopt;
    return config_.vaultContext->receiverKeyVersion();
  }
  void onMetadataUpdated(const std::string& fileId, const std::optional<std::string>& parentId,
                         const std::string& newFileName) override {
    if (config_.vaultContext) config_.vaultContext->onMetadataUpdated(fileId, parentId, newFileName);
  }
  std::optional<std::string> engineVaultId() override { return config_.vaultId; }
  ManifestAPIProtocol* manifestAPIClient() override { return config_.manifestAPIClient.get(); }
  std::filesystem::path vaultDataDirectory() override {
    return config_.vaultDataDirectory ? *config_.vaultDataDirectory : engine_.getVaultDataDirectory();
  }
  Timestamp now() override { return engine_.clock_.wallNow(); }

  bool shouldSkip(const ManifestRecordDTO& change) override { return engine_.shouldSkipPulledChange(change); }
  void setProcessingChange(const ManifestRecordDTO& change) override { engine_.setProcessingChange(change); }

  std::optional<network::VaultSignature> currentSignature() override { return engine_.currentSignature(); }
  bool signatureIsFresh() override { return engine_.isSignatureFresh(); }
  void storeSignature(std::optional<network::VaultSignature> signature) override {
    engine_.storeSignature(std::move(signature));
  }
  std::optional<network::VaultSignature> generateSignature() override {
    return engine_.generateSignature(config_, stop_);
  }

  ManifestChangeVerdict evaluateRemoteChange(const std::optional<network::UserSigningObject>& userSigning,
                                             const std::string& fileId, const std::optional<std::string>& status,
                                             bool isDirectory, const std::optional<std::string>& serverMerkleRoot,
                                             const ManifestRecordDTO& change) override {
    return engine_.evaluateRemoteChange(config_, userSigning, fileId, status, isDirectory, serverMerkleRoot, change,
                                        stop_);
  }
  void commitAcceptedChange(const AcceptedManifestChange& accepted, const std::string& fileId,
                            bool isDeletion) override {
    engine_.commitAcceptedChange(config_, accepted, fileId, isDeletion);
  }
  std::optional<DecryptedMetadata> decryptMetadataMemoized(const std::string& metadataEncrypted,
                                                           const ManifestRecordDTO& change) override {
    return engine_.decryptMetadataMemoized(config_, metadataEncrypted, change, stop_);
  }
  bool deferredDekProofContains(const ManifestRecordDTO& change) override {
    return SyncEngine::batchContainsManifest(engine_.deferredDekProofChanges(), change);
  }

  std::optional<Timestamp> parseServerDate(const std::optional<std::string>& text) override {
    return SyncEngine::parseServerDate(text);
  }
  std::optional<std::string> encodeUserSigning(const std::optional<network::UserSigningObject>& signing) override {
    return SyncEngine::encodeUserSigning(signing);
  }

  std::vector<ChunkRecordDTO> getChunksForManifest(const std::string& reason, const FileManifest& row,
                                                   const std::string& vaultId,
                                                   const network::VaultSignature& signature,
                                                   const network::RequestOptions& options) override {
    return engine_.getChunksForManifest(reason, row, vaultId, signature, options, stop_);
  }
  bool downloadEncryptedChunk(SQLCipherRepositoryProtocol&, const std::vector<std::string>& urls,
                              const std::string& prefixName, const std::string& manifestId,
                              const ExpectedContent& expected,
                              const std::function<void(SQLCipherRepositoryProtocol&)>& writeRow) override {
    return engine_.downloadEncryptedChunk(config_.dataRepository, urls, prefixName, manifestId, expected, writeRow,
                                          stop_);
  }
  bool isSafeChunkFileName(const std::string& name) override { return ChunkStagingArea::isSafeChunkFileName(name); }
  void clearStagingArea(const std::string& manifestId) override {
    ChunkStagingArea(vaultDataDirectory(), manifestId).clear();
  }

  void queuePendingManifestUpdate(const FileManifest& record) override { queueUpdate(engine_, record, 0); }
  void clearPendingManifestUpdate(const std::string& fileId) override { clearUpdate(engine_, fileId, 0); }
  void scheduleVaultSizeUpdate() override { engine_.scheduleVaultSizeUpdate(); }
  void checkpoint(std::string_view point) override { engine_.pullCheckpoint(point); }
  void signalFileProviderMetadataChanges(bool completed) override {
    engine_.signalFileProviderMetadataChanges(completed);
  }

 private:
  SyncEngine& engine_;
  SyncCycleConfiguration config_;
  std::stop_token stop_;
};

void SyncEngine::updateLocalMetadata(const std::string& reason, const std::vector<ManifestRecordDTO>& changes,
                                     bool& changed, const RequestOptions& options, std::stop_token stop) {
  std::shared_ptr<RemoteChangeServices> scripted;
  {
    auto state = lockEngineState();
    scripted = remoteChangeServices_;
  }
  if (scripted) {
    RemoteChangeApplication(*scripted, reason, options, changed, stop).run(changes);
    return;
  }
  EngineRemoteChangeServices own(*this, cycleConfiguration(), stop);
  RemoteChangeApplication(own, reason, options, changed, stop).run(changes);
}

}  // namespace ob::sync
