#pragma once
// One sync engine per unlocked vault slot, vault shared with the user or received drive share.
//
// Threads. Every member below runs on the engine's main queue, and the flags, the sync lock's
// holder, the stop epoch, the task handles and the published state change only there. Two
// repeating timers on the injected clock post the pull tick (every 30 s) and the push tick
// (every 5 s) to the main queue. Each cycle is one job on the injected executor with its own
// stop source; its completion posts back to the main queue and is dropped when the engine was
// stopped since the cycle took its epoch (a stop advances `stopEpoch`, wrapping at 2^64).
// A stopped cycle may still be running beside a new one: cycle bodies must take what they
// share from the engine under their own lock, never the fields of this class.
//
// Jobs and timers hold the engine weakly: create it with `create` and keep the shared pointer;
// an engine that is released mid-cycle ends without a completion. The owner calls
// `stopBackgroundSync()` before letting an engine go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Concurrency/Broadcast.h"
#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBCore/Concurrency/Timer.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBNetwork/Context/OBNetworkContext.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBSync/API/ChunkRecords.h"
#include "OBSync/Engine/SyncEngineDownloadSupport.h"
#include "OBSync/Engine/SyncTypes.h"
#include "OBSync/Staging/ChunkStagingCommitter.h"

namespace ob {
class LiveSQLCipherRepository;
class ParentDecorationManager;
class VaultContextProtocol;
class ManifestSignatureGating;
class OBSharedNotificationManager;
namespace network {
class AuthenticationServiceProtocol;
class OBNetwork;
}  // namespace network
}  // namespace ob

namespace ob::sync {

class ManifestAPIProtocol;

using network::RequestOptions;

/// Where the engine runs: its main queue, its clock and the executor of its cycles.
struct SyncEngineEnvironment {
  MainQueue* mainQueue = nullptr;  // null: MainQueue::shared()
  Clock* clock = nullptr;          // null: SystemClock::shared()
  Executor* executor = nullptr;    // null: the shared TaskPool
  /// Authenticates the engine's own HTTP client (null: the shared SSO service).
  std::shared_ptr<network::AuthenticationServiceProtocol> authService;
};

/// The cycle bodies the scheduling drives. Each runs on the executor, never on the main queue,
/// and checks its stop token where it can end early. An empty member uses the engine's own.
struct SyncCycles {
  /// Whether the push succeeded.
  std::function<bool(const RequestOptions&, std::stop_token)> performPushSync;
  std::function<void(const std::optional<std::string>& reason, const RequestOptions&, std::stop_token)> performPullSync;
  std::function<void(const std::optional<std::string>& reason, const RequestOptions&, std::stop_token)> pullFilesWaiting;
  /// The rows waiting for upload; throws when the query fails.
  std::function<std::vector<FileManifest>(const RequestOptions&)> getPendingSyncFiles;
};

/// Fired after a successful push; carries nothing.
struct PushCompleted {};

/// What a cycle body needs of the engine's configuration, copied under the engine's lock so a
/// job on the executor never reads the engine's fields while the main queue changes them.
struct SyncCycleConfiguration {
  std::shared_ptr<ManifestAPIProtocol> manifestAPIClient;
  std::shared_ptr<LiveSQLCipherRepository> dataRepository;
  std::shared_ptr<LiveSQLCipherRepository> infoRepository;
  std::optional<std::filesystem::path> vaultDataDirectory;
  std::optional<std::string> vaultId, userId, vaultName, slotName, workspaceId;
  std::optional<SecureBytes> encapSeed;  // key material: never logged
  std::shared_ptr<VaultContextProtocol> vaultContext;
  std::shared_ptr<ManifestSignatureGating> signatureGate;
  std::string vaultNameNotification;
};

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
 public:
  static constexpr double pullInterval = 30.0;
  static constexpr double pushInterval = 5.0;
  static constexpr std::int64_t syncChunkSize = 5;
  static constexpr std::int64_t maxRetryAttempts = 3;
  static constexpr double pendingDraftMaxAge = 1200.0;
  static constexpr double vaultSizeUpdateDebounceInterval = 2.0;
  static constexpr double strandedRowSweepInterval = 30.0;
  static constexpr double signatureMaxAge = 480.0;
  /// The all-zero vault id the service hands out for "no vault".
  static constexpr const char* kEmptyVaultId = "000000000000000000000000";

  static std::shared_ptr<SyncEngine> create(SyncEngineEnvironment environment = {});
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // Configuration (main queue). No setter fails; missing configuration shows up in the cycles.
  void setRepositories(std::shared_ptr<LiveSQLCipherRepository> dataRepository,
                       std::shared_ptr<LiveSQLCipherRepository> infoRepository);
  void setVaultContext(std::optional<std::string> vaultId, std::optional<std::string> userId,
                       std::optional<std::string> vaultName, std::optional<std::string> slotName);
  /// Key material: stored, never logged.
  void setEncapSeed(std::optional<SecureBytes> seed);
  void setVaultDataDirectory(std::optional<std::filesystem::path> directory);
  void setManifestAPIClient(std::shared_ptr<ManifestAPIProtocol> client);
  void setVaultContext(std::shared_ptr<VaultContextProtocol> context);
  void setSignatureGate(std::shared_ptr<ManifestSignatureGating> gate);
  /// Replaces the cycle bodies (tests, and the parts of the engine built elsewhere).
  void setCycles(SyncCycles cycles);

