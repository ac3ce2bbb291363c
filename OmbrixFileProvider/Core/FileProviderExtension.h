#pragma once
// The extension's instance for one domain: its identity, the keys it was handed, its own
// connections to the slot's databases, its modes, item lookup, the choice of enumerator, and
// the notices it exchanges with the application.
//
// Keys: applied from the key bundle the application left for the domain, or by a client of
// the key bridge; every size is checked before anything is applied, and an application that
// cannot open the slot's databases with the keys applies nothing and says so. Keys live only
// in wiping buffers; `clearRuntimeKeys` removes them from every store and cache, closes the
// connections and tells the file system layer, after which every read that needs the slot
// answers the missing-key error.
//
// Threads: every operation may be called from any thread. The key state (slot key, slot
// name, open repositories) sits under one mutex that is never held while calling out;
// the "My Drive" answer has a lock of its own. Refresh signals go to `signal`, which must
// not block (the file system layer hands them to its notifier thread).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBSecurity/Enclave/FPKeychainCache.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "crypto/DEK/RootDEKContainerProtocol.h"
#include "OmbrixFileProvider/Core/ChunkInsertionQueue.h"
#include "OmbrixFileProvider/Core/ContentReader.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"
#include "OmbrixFileProvider/Core/DomainIdentity.h"
#include "OmbrixFileProvider/Core/Enumeration.h"
#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "OmbrixFileProvider/Core/FileProviderItem.h"
#include "OmbrixFileProvider/Core/FinderActions.h"
#include "OmbrixFileProvider/Core/ItemChange.h"
#include "OmbrixFileProvider/Core/ItemCreation.h"
#include "OmbrixFileProvider/Core/Progress.h"
#include "OmbrixFileProvider/Core/RuntimeSecretStore.h"
#include "OmbrixFileProvider/Core/SQLCipherKeychainHelper.h"
#include "OmbrixFileProvider/Core/VaultKeyManager.h"

namespace ob::platform {
class UserDefaults;
}

namespace ob::fileprovider {

/// Sizes a handed-over key must have.
struct KeySizes {
  static constexpr std::size_t vaultKey = 32, rootDek = 32, encapSeed = 64, vaultPublicKey = 1184;
  static constexpr std::size_t slotRecordMin = 1, slotRecordMax = 4096;
};

struct KeyApplyResult {
  bool ok = false;
  std::string message;
};

/// The services an extension uses; each defaults to the live one.
struct ExtensionEnvironment {
  Clock* clock = nullptr;
  RuntimeSecretStore* secrets = nullptr;
  SQLCipherKeychainHelper* keychainHelper = nullptr;
  VaultKeyManager* keyManager = nullptr;
  std::function<std::optional<security::VaultKeyBundle>(const std::string& domainId)> loadKeyBundle;
  std::function<void(const std::string& domainId)> deleteKeyBundle;
  /// The application group's shared defaults; null when they cannot be opened.
  std::function<std::shared_ptr<platform::UserDefaults>()> groupDefaults;
  /// The vault's type column in the user's database ("DRIVE" for My Drive); nothing when it
  /// cannot be read yet.
  std::function<std::optional<std::string>(const std::string& userId, const std::string& workspaceId,
                                           const std::string& vaultName)>
      vaultType;
  /// The notification channel; null: none.
  std::shared_ptr<OBSharedNotificationManager> notifications;
  /// Receives the container identifiers whose listings may have changed.
  std::function<void(const std::vector<std::string>& containers)> signal;
  /// Called after the keys were cleared (the file system layer forgets what it showed).
  std::function<void()> keysCleared;

