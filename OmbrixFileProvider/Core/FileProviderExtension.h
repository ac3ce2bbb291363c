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

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBSecurity/Enclave/FPKeychainCache.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OmbrixFileProvider/Core/ContentReader.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"
#include "OmbrixFileProvider/Core/DomainIdentity.h"
#include "OmbrixFileProvider/Core/Enumeration.h"
#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "OmbrixFileProvider/Core/FileProviderItem.h"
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

  std::shared_ptr<NotificationDelegate> delegate_;
  std::shared_ptr<ChunkCache> chunkCache_ = std::make_shared<ChunkCache>();
};

}  // namespace ob::fileprovider