  std::function<void(const std::vector<std::string>&)> onFileProviderSignalNeeded;
  /// Asked on the main queue before each timer tick; true skips the tick.
  std::function<bool()> shouldSkipBackgroundSyncHandler;

  // Published state.
  Observable<SyncStatus> syncStatus{SyncStatus::idle()};
  Observable<double> uploadProgress{0.0};
  Observable<std::optional<std::chrono::system_clock::time_point>> lastSyncTime{std::nullopt};
  const Broadcast<PushCompleted>& pushDidComplete() const { return pushDidComplete_; }

  /// The engine's own HTTP client: authentication (3 attempts), then retry of 500 to 599
  /// (3 attempts, 1 s doubling) on the engine's clock. The owner builds the API client on it.
  const std::shared_ptr<network::OBNetwork>& networkManager() const { return networkManager_; }

  bool isSyncing() const { return isPulling_ || isPushing_; }
  bool isPushInProgress() const { return isPushing_; }
  bool isPulling() const { return isPulling_; }
  bool hasCompletedPush() const { return hasCompletedPush_; }
  bool syncLockHeld() const { return syncLock_.locked(); }
  std::uint64_t stopEpoch() const { return stopEpoch_; }
  bool hasStopped(std::uint64_t since) const { return stopEpoch_ != since; }
  bool timersScheduled() const { return pullTimer_ != nullptr || pushTimer_ != nullptr; }
  const std::optional<std::string>& workspaceId() const { return workspaceId_; }
  const std::optional<std::string>& vaultId() const { return vaultId_; }
  const std::optional<std::string>& userId() const { return userId_; }
  const std::optional<std::string>& vaultName() const { return vaultName_; }
  const std::optional<std::string>& slotName() const { return slotName_; }
  const std::string& vaultNameNotification() const { return vaultNameNotification_; }
  std::exception_ptr lastSyncError() const { return lastSyncError_; }
  bool lastSyncWasOutOfQuota() const { return lastSyncWasOutOfQuota_; }

  /// Written by the push cycle (main queue).
  void setLastSyncError(std::exception_ptr error) { lastSyncError_ = std::move(error); }

  /// A copy of the configuration for a cycle body; any thread.
  SyncCycleConfiguration cycleConfiguration() const;
  /// The engine's state lock, for what cycles share across threads (signature cache, memo,
  /// deferred updates). Never held across a request or a database call that may block long.
  std::unique_lock<std::mutex> lockEngineState() const { return std::unique_lock<std::mutex>(stateLock_); }

  void refreshSyncStatus();
  bool validateVaultId() const;
  std::filesystem::path getVaultDataDirectory() const;

  // Scheduling (main queue).
  void setupBackgroundSync(const std::string& workspaceId);
  void stopBackgroundSync();
  /// A forced push then pull. The future is ready on the main queue: true when it ran to its
  /// end, false when refused. Never wait for it on the main queue.
  std::shared_future<bool> forceSyncNow(const RequestOptions& options);
  std::shared_future<bool> forcePullSyncNow(const std::optional<std::string>& reason, const RequestOptions& options);
  void runPullTick();
  void runPushTick();

  /// The candidates of a push cycle: rows not synced whose pull status is NONE or PULLED.
  /// No repository: none. A query error is logged and thrown. Runs on the caller's thread.
  static std::vector<FileManifest> getPendingSyncFiles(const std::shared_ptr<LiveSQLCipherRepository>& repository,
                                                       const RequestOptions& options);

  /// Removes every signature tombstone of the vault (on unmount). Blocks on the database;
  /// a failure is logged, never thrown; without a data repository it does nothing.
  void purgeSignatureTombstones();

  /// Tells the File Provider side that rows changed: the in-process hook when set (with no
  /// identifiers), else a cross-process "metadata_sync_completed" notice. From any thread;
  /// the work happens on the main queue and nothing is reported back.
  void signalFileProviderMetadataChanges(bool completed);
  /// The cross-process channel (null: the program's shared one).
  void setNotificationManager(std::shared_ptr<OBSharedNotificationManager> manager);

  // Helpers shared with the download side.
  static std::optional<std::string> errorCode(const nlohmann::json& object);
  static std::vector<std::string> collectChunkURLs(const std::vector<ChunkRecordDTO>& records);
  static std::optional<bool> didPullCursorAdvance(std::optional<std::chrono::system_clock::time_point> newCursor,
                                                  std::chrono::system_clock::time_point previous);

  // ---- Push cycle, item admission, deletions, folders, failure ends, refusals, notifications (SyncEnginePush*.cpp) ----
  /// The error kept in `lastSyncError` when the service no longer knows the vault.
  class SignatureVaultNotFoundError : public std::runtime_error {
   public:
    SignatureVaultNotFoundError() : std::runtime_error("Vault not found on server") {}
  };