  // ---- Item creation, dates and deletion ----
  /// Plain bytes per chunk of a new file; 0: `defaultChunkSize`.
  std::size_t chunkSize = 0;
  /// Queues the parent's sync badge for a new or removed item; null: `ParentDecorationManager::enqueue`.
  std::function<void(const std::string& itemId, const std::string& parentIdentifier, SQLCipherRepositoryProtocol&)>
      enqueueParentDecoration;
  /// Runs background work (decoys); null: the shared task pool.
  Executor* backgroundExecutor = nullptr;
  /// Whether a new file gets decoys and which; null: `OBDecoy::shared()` decides and makes them.
  std::function<bool(SQLCipherRepositoryProtocol&, std::int64_t realFileSize)> shouldCreateDecoy;
  std::function<std::vector<DecoyChunk>(const std::string& metadataId, const std::filesystem::path& dataDirectory,
                                        std::int64_t fileSize, std::int64_t realChunkCount)>
      createDecoyFile;
  /// The personal vault's root-key record for the slot record (base64); null: the slot's key
  /// database opened with the user's key. Nothing when there is no such record.
  std::function<std::unique_ptr<RootDEKContainerProtocol>(const std::filesystem::path& slotDirectory,
                                                          const std::string& userId,
                                                          const std::string& slotEncryptedBase64)>
      rootKeySlot;
  /// Opens the chunk after the one a mount read ended in; null: the shared task pool.
  Executor* readAheadExecutor = nullptr;
  // (end of section)

  // ---- Custom actions ----
  /// Removes a File Provider domain: the unmount of a received drive share passes the
  /// extension's own identifier, never one a request named. Null: the domain manager's `remove`.
  std::function<void(const std::string& domainIdentifier)> removeDomain;
  // (end of section)

  /// Fills every unset service with the live one.
  ExtensionEnvironment withDefaults() const;
};

class FileProviderExtension : public std::enable_shared_from_this<FileProviderExtension> {
 public:
  static constexpr std::chrono::milliseconds refreshDebounce{200};

  /// Creates the slot folder (0700) and its empty staging folder, takes the keys of a cached
  /// bundle (and deletes the bundle), and joins the notification channel.
  static std::shared_ptr<FileProviderExtension> create(DomainIdentity identity, std::filesystem::path slotDirectory,
                                                       ExtensionEnvironment environment);
  ~FileProviderExtension();

  const DomainIdentity& identity() const { return identity_; }
  const std::filesystem::path& slotDirectory() const { return slotDirectory_; }
  std::string slotName() const;

  // Keys
  /// Personal vault keys: vault key 32 bytes, seed 64, slot record 1 B to 4 KiB.
  KeyApplyResult applyRuntimeKeys(const SecureBytes& vaultKey, const SecureBytes& encapSeed,
                                  const SecureBytes& slotEncrypted);
  /// Shared vault keys: vault key and root key 32 bytes, public key 1,184, slot record 1 B to 4 KiB.
  KeyApplyResult applySharedVaultRuntimeKeys(const SecureBytes& vaultKey, const SecureBytes& rootDek,
                                             const SecureBytes& vaultPublicKey, const SecureBytes& slotEncrypted);
  void clearRuntimeKeys();
  /// The slot key; when none is held, the cached bundle is applied first (one recovery at a
  /// time). Nothing when no key can be had.
  std::optional<SecureBytes> getSlotKey();
  bool hasKeys() const;

  // Items and listings
  /// Throws `FileProviderError`.
  FileProviderItem item(const std::string& identifier, std::stop_token stop = {});
  std::unique_ptr<Enumerator> enumerator(const std::string& containerIdentifier);
  /// Every item of a folder, page after page. Throws the missing-key error without a key.
  std::vector<FileProviderItem> children(const std::string& containerIdentifier);
  /// The folder's one child shown under `name`, found by a bound query, or nothing when no
  /// single row owns that name outright (a clash or a changed name needs the whole listing).
  /// Throws the missing-key error without a key.
  std::optional<FileProviderItem> childNamed(const std::string& containerIdentifier, const std::string& name);
  EnumeratorContext enumeratorContext();
  /// "" for the root, else the identifier without a leading "path:".
  static std::string resolveParentPath(const std::string& parentIdentifier);
  /// The id of the active manifest the parent identifier names ("" for the root and for a
  /// missing or deleted one); the repository's errors pass through.
  static std::string resolveParentManifestId(const std::string& parentIdentifier, SQLCipherRepositoryProtocol& repo);

  // Content
  /// Where this domain's data keys come from: the held encapsulation seed, and the slot's
  /// private keys of earlier key versions (the missing-key error when one is needed and no
  /// slot key is held). Holds the extension weakly.
  DEKSources dekSources();
  /// The slot's private key of an earlier key version; nothing without a slot key or a usable
  /// row. Database errors pass through.
  std::optional<SecureBytes> getOldPrivateKey(const std::string& keyVersion);
  /// Writes the item's whole plaintext to `destination` (0600), every chunk verified first,
  /// and answers its active manifest; nothing is left at `destination` on failure. Throws the
  /// missing-key error, -1005 "File manifest not found", or the read's error.
  FileManifest decryptWithDEK(const std::string& identifier, const std::filesystem::path& destination);
  struct FetchedContents {
    std::filesystem::path url;
    FileProviderItem item;
  };
  /// The item's plaintext in a new file of the 0700 "Staging" folder, and the item; sends the
  /// "last_modified" notice. The file belongs to the caller. Throws as `decryptWithDEK`.
  FetchedContents fetchContents(const std::string& identifier, Progress& progress);

  /// A reader of the item's verified plaintext for the mount, sharing the process's chunk
  /// budget; null for a file recorded as empty. Throws as `decryptWithDEK`.
  std::shared_ptr<ContentReader> openContent(const std::string& identifier);

  // Modes
  bool isReadOnlyMode();
  bool isMyDrive();
  FinderFlags currentSupportFlags();
  DomainFlags domainFlags();
  void resetStagingDirectory();

  // Refresh
  void forceCompleteRefresh();
  void signalEnumerators(const std::vector<std::string>& identifiers);
  void debouncedForceCompleteRefresh();
  void invalidate();

  // Notices
  void notifyFileChange(const std::string& filePath, const std::string& changeType, NotificationMetadata metadata);
  void handleFileChanged(const std::string& vaultName, const std::string& changeType,
                         const NotificationMetadata& metadata);

  // ---- Item creation, dates and deletion (FileProviderItem*.cpp) ----
  /// Creates a folder, or a file from the plain content at `contents` (read, never changed),
  /// under the template's parent; answers the new item (plain size). Refuses with 513 while
  /// the vault is read-only and at the root of a drive share; a parent other than the root
  /// without an active manifest is -1005 (ENOENT). Throws the missing-key error, the key and
  /// storage errors, or the read's error; a file creation that fails leaves no chunk file and,
  /// before its manifest row, no row. Returns once the chunk files are durable and the
  /// manifest row stored; the chunk rows follow through the queue. `stop` cancels (3072)
  /// before the manifest row is stored.
  FileProviderItem createItem(const ItemTemplate& itemTemplate, const std::optional<std::filesystem::path>& contents,
                              Progress& progress, std::stop_token stop = {});
  /// The same with the content read from an open descriptor (pread only; the offset is left alone).
  FileProviderItem createItem(const ItemTemplate& itemTemplate, int contentsFd, Progress& progress,
                              std::stop_token stop = {});

  /// Date changes are not stored: both answer the item as its active manifest stands, or the
  /// request item when there is no key or manifest. Never throw.
  FileProviderItem handleContentModificationDateChange(const FileProviderItem& requestItem);
  FileProviderItem handleLastUsedDateChange(const FileProviderItem& requestItem);
  /// Trash is deletion: `performPermanentDeletion`, then the "deleted" notice (only after
  /// success). Refuses with 513 while read-only.
  void handleMoveToTrash(const std::string& identifier, Progress& progress);
  /// The deletion entry: read-only refusal, `performPermanentDeletion`, the "deleted" notice.
  void deleteItem(const std::string& identifier, Progress& progress);
  /// Marks the item (and everything below a folder) deleted and unsynced for upload, removes
  /// its chunk files, chunk rows and decoys, and queues the parent's badge. An item without an
  /// active manifest is already gone (no error). Throws the missing-key error or the storage error.
  void performPermanentDeletion(const std::string& identifier, Progress& progress);