  /// Whether a refused answer's body names "DRIVE_SHARING_NOT_FOUND" / "SIGNATURE_VAULT_NOT_FOUND"
  /// (exact upper-case codes).
  static bool isDriveSharingNotFound(const std::optional<Bytes>& body);
  static bool isSignatureVaultNotFound(const std::optional<Bytes>& body);
  /// Marks a drive-share row the service no longer shares so no push selects it again; logs a
  /// failed save and never throws. Any thread.
  void parkDriveShareRowNoLongerShared(const FileManifest& row, const std::string& site,
                                       LiveSQLCipherRepository& repository);
  /// A draft refused with "SIGNATURE_VAULT_NOT_FOUND" (the caller has logged it): keeps
  /// `SignatureVaultNotFoundError` in `lastSyncError` and refreshes the status on the main
  /// queue, unless the cycle was stopped by then. The caller then ends the loop's call.
  void recordSignatureVaultNotFound(std::stop_token stop);

  /// Puts an in-app notification into a user's inbox (the server-notice side implements it).
  /// Called off the main queue and may block; failures are the sender's to log.
  class SyncNotificationSender {
   public:
    virtual ~SyncNotificationSender() = default;
    virtual void send(const std::string& recipientUserId, const std::string& templateCode, const std::string& uniqueKey,
                      const std::map<std::string, std::string>& params) = 0;
  };
  /// The sender of every engine not given its own; none installed: nothing is sent.
  static void installSyncNotificationSender(std::shared_ptr<SyncNotificationSender> sender);
  void setSyncNotificationSender(std::shared_ptr<SyncNotificationSender> sender);

  /// "sync_notif_sent_" + code + "_" + the vault id ("unknown" without one). Any thread.
  std::string syncNotificationSentKey(const std::string& templateType) const;
  /// Sends a sync notification to the engine's user in the background. "SYNC_FAILED" and
  /// "STORAGE_FULL" go out at most once per vault and 30 minutes; the throttle record is
  /// written before the send. Any thread.
  void sendSyncNotificationIfNeeded(const std::string& templateType, const std::map<std::string, std::string>& params);

  /// Folder order: older first, a missing creation time first of all.
  static bool isOlderManifest(const FileManifest& a, const FileManifest& b);
  /// File order: deletions first, then older first (a missing creation time first).
  static bool pushOrder(const FileManifest& a, const FileManifest& b);

  /// One push cycle: the stranded-row sweep, the pending rows, folders then files, and the
  /// outcome (last sync time, error, notification). Whether nothing failed. Runs on the
  /// cycle's executor job.
  bool performPushSync(const RequestOptions& options, std::stop_token stop);
  /// The per-item loop over one pass's rows; true when no item failed. Never throws.
  bool processPendingSyncFiles(const std::vector<FileManifest>& rows, const SyncCycleConfiguration& configuration,
                               const RequestOptions& options, std::stop_token stop);
  // (end of section)

  // ---- File push: drafts, chunk upload, hash check and submit (SyncEngineFilePush*.cpp) ----
  /// What the file push asks of the engine's neighbours. The push loop fills them from the
  /// engine's own members; tests script them. An empty member behaves as noted.
  struct FilePushHooks {
    /// The user's signature of a content push of the row, or nothing after logging why
    /// (empty: `signManifestForPush`).
    std::function<std::optional<network::UserSigningObject>(const FileManifest& row, const std::string& userId)>
        signContent;
    /// A new request signature when the cached one is 480 s old or older (the hook stores it
    /// with its time); nothing keeps the one in use (empty: the engine's signature cache).
    std::function<std::optional<network::VaultSignature>()> refreshAgedSignature;
    /// Parks a drive-share row the service no longer shares (empty: the row is left alone).
    std::function<void(const FileManifest& row, LiveSQLCipherRepository& repository)> parkDriveShareRow;
    /// The service no longer knows the vault: keep the error and refresh the status.
    std::function<void()> signatureVaultNotFound;
    /// Called at named points of one file's push; the crash tests end the process there.
    std::function<void(std::string_view point)> checkpoint;
  };
  void setFilePushHooks(FilePushHooks hooks);

  /// One admitted file row and what admission prepared for it. `row` is changed in place:
  /// when the push throws (a database save), the loop's failure handling saves it as left.
  struct FilePushJob {
    FileManifest row;
    std::vector<ChunkMetadata> chunks;  // the row's chunk rows, in index order
    std::string versionId;
    network::VaultSignature signature;
    std::string metadataEncrypted;
    std::string parentId;
    std::shared_ptr<VaultContextProtocol> vaultContext;
  };
  /// How a file's push ends: the loop goes on, runs its failure end (badges, File Provider
  /// signal, decoration notice), runs its success end, or ends its call; `failures` is added
  /// to the call's count.
  struct FilePushResult {
    enum class Then { nextItem, failureEnd, successEnd, endCall };
    Then then = Then::nextItem;
    int failures = 0;
  };
  /// The file branch of the push loop: draft (new, resumed, or replacing a stale one), chunk
  /// upload through presigned addresses, the server hash check and the submit. Runs on the
  /// cycle's executor job; `stop` is the cycle's. Database errors are thrown to the loop.
  FilePushResult pushFileJob(FilePushJob& job, const SyncCycleConfiguration& configuration,
                             const RequestOptions& options, std::stop_token stop);

  /// When a pending draft the service treats as gone was recorded: old enough to be stale,
  /// and a time the row's text column stores and reads back.
  static std::chrono::system_clock::time_point expiredDraftTime();
  /// Whether a refusal of the draft's requests means the service no longer has the draft:
  /// 400, 404, 409, 410 and 422 only (no answer, 401, 403, 408, 429 and 5xx keep it).
  static bool isDeadDraftStatus(std::int64_t status);
  /// The chunk's encrypted file in `directory`, or nothing when the chunk name is not exactly
  /// one path component (empty, ".", "..", "/", "\\" or NUL in it).
  static std::optional<std::filesystem::path> chunkFilePath(const std::filesystem::path& directory,
                                                            const std::string& chunkName);
  // (end of section)

  // ---- Services for the download side: pull cursor, failure counting, signature gate, signatures (SyncEngineDownloadSupport*.cpp) ----
  // Called from cycle bodies on the executor unless said otherwise; what they share with other
  // cycles sits behind `lockEngineState()`, never held across a request or a database call.

  // Pull cursor and queued manifest updates.
  /// Stores `cursor` as the sync-state row's `lastSyncTime`, keeping `pulledTree` and
  /// `createdTime` of the stored row. Never throws; failures are logged. No repository: nothing.
  void persistPullCursor(const SyncCycleConfiguration& config, std::chrono::system_clock::time_point cursor);
  /// The end of a pull: stores `newCursor` unless the vault is a received drive share or the
  /// stored cursor equals it at millisecond resolution. Whether it wrote.
  bool persistPullCursorIfMoved(const SyncCycleConfiguration& config,
                                const std::optional<std::chrono::system_clock::time_point>& stored,
                                std::chrono::system_clock::time_point newCursor);
  /// The next 10 queued manifest updates, never tried or least recently tried first. Empty when
  /// there is no repository or the queue cannot be prepared or read (nothing logged).
  std::vector<PendingManifestUpdate> pendingManifestUpdateBatch(const SyncCycleConfiguration& config);

  // Remote change application and its failure counting.
  /// Applies a batch of pulled changes to the local records (the remote-change side builds it).
  /// Sets `processingChange` as it goes; throws when applying fails.
  void updateLocalMetadata(const std::string& reason, const std::vector<ManifestRecordDTO>& changes, bool& changed,
                           const RequestOptions& options, std::stop_token stop = {});
  /// `updateLocalMetadata` with an empty reason; a failure of the change being processed is
  /// counted unless the task is cancelled, the error is a cancellation or a deferred signature
  /// check. The error is rethrown unchanged in every case.
  void updateLocalMetadataCountingFailures(const std::vector<ManifestRecordDTO>& changes, bool& changed,
                                           const RequestOptions& options, std::stop_token stop = {});
  /// Runs `apply` and counts its failure against the change being processed, as above.
  void countingChangeFailures(const std::function<void()>& apply, std::stop_token stop = {});
  /// The change the remote-change side works on (any thread).
  void setProcessingChange(std::optional<ManifestRecordDTO> change);
  std::optional<ManifestRecordDTO> processingChange() const;
  /// A copy of the failure counts (any thread).
  PullFailureCache pullFailures() const;
  bool shouldSkipPulledChange(const ManifestRecordDTO& change) const;