  /// The parent key of a new item of a shared vault or drive share.
  SecureBytes getParentDEKForSharedVault(const std::string& parentIdentifier, SQLCipherRepositoryProtocol& dataRepository);
  /// The parent key of a new item of a personal vault: the parent folder's key, else the root key.
  SecureBytes resolveParentDEK(const std::string& parentIdentifier, SQLCipherRepositoryProtocol& dataRepository,
                               ByteView encapSeed);
  /// The personal vault's root key from the key database, or nothing when a piece is missing.
  std::optional<SecureBytes> getPersonalVaultRootDEK();

  /// The running queue of the slot (made at key application), or null without keys.
  std::shared_ptr<ChunkInsertionQueue> chunkInsertionQueue() const;
  /// Finishes what interrupted creations left in "Data" (see ItemCreation.h); run at key
  /// application, safe to run again. Never throws; failures are logged and counted as damage.
  CreationSweepReport sweepInterruptedCreations();
  std::size_t chunkSize() const;
  /// `childNamed` telling apart why nothing was found: `needsListing` when only the complete
  /// listing can answer (a clash, or a name the listing may derive: " (n)", "∕", "unknown",
  /// untrimmed); false when no row can show under `name`, so the name is absent.
  struct ChildLookup {
    std::optional<FileProviderItem> item;
    bool needsListing = true;
  };
  ChildLookup lookupChildNamed(const std::string& containerIdentifier, const std::string& name);
  // (end of section)

  // ---- Item changes: rename, move, content (FileProviderItemModify*.cpp) ----
  /// The change entry. Refuses contents, name and parent changes with 513 while read-only;
  /// a new parent that is the trash deletes the item (answers nothing); dates answer the
  /// stored item; everything else goes to the general change (`modifyItemGeneral`). Throws
  /// `FileProviderError` only.
  std::optional<FileProviderItem> modifyItem(const ItemChangeTemplate& item, unsigned changedFields,
                                             const std::optional<std::filesystem::path>& contentsPath,
                                             Progress& progress, std::stop_token stop = {});
  /// Rename and/or move in one update, or the content update; answers the template's item
  /// when there is nothing to do. Every error leaves as `mapToFileProviderError` of it.
  FileProviderItem modifyItemGeneral(const ItemChangeTemplate& item, unsigned changedFields,
                                     const std::optional<std::filesystem::path>& contentsPath, Progress& progress,
                                     std::stop_token stop = {});
  /// New name (clash-free among the active siblings) under the same parent. -1005 when the
  /// item has no active manifest. Errors pass through unmapped.
  FileProviderItem handleFileRename(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo, Progress& progress);
  FileProviderItem handleFolderRename(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo,
                                      Progress& progress);
  /// New parent (and the template's name, clash-free there), the key re-wrapped for the new
  /// parent where the kind of vault wraps under it, and for a folder every path below it;
  /// the record and the paths below are written in one transaction.
  FileProviderItem handleFileMove(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo, Progress& progress);
  FileProviderItem handleFolderMove(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo,
                                    Progress& progress);
  /// `requested`, or it with " (n)" for the smallest n from the number of clashes plus one
  /// that no other active child of `parentKey` ("" the root) shows; a file still being
  /// committed counts as a child. Names are compared as shown (trimmed), case-sensitively.
  static std::string clashFreeName(SQLCipherRepositoryProtocol& repo, const std::string& parentKey,
                                   const std::string& requested, const std::string& excludeId);
  /// The `encryptedDekByParent` to store when `record` moves under `newParentIdentifier`:
  /// kept where the wrap is under the vault's root key, made anew under the new parent's key
  /// in a drive share (from the record's key) and in My Drive (through the vault key pair).
  std::optional<std::string> rewrapForParentChange(const FileManifest& record, const std::string& newParentIdentifier,
                                                   SQLCipherRepositoryProtocol& repo, const SecureBytes& slotKey,
                                                   bool isFolder);
  /// The item's active manifest; nothing for the root. Database errors pass through.
  static std::optional<FileManifest> activeManifest(const std::string& identifier, SQLCipherRepositoryProtocol& repo);
  /// Replaces a file's content with the bytes at `newContents`, keeping its key and chunk
  /// names. Until the one transaction that drops the old rows and stores the new size and
  /// root, the old content stays whole (a failure restores the record); after it, the new
  /// chunk files are put in place (a crash leaves parts the start-up sweep finishes). One
  /// update at a time per file. Answers the item with its plain size. -1005 "Source file not
  /// found" / "File manifest not found"; -1004 for unreadable attributes; other errors pass.
  FileProviderItem handleFileContentUpdate(const ItemChangeTemplate& item, const std::filesystem::path& newContents,
                                           SQLCipherRepositoryProtocol& repo, Progress& progress,
                                           std::stop_token stop = {});
  // (end of section)