  // Signature gate and DEK proofs.
  /// The engine's gate, built on first use for the configured vault and user; none without a
  /// vault context, a data repository or a local signing identity (tried again next time).
  std::shared_ptr<ManifestSignatureGating> ensureSignatureGate(const SyncCycleConfiguration& config);
  /// The gate's verdict on one pulled change, with proofs of the change's DEK settled. Never
  /// answers `retry`: throws `SignatureVerificationDeferred` instead, and when no gate exists.
  ManifestChangeVerdict evaluateSignedChange(const SyncCycleConfiguration& config,
                                             const std::optional<UserSigningObject>& userSigning,
                                             const std::string& fileId, const std::optional<std::string>& status,
                                             bool isDirectory, const std::optional<std::string>& serverMerkleRoot,
                                             const LegacyDekProofSubject& subject, std::stop_token stop = {});
  /// The same, for a change still to prove.
  ManifestChangeVerdict admitRemoteChange(const SyncCycleConfiguration& config,
                                          const std::optional<UserSigningObject>& userSigning,
                                          const std::string& fileId, const std::optional<std::string>& status,
                                          bool isDirectory, const std::optional<std::string>& serverMerkleRoot,
                                          const ManifestRecordDTO& change, std::stop_token stop = {}) {
    return evaluateSignedChange(config, userSigning, fileId, status, isDirectory, serverMerkleRoot,
                                LegacyDekProofSubject(change), stop);
  }
  ManifestChangeVerdict evaluateRemoteChange(const SyncCycleConfiguration& config,
                                             const std::optional<UserSigningObject>& userSigning,
                                             const std::string& fileId, const std::optional<std::string>& status,
                                             bool isDirectory, const std::optional<std::string>& serverMerkleRoot,
                                             const ManifestRecordDTO& change, std::stop_token stop = {}) {
    return admitRemoteChange(config, userSigning, fileId, status, isDirectory, serverMerkleRoot, change, stop);
  }
  /// Always `apply`, `ignore` or `fail`.
  ManifestChangeVerdict resolveDekProof(const SyncCycleConfiguration& config, const AcceptedManifestChange& accepted,
                                        bool isLegacy, const std::string& fileId, const LegacyDekProofSubject& subject,
                                        std::stop_token stop = {});
  /// The change's metadata and DEK, answered from a one-entry memo when the same text of the
  /// same change version and keys was decrypted last. Throws what the vault context throws.
  std::optional<DecryptedMetadata> decryptMetadataMemoized(const SyncCycleConfiguration& config,
                                                           const std::string& metadataEncrypted,
                                                           const ManifestRecordDTO& change, std::stop_token stop = {});
  /// The memo key: SHA-256 over the manifest id, the version id, the text, dek_encrypted and
  /// encap_dek_by_vault, each optional one with a presence mark.
  static Bytes decryptedMetadataMemoKey(const std::string& metadataEncrypted, const ManifestRecordDTO& change);
  /// Tells the gate an accepted change was applied; nothing without a gate.
  void commitAcceptedChange(const SyncCycleConfiguration& config, const AcceptedManifestChange& accepted,
                            const std::string& fileId, bool isDeletion);
  /// Changes waiting for their parent folder within the current pull.
  std::vector<ManifestRecordDTO> deferredDekProofChanges() const;
  void clearDeferredDekProofChanges();
  /// Takes the deferred changes and empties the list.
  std::vector<ManifestRecordDTO> takeDeferredDekProofChanges();
  bool isDekProofRetryPass() const;
  void setDekProofRetryPass(bool on);

  // Request signatures.
  /// A new request signature for the vault: the vault context's, else one made from the
  /// encapsulation seed and the slot key material. None when it cannot be made, and never
  /// one with an empty signature. Does not touch the cache.
  std::optional<network::VaultSignature> generateSignature(const SyncCycleConfiguration& config,
                                                           std::stop_token stop = {});
  /// The cached signature while younger than 480 s on the engine's clock; otherwise (or as the
  /// policy says) a new one, stored with the time even when none could be made.
  std::optional<network::VaultSignature> refreshSignature(const SyncCycleConfiguration& config,
                                                          std::stop_token stop = {},
                                                          SignatureRefreshPolicy policy = {});
  std::optional<network::VaultSignature> currentSignature() const;
  /// Stores a signature (or none) as obtained now.
  void storeSignature(std::optional<network::VaultSignature> signature);
  /// Whether a stored signature is younger than `signatureMaxAge`.
  bool isSignatureFresh() const;

  // Size and decoration notices.
  /// Measures the vault data directory 2 s after the last request (on a worker) and posts
  /// "updateVaultSizeUsed". Any thread.
  void scheduleVaultSizeUpdate();
  /// Posts "driveItemDecorationChanged" on the main queue when the engine has a vault name.
  /// Any thread.
  void notifyDecorationChange(const std::string& itemId, FileDecorationState state);
  /// Builds and posts the decoration notice (the remote-change side owns it). Main queue.
  void postDecorationChange(const std::string& vaultName, const std::string& itemId, FileDecorationState state);
  /// Where the engine's in-process notices go (null: the default centre).
  void setNotificationCenter(NotificationCenter* center);

  // Server dates, identifiers and error bodies.
  /// RFC 3339 date-time with a zone ("Z" or an offset), fractional seconds optional.
  static std::optional<std::chrono::system_clock::time_point> parseServerDate(const std::optional<std::string>& text);
  /// 1 to 128 ASCII letters, digits, "-" or "_".
  static bool isSafeIdentifier(std::string_view text);
  static bool batchContainsManifest(const std::vector<ManifestRecordDTO>& batch, const ManifestRecordDTO& change);
  static std::optional<std::string> encodeUserSigning(const std::optional<UserSigningObject>& signing);
  /// The "error_code" text of a JSON object body; a body that does not parse is logged.
  static std::optional<std::string> parseErrorCode(const std::optional<Bytes>& body);
  /// Logs a response body for diagnosis, presigned "url", "headers" and "fields" redacted.
  static void logResponseData(ByteView body, const std::string& context);

  // Choosing and preparing the push's rows.
  /// The signed object for pushing a row, or none when signing failed (logged).
  static std::optional<UserSigningObject> signManifestForPush(ManifestSigningIntent intent, const FileManifest& item,
                                                              const std::string& userId);
  static std::vector<ChunkMetadata> uploadedChunks(const std::vector<ChunkMetadata>& chunks);
  static std::vector<ChunkMetadata> chunksNeedingUpload(const std::vector<ChunkMetadata>& chunks);
  // (end of section)

  // ---- Chunk listing and download into staging (SyncEngineChunkFetch*.cpp) ----
  /// The chunk records the service holds for the file's server manifest, in page order, one
  /// record a page until an empty page or a not-found answer. Throws `SyncEngineError::notFound`
  /// (no request made) for a row never pushed, and every other failed page, an answer without
  /// data or with a failure status included, so the caller keeps the row waiting.
  /// Runs on the caller's thread (a cycle body); reads the configuration through
  /// `cycleConfiguration()`. Throws `CancellationError` when `stop` is requested between pages.
  std::vector<ChunkRecordDTO> getChunksForManifest(const std::string& reason, const FileManifest& fileManifest,
                                                   const std::string& vaultId,
                                                   const network::VaultSignature& vaultSignature,
                                                   const RequestOptions& options, std::stop_token stop = {});
  /// Downloads chunk i from `urls[i]` into the staging directory of `manifestId` (else of the
  /// prefix), reusing chunks staged earlier for the same expected content, verifies the set
  /// against `expectedContent` and commits it (with `alsoWrite` in the commit's transaction).
  /// True: committed, or nothing to download and the expected content accepts that. False: the
  /// content was rejected (staging discarded, the file's chunks and rows untouched). Failures of
  /// an address, a download or the commit are thrown with the staging directory kept.
  bool downloadEncryptedChunk(const std::shared_ptr<LiveSQLCipherRepository>& repository,
                              const std::vector<std::string>& urls, const std::string& prefixName,
                              const std::optional<std::string>& manifestId, const ExpectedContent& expectedContent,
                              const ChunkStagingCommitter::RowWrite& alsoWrite = {}, std::stop_token stop = {});
  /// Settles every commit a kill interrupted in this vault's staging directories (see
  /// ChunkStagingCommitter). Never throws; answers how many were settled.
  std::size_t recoverInterruptedChunkCommits();
  /// The error a download step fails with: domain "SyncEngine", a code (the HTTP status, or
  /// -1) and its description.
  class ChunkDownloadError : public std::runtime_error {
   public:
    ChunkDownloadError(std::int64_t code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    std::int64_t code() const { return code_; }
    static constexpr const char* domain = "SyncEngine";

   private:
    std::int64_t code_;
  };
  // (end of section)

  // ---- Pull cycle, waiting files, deferred updates (SyncEnginePull*.cpp) ----
  /// Changes per page of the pull cycle, and rows per waiting-file pass / retry pass.
  static constexpr std::int64_t pullPageSize = 10;

  /// One pull cycle on the executor: pages the changes since the stored cursor into the remote
  /// change application, gives changes deferred for their parent's DEK one more pass, stores
  /// the cursor when it moved, signals the File Provider side and posts "updateVaultSizeUsed"
  /// (and "pullCompleted" when something changed or the cursor advanced) on the main queue.
  /// Never throws: a failure or a stop ends in a log line and leaves the stored cursor as it was.
  void performPullSync(const std::optional<std::string>& reason, const RequestOptions& options, std::stop_token stop);

  /// One waiting-file pass: the retry pass of the deferred update queue, then at most ten rows
  /// waiting for their content (newest first) are downloaded, verified and committed and end
  /// PULLED or INTEGRITY_FAILED; a row whose download fails stays WAITING. Never throws.
  void pullFilesWaiting(const std::optional<std::string>& reason, const RequestOptions& options, std::stop_token stop);

  /// The deferred update queue ("pending_manifest_updates"): a version whose content could not
  /// be fetched waits there, with its staging directory, for a later pass. Never throw.
  void queuePendingManifestUpdate(const FileManifest& manifest);
  void clearPendingManifestUpdate(const std::string& fileId);
  /// Retries at most ten queued updates (never-tried first, then oldest attempt); an update
  /// failing for the 48th time is given up, the local version staying as it was.
  void processPendingManifestUpdates(const RequestOptions& options, std::stop_token stop);

  /// The latest parseable `lastUpdatedTime` of the changes (the earlier of equal ones), or none.
  static std::optional<std::chrono::system_clock::time_point> latestUpdatedTime(
      const std::vector<ManifestRecordDTO>& changes);

  /// What the pull side calls of the engine's other parts. An empty member uses the engine's
  /// own; tests put doubles here.
  struct PullServices {
    /// The remote change application with failure counting (`updateLocalMetadataCountingFailures`).
    std::function<void(const std::vector<ManifestRecordDTO>& changes, bool& changed, const RequestOptions&,
                       std::stop_token)>
        applyChanges;
    /// The chunk records of a manifest's version, in server order (`getChunksForManifest`); throws.
    std::function<std::vector<ChunkRecordDTO>(const std::string& reason, const FileManifest& manifest,
                                              const std::string& vaultId, const network::VaultSignature& signature,
                                              const RequestOptions&, std::stop_token)>
        getChunksForManifest;
    /// Download into staging, verification and commit (`downloadEncryptedChunk`), `alsoWrite`
    /// running in the commit's transaction: true when the content was accepted, false when
    /// rejected; throws on download and commit failures.
    std::function<bool(const std::shared_ptr<LiveSQLCipherRepository>& repository, const std::vector<std::string>& urls,
                       const std::string& prefixName, const std::optional<std::string>& manifestId,
                       const ExpectedContent& expectedContent,
                       const std::function<void(SQLCipherRepositoryProtocol&)>& alsoWrite, std::stop_token)>
        downloadEncryptedChunk;
    /// Discards the staging directory of a manifest (`ChunkStagingArea::clear`).
    std::function<void(const std::filesystem::path& vaultDataDirectory, const std::string& stagingName)> clearStaging;
    /// The debounced vault-size notice after new content went live (`scheduleVaultSizeUpdate`).
    std::function<void()> scheduleVaultSizeUpdate;
    /// Called at named points of the download side (a chunk page listed, a chunk body
    /// received, a chunk staged, the PULLED save, the cursor save); the crash tests end the
    /// process there. Empty: nothing.
    std::function<void(std::string_view point)> checkpoint;
  };
  void setPullServices(PullServices services);
  /// Test hook: puts a change aside as a DEK proof waiting for its parent would.
  void deferDekProofChangeForTesting(const ManifestRecordDTO& change);
  // (end of section)