  // ---- Mount changes: a rename onto an existing item (FileProviderItemReplace.cpp) ----
  /// A rename and/or move (`changedFields`: filename and/or parent) that takes the place of
  /// `replacedIdentifier`, the new parent's item under the new name, as a POSIX rename does:
  /// the replaced item (a file, or a folder holding no active item) is marked deleted and the
  /// change stored in one transaction; the replaced file's chunk files are removed after it.
  /// Refuses with 513 while read-only, a replaced folder that still holds items with POSIX 39
  /// (ENOTEMPTY). Every error leaves as `mapToFileProviderError` of it, with nothing changed.
  FileProviderItem replaceItem(const ItemChangeTemplate& item, unsigned changedFields,
                               const std::string& replacedIdentifier, Progress& progress);
  /// True when a row below the folder is active or pending, listed yet or not (a file whose
  /// content is still being pulled counts). Throws the missing-key error or the storage error.
  bool hasLiveChildren(const std::string& folderIdentifier);
  // (end of section)

  // ---- Custom actions (FileProviderActions.cpp) ----
  /// Finder's context actions: share (a context-menu notice with the item's manifest),
  /// lock vault, share vault and unmount (notices with the vault's metadata; none in My
  /// Drive). The unmount of a received drive share sends its notice, then removes this
  /// domain. Returns at once with the progress complete; the lookups, notices and removal
  /// run on the background executor. A request breaking `finderActionRequestProblem` is
  /// refused with nothing done. Never throws; failures of the background work are logged.
  ActionOutcome performAction(const std::string& actionIdentifier, const std::vector<std::string>& itemIdentifiers,
                              Progress& progress);
  /// Waits until the background work of every action started so far has ended, at most
  /// `limit`; true when it has.
  bool waitForActions(std::chrono::milliseconds limit);
  // (end of section)

 private:
  class NotificationDelegate;
  FileProviderExtension(DomainIdentity identity, std::filesystem::path slotDirectory, ExtensionEnvironment env);
  void start();
  KeyApplyResult applyKeys(bool shared, const SecureBytes& vaultKey, const SecureBytes& second,
                           const SecureBytes& vaultPublicKey, const SecureBytes& slotEncrypted);
  bool applyBundle(const security::VaultKeyBundle& bundle);
  std::shared_ptr<LiveSQLCipherRepository> dataRepository(const SecureBytes& key);
  FileProviderItem itemFromManifest(const FileManifest& row, std::optional<std::string> identifier = std::nullopt);
  std::shared_ptr<LiveSQLCipherRepository> infoRepository(const SecureBytes& key);
  /// The open data repository and the item's active manifest; throws the missing-key error or
  /// -1005 "File manifest not found".
  std::pair<std::shared_ptr<LiveSQLCipherRepository>, FileManifest> activeFileManifest(const std::string& identifier);
  std::string fullKey() const;

  const DomainIdentity identity_;
  const std::filesystem::path slotDirectory_;
  ExtensionEnvironment env_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "FileProviderExtension"};
  CustomLogCategory notificationCategory_{"com.ombrix", "FileProviderExtension.Notification"};