  // ---- Remote change application (SyncEngineRemote*.cpp) ----
  // `updateLocalMetadata` and `postDecorationChange` are declared with the download-side services.
  /// An absent id passes; a present one must be 1 to 128 ASCII letters, digits, "-" or "_".
  static bool isSafeOptionalIdentifier(const std::optional<std::string>& id);
  /// The text when it holds at least one character, else none.
  static std::optional<std::string> nonEmpty(const std::string& text);
  /// Replaces what applying remote changes asks of the engine (tests script it); null restores
  /// the engine's own.
  void setRemoteChangeServices(std::shared_ptr<class RemoteChangeServices> services);
  // (end of section)

  /// Test hook: puts the stop counter where a test wants it (wrap-around).
  void setStopEpochForTesting(std::uint64_t epoch) { stopEpoch_ = epoch; }
  /// Test hook: a stale flag left by a fault elsewhere.
  void setFlagsForTesting(bool pulling, bool pushing) {
    isPulling_ = pulling;
    isPushing_ = pushing;
  }
  bool hasTask(int which) const;  // 0 pull, 1 push, 2 forced sync, 3 forced pull

 private:
  explicit SyncEngine(SyncEngineEnvironment environment);

  void setupPullTimer();
  void setupPushTimer();
  void finishPushQuery(std::uint64_t epoch, bool queryFailed, std::size_t rowCount, const RequestOptions& options);
  void startPushTask(std::uint64_t epoch, const RequestOptions& options);
  void releasePullLock(std::uint64_t epoch);
  void releasePushLock(bool pushSuccess, std::uint64_t epoch);
  void forceSyncAfterPush(std::uint64_t epoch, std::stop_source task, bool pushed, RequestOptions options,
                          std::shared_ptr<std::promise<bool>> answer);
  void finishForceSync(std::uint64_t epoch, std::stop_source task, std::shared_ptr<std::promise<bool>> answer);
  void finishForcePull(std::uint64_t epoch, std::stop_source task, std::shared_ptr<std::promise<bool>> answer);
  void postToMain(std::function<void(SyncEngine&)> fn);
  void signalOnMain(bool completed);

  // The engine's own cycle bodies, used where `cycles_` has none.
  bool ownPerformPushSync(const RequestOptions& options, std::stop_token stop);
  SyncCycles cyclesSnapshot() const;

  // ---- Push cycle, item admission, deletions, folders, failure ends, refusals, notifications (SyncEnginePush*.cpp) — state ----
  // Behind stateLock_ (lockEngineState).
  std::optional<Clock::TimePoint> lastStrandedRowSweep_;  // none: the distant past
  std::shared_ptr<SyncNotificationSender> syncNotificationSender_;

  struct PushCall;
  FilePushHooks pushHooksFor(const SyncCycleConfiguration& configuration, std::stop_token stop);
  FilePushResult pushDeletedItem(PushCall& call, FilePushJob& job);
  FilePushResult pushFolderItem(PushCall& call, FilePushJob& job);
  FilePushResult pushFileItem(PushCall& call, FilePushJob& job);
  bool runFailureEnd(PushCall& call, const FileManifest& row, const std::exception* error);
  // (end of section)

  // ---- File push: drafts, chunk upload, hash check and submit (SyncEngineFilePush*.cpp) — state ----
  struct FilePushRun;
  FilePushResult startFileDraft(FilePushRun& run);
  FilePushResult handOffFileChunks(FilePushRun& run, std::vector<ChunkMetadata> uploadList);
  std::optional<network::UserSigningObject> signFileContent(FilePushRun& run, const FileManifest& row);
  FilePushResult resumeReconcile(FilePushRun& run);
  FilePushResult uploadFileChunks(FilePushRun& run, std::vector<ChunkMetadata> uploadList);
  FilePushResult verifyAndSubmitFile(FilePushRun& run);
  FilePushResult continueAfterFileAbort(FilePushRun& run, bool outOfQuota);
  void abortFileDraft(FilePushRun& run);
  FilePushHooks filePushHooks() const;
  FilePushHooks filePushHooks_;  // guarded by stateLock_
  // (end of section)

  // ---- Services for the download side: pull cursor, failure counting, signature gate, signatures (SyncEngineDownloadSupport*.cpp) — state ----
  // All behind stateLock_ (lockEngineState), except the size measurement, which the main queue owns.
  std::optional<ManifestRecordDTO> processingChange_;
  PullFailureCache pullFailures_;
  std::vector<ManifestRecordDTO> deferredDekProofChanges_;
  bool isDekProofRetryPass_ = false;
  std::optional<DecryptedMetadataMemo> decryptedMetadataMemo_;
  std::optional<network::VaultSignature> currentSignature_;
  std::optional<Clock::TimePoint> signatureGeneratedAt_;  // none: the distant past
  // The pending size measurement: its clock callback, and the number of the latest request
  // (shared with the callback, which outlives the engine).
  std::optional<Clock::TimerId> vaultSizeUpdateTimer_;
  std::shared_ptr<std::atomic<std::uint64_t>> vaultSizeUpdateRequest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  NotificationCenter* notificationCenter_ = nullptr;
  void scheduleVaultSizeUpdateOnMain();
  // (end of section)

  // ---- Chunk listing and download into staging (SyncEngineChunkFetch*.cpp) — state ----
  std::filesystem::path chunkFetchDataDirectory(const SyncCycleConfiguration& configuration) const;
  /// The engine's signature, refreshed when 480 s old; the caller's when the engine has none.
  network::VaultSignature chunkListingSignature(const SyncCycleConfiguration& configuration,
                                                const network::VaultSignature& fallback, std::stop_token stop);
  /// One pass over the addresses; `reused` tells whether any chunk came from an earlier attempt.
  std::vector<StagedChunk> stageChunks(const SyncCycleConfiguration& configuration, const ChunkStagingArea& staging,
                                       const std::vector<std::string>& urls, const std::string& prefixName,
                                       bool& reused, std::stop_token stop);
  // (end of section)

  // ---- Pull cycle, waiting files, deferred updates (SyncEnginePull*.cpp) — state ----
  PullServices pullServicesSnapshot();
  /// The configured vault data directory, else the engine's fallback.
  std::filesystem::path pullVaultDataDirectory(const SyncCycleConfiguration& config) const;
  void postPullNotices(bool pullCompleted, std::uint64_t sizeUsed, const SyncCycleConfiguration& config);
  /// Forgets the failure counts below the skip threshold (after a successful cycle).
  void prunePullFailures();

  PullServices pullServices_;  // under stateLock_
  /// Settles the commits a kill interrupted in any staging directory of the vault, once per
  /// engine, before its first pull or waiting-file pass downloads anything.
  void settleInterruptedChunkCommitsOnce(const SyncCycleConfiguration& config);
  /// Calls the test checkpoint of `pullServices_`, if any.
  void pullCheckpoint(std::string_view point);
  std::atomic<bool> interruptedCommitsSettled_{false};
  // (end of section)

  // ---- Remote change application (SyncEngineRemote*.cpp) — state ----
  std::shared_ptr<class RemoteChangeServices> remoteChangeServices_;
  class EngineRemoteChangeServices;  // the engine's own answers (SyncEngineRemoteServices.cpp)
  // (end of section)

  MainQueue& mainQueue_;
  Clock& clock_;
  Executor& executor_;
  std::shared_ptr<network::OBNetwork> networkManager_;

  mutable std::mutex cyclesLock_;  // cycles are read from executor jobs
  // Guards the configuration below against reads from executor jobs (writes happen on the main
  // queue) and what the cycles share; see lockEngineState.
  mutable std::mutex stateLock_;
  SyncCycles cycles_;

  std::unique_ptr<Timer> pullTimer_;
  std::unique_ptr<Timer> pushTimer_;
  bool isPulling_ = false;
  bool isPushing_ = false;
  Broadcast<PushCompleted> pushDidComplete_;
  SyncLock syncLock_;
  std::optional<std::stop_source> currentPullTask_;
  std::optional<std::stop_source> currentPushTask_;
  std::optional<std::stop_source> currentForceSyncTask_;
  std::optional<std::stop_source> currentForcePullTask_;
  std::uint64_t stopEpoch_ = 0;
  std::exception_ptr lastSyncError_;
  bool lastSyncWasOutOfQuota_ = false;
  bool hasCompletedPush_ = false;

  std::shared_ptr<ManifestAPIProtocol> manifestAPIClient_;
  std::shared_ptr<LiveSQLCipherRepository> dataRepository_;
  std::shared_ptr<LiveSQLCipherRepository> infoRepository_;
  std::optional<std::filesystem::path> vaultDataDirectory_;
  std::optional<std::string> vaultId_, userId_, vaultName_, slotName_, workspaceId_;
  std::optional<SecureBytes> encapSeed_;
  std::shared_ptr<VaultContextProtocol> vaultContext_;
  std::string vaultNameNotification_;
  std::shared_ptr<ManifestSignatureGating> signatureGate_;
  std::unique_ptr<ParentDecorationManager> parentDecorationManager_;
  std::shared_ptr<OBSharedNotificationManager> notificationManager_;
};

}  // namespace ob::sync