  mutable std::mutex stateLock_;
  std::optional<SecureBytes> slotDBKey_;
  std::string slotName_;
  std::shared_ptr<LiveSQLCipherRepository> cachedDataRepository_, cachedInfoRepository_;

  std::mutex recoveryLock_;
  std::mutex isMyDriveLock_;
  std::optional<bool> isMyDrive_;

  std::mutex debounceLock_;
  std::optional<Clock::TimerId> pendingRefresh_;

  // ---- Item creation, dates and deletion — state ----
  std::shared_ptr<ChunkInsertionQueue> chunkQueue_;  // under stateLock_
  std::set<std::string> creationsInFlight_;            // under stateLock_; the sweep leaves them alone
  std::mutex sweepLock_;  // one sweep at a time: keys applied twice at start-up sweep twice
  /// The personal vault's root key as last read from the key database, with what it was read
  /// with: the slot record, the seed and the database files' stamp (any write changes it).
  /// Spares every creation a keychain lookup and a key-database open; gone with the keys.
  struct RootKeyMemo {
    SecureBytes slotRecord, seed;
    std::string databaseStamp;
    SecureBytes rootKey;
  };
  std::mutex rootKeyLock_;
  std::optional<RootKeyMemo> rootKeyMemo_;  // under rootKeyLock_
  void forgetPersonalRootKey();
  /// Starts a queue for `key` (taking over the batches of one it replaces), then sweeps when
  /// asked. Called after keys are applied.
  void startChunkQueue(const SecureBytes& key, bool sweep);
  void stopChunkQueue();
  void deleteDirectoryRecursively(const FileManifest& manifest, SQLCipherRepositoryProtocol& repo, Progress& progress,
                                  std::set<std::string>& visited);
  void deleteFileWithChunks(const FileManifest& manifest, SQLCipherRepositoryProtocol& repo, Progress& progress);
  FileProviderItem dateAnswer(const FileProviderItem& requestItem, bool lastUsed);
  /// The verified source of a file from its stored rows and, for rows the queue has not
  /// written yet, the queue's (a file read right after it was written).
  VerifiedChunkSource verifiedSource(SQLCipherRepositoryProtocol& repo, const FileManifest& manifest);
  /// The pending manifest of a file this process wrote whose rows the queue still holds.
  std::optional<FileManifest> queuedManifest(SQLCipherRepositoryProtocol& repo, const std::string& id);
  FileProviderItem createItemFromSource(const ItemTemplate& itemTemplate, int contentsFd, Progress& progress,
                                        std::stop_token stop);
  // (end of section)

  // ---- Item changes: rename, move, content — state ----
  enum class Placement { rename, move, both };
  /// With `deferredNotices`, the refresh signal and change notices are collected there for
  /// the caller to post after its enclosing transaction commits; without, they go at once.
  FileProviderItem applyPlacement(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo, Progress& progress,
                                  Placement placement, bool isFolder,
                                  std::vector<std::function<void()>>* deferredNotices = nullptr);
  /// Sets parent path and path of every row below `folderId` (depth first, any status, each
  /// marked unsynced); a visited set ends id cycles. Runs inside the caller's transaction.
  void updateChildrenPathsForMove(const std::string& folderId, const std::string& folderPath,
                                  SQLCipherRepositoryProtocol& repo, std::set<std::string>& visited);
  std::mutex contentUpdateLock_;
  std::condition_variable contentUpdateDone_;
  std::set<std::string> contentUpdatesInFlight_;  // under contentUpdateLock_
  // (end of section)

  // ---- Custom actions — state ----
  void startActionTask(std::function<void()> work);
  std::mutex actionsLock_;
  std::condition_variable actionsDone_;
  std::size_t actionsInFlight_ = 0;  // under actionsLock_
  // (end of section)

  std::shared_ptr<NotificationDelegate> delegate_;
  std::shared_ptr<ChunkCache> chunkCache_ = std::make_shared<ChunkCache>();
};

}  // namespace ob::fileprovider
