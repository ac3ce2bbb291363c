#include "OmbrixFileProvider/Core/FileProviderExtension.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <system_error>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/UserDatabase/UserDatabasePathService.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Queue/ParentDecorationQueueItem.h"
#include "OmbrixFileProvider/Core/FileProviderEnumerator.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "OmbrixFileProvider/Core/VerifiedContent.h"
#include "OmbrixFileProvider/Core/WorkingSetEnumerator.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::fileprovider {

// MARK: Environment

ExtensionEnvironment ExtensionEnvironment::withDefaults() const {
  ExtensionEnvironment e = *this;
  if (!e.clock) e.clock = &SystemClock::shared();
  if (!e.secrets) e.secrets = &RuntimeSecretStore::shared();
  if (!e.keychainHelper) e.keychainHelper = &SQLCipherKeychainHelper::shared();
  if (!e.keyManager) e.keyManager = &VaultKeyManager::shared();
  if (!e.loadKeyBundle)
    e.loadKeyBundle = [](const std::string& id) { return security::FPKeychainCache::load(id); };
  if (!e.deleteKeyBundle) e.deleteKeyBundle = [](const std::string& id) { security::FPKeychainCache::remove(id); };
  if (!e.groupDefaults)
    e.groupDefaults = [] { return platform::UserDefaults::suite(AppConfiguration::appGroupIdentifier()); };
  if (!e.vaultType) {
    e.vaultType = [](const std::string& userId, const std::string& workspaceId,
                     const std::string& vaultName) -> std::optional<std::string> {
      // The file first: without it there is nothing to ask the keychain for, and this is
      // asked for every item shown until the answer is known.
      const auto path = features::UserDatabasePathService::shared().getDatabasePath(userId);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;  // never create it
      auto key = security::OBSecurity::shared().getCommonDatabaseEncryptedKey(userId);
      if (!key) return std::nullopt;
      auto db = SQLCipherManager::open(path, *key);
      auto rows = db->executeQuery("SELECT type FROM vault_configs WHERE name = ? AND workspace_id = ? LIMIT 1",
                                   Bindings{vaultName, workspaceId});
      if (rows.empty()) return std::nullopt;
      auto it = rows.front().find("type");
      if (it == rows.front().end() || !it->second.text()) return std::nullopt;
      return *it->second.text();
    };
  }
  if (!e.signal) e.signal = [](const std::vector<std::string>&) {};
  if (!e.keysCleared) e.keysCleared = [] {};
  return e;
}

// MARK: Notifications

class FileProviderExtension::NotificationDelegate final : public OBSharedNotificationManagerDelegate {
 public:
  explicit NotificationDelegate(std::weak_ptr<FileProviderExtension> owner) : owner_(std::move(owner)) {}
  void notificationManagerVaultStateChanged(OBSharedNotificationManager&, const std::string& vaultName,
                                            bool isUnlocked) override {
    // Keys and repositories stay: only the key bridge or a lock of the mount clears them.
    OB_LOG_ERROR(CustomLogCategory("com.ombrix", "FileProviderExtension.Notification"),
                 "📥 FileProvider: Vault state changed - " + vaultName + " (" + (isUnlocked ? "unlocked" : "locked") +
                     ")");
  }
  void notificationManagerFileChanged(OBSharedNotificationManager&, const std::string& vaultName,
                                      const std::string&, const std::string&, const std::string& changeType,
                                      const NotificationMetadata& metadata) override {
    if (auto owner = owner_.lock()) owner->handleFileChanged(vaultName, changeType, metadata);
  }
  void notificationManagerConnectionStateChanged(OBSharedNotificationManager&, bool connected) override {
    OB_LOG_ERROR(CustomLogCategory("com.ombrix", "FileProviderExtension.Notification"),
                 std::string("🔌 FileProvider: Connection ") + (connected ? "established" : "lost"));
  }
  void notificationManagerFinderMenuContext(OBSharedNotificationManager&, const FinderContextMenuNotification&) override {}

 private:
  std::weak_ptr<FileProviderExtension> owner_;
};

// MARK: Creation

FileProviderExtension::FileProviderExtension(DomainIdentity identity, std::filesystem::path slotDirectory,
                                             ExtensionEnvironment env)
    : identity_(std::move(identity)), slotDirectory_(std::move(slotDirectory)), env_(env.withDefaults()) {
  slotName_ = identity_.slotName;
}

FileProviderExtension::~FileProviderExtension() {
  if (env_.notifications && delegate_) env_.notifications->removeDelegate(identity_.vaultName);
  if (pendingRefresh_) env_.clock->cancel(*pendingRefresh_);
}

std::shared_ptr<FileProviderExtension> FileProviderExtension::create(DomainIdentity identity,
                                                                     std::filesystem::path slotDirectory,
                                                                     ExtensionEnvironment environment) {
  auto ext = std::shared_ptr<FileProviderExtension>(
      new FileProviderExtension(std::move(identity), std::move(slotDirectory), std::move(environment)));
  ext->start();
  return ext;
}

void FileProviderExtension::start() {
  try {
    platform::ensureDirectory(slotDirectory_, 0700);
    OB_LOG_INFO(logCategory_, "✅ Created slot directory at: " + slotDirectory_.string());
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, "❌ [FileProvider] Failed to create slot directory: " + slotDirectory_.string() +
                                  " | " + e.what());
  }
  OB_LOG_INFO(logCategory_, "📁 [FileProvider] Initialized for vault: " + identity_.vaultName +
                                " (isSharedVault: " + (identity_.isSharedVault() ? "YES" : "NO") +
                                ", isDriveSharing: " + (identity_.isDriveSharing() ? "YES" : "NO") + ")");
  resetStagingDirectory();
  std::optional<security::VaultKeyBundle> bundle;
  try {
    bundle = env_.loadKeyBundle(identity_.identifier);
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, std::string("⚠️ [FileProvider] Key bundle unreadable: ") + e.what());
  }
  if (bundle) {
    if (applyBundle(*bundle))
      OB_LOG_INFO(logCategory_, std::string("🔑 [FileProvider] Keys recovered from Keychain (") +
                                    (identity_.isSharedVault() || identity_.isDriveSharing() ? "SharedVault"
                                                                                             : "PersonalVault") +
                                    ")");
  } else {
    OB_LOG_INFO(logCategory_, "🔒 [FileProvider] No cached keys in Keychain for domain: " + identity_.identifier);
  }
  try {
    env_.deleteKeyBundle(identity_.identifier);
  } catch (const std::exception&) {
  }
  if (env_.notifications) {
    delegate_ = std::make_shared<NotificationDelegate>(weak_from_this());
    env_.notifications->addDelegate(delegate_, identity_.vaultName);
    env_.notifications->start();
  }
}

std::string FileProviderExtension::slotName() const {
  std::lock_guard lock(stateLock_);
  return slotName_;
}

std::string FileProviderExtension::fullKey() const {
  return RuntimeSecretStore::key(identity_.userId, identity_.workspaceId, identity_.vaultName, slotName());
}

// MARK: Keys

bool FileProviderExtension::applyBundle(const security::VaultKeyBundle& bundle) {
  const SecureBytes slot(bundle.slotEncrypted.begin(), bundle.slotEncrypted.end());
  if (bundle.isSharedVault || bundle.isDriveSharing.value_or(false)) {
    if (bundle.slotName && isSinglePathComponent(*bundle.slotName)) {
      std::lock_guard lock(stateLock_);
      slotName_ = *bundle.slotName;
    }
    SecureBytes publicKey;
    if (bundle.vaultPublicKey) publicKey.assign(bundle.vaultPublicKey->begin(), bundle.vaultPublicKey->end());
    return applySharedVaultRuntimeKeys(bundle.vaultKey, bundle.rootDek.value_or(SecureBytes{}), publicKey, slot).ok;
  }
  return applyRuntimeKeys(bundle.vaultKey, bundle.encapSeed.value_or(SecureBytes{}), slot).ok;
}

KeyApplyResult FileProviderExtension::applyRuntimeKeys(const SecureBytes& vaultKey, const SecureBytes& encapSeed,
                                                       const SecureBytes& slotEncrypted) {
  return applyKeys(false, vaultKey, encapSeed, {}, slotEncrypted);
}

KeyApplyResult FileProviderExtension::applySharedVaultRuntimeKeys(const SecureBytes& vaultKey,
                                                                  const SecureBytes& rootDek,
                                                                  const SecureBytes& vaultPublicKey,
                                                                  const SecureBytes& slotEncrypted) {
  return applyKeys(true, vaultKey, rootDek, vaultPublicKey, slotEncrypted);
}

KeyApplyResult FileProviderExtension::applyKeys(bool shared, const SecureBytes& vaultKey, const SecureBytes& second,
                                                const SecureBytes& vaultPublicKey,
                                                const SecureBytes& slotEncrypted) {
  const std::string tag = shared ? "[SharedVault] " : "";
  // Sizes first: a wrong value must change nothing.
  auto refuse = [&](const std::string& what) {
    OB_LOG_INFO(logCategory_, "❌ " + tag + "Keys refused: " + what);
    return KeyApplyResult{false, what};
  };
  if (vaultKey.size() != KeySizes::vaultKey) return refuse("the vault key must be 32 bytes");
  if (shared) {
    if (second.size() != KeySizes::rootDek) return refuse("the root key must be 32 bytes");
    if (vaultPublicKey.size() != KeySizes::vaultPublicKey) return refuse("the vault public key must be 1184 bytes");
  } else if (second.size() != KeySizes::encapSeed) {
    return refuse("the encapsulation seed must be 64 bytes");
  }
  if (slotEncrypted.size() < KeySizes::slotRecordMin || slotEncrypted.size() > KeySizes::slotRecordMax)
    return refuse("the slot record must be 1 to 4096 bytes");

  OB_LOG_INFO(logCategory_, "🔑 " + tag + "Keys received via XPC, initializing databases (split v2)...");
  std::shared_ptr<LiveSQLCipherRepository> data, info;
  try {
    platform::ensureDirectory(slotDirectory_, 0700);
    data = LiveSQLCipherRepository::open((slotDirectory_ / slotDataFileName).string(), vaultKey);
    data->initializeDatabase({TableDescriptor::of<FileManifest>(), TableDescriptor::of<ChunkMetadata>(),
                              TableDescriptor::of<FileManifestConflict>(), TableDescriptor::of<DecoyChunk>(),
                              TableDescriptor::of<ParentDecorationQueueItem>()});
    info = LiveSQLCipherRepository::open((slotDirectory_ / slotInfoFileName).string(), vaultKey);
    info->initializeDatabase({TableDescriptor::of<SlotConfig>(), TableDescriptor::of<SlotKeyMaterial>()});
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, "❌ " + tag + "Failed to initialize database after receiving keys: " + e.what());
    return KeyApplyResult{false, std::string("the slot's databases do not open with these keys: ") + e.what()};
  }
  OB_LOG_INFO(logCategory_, "✅ " + tag + "Databases initialized successfully after receiving keys");

  std::shared_ptr<LiveSQLCipherRepository> oldData, oldInfo;
  {
    std::lock_guard lock(stateLock_);
    slotDBKey_ = vaultKey;
    oldData = std::exchange(cachedDataRepository_, data);
    oldInfo = std::exchange(cachedInfoRepository_, info);
  }
  const auto key = fullKey();
  if (shared)
    env_.secrets->setSecrets(key, vaultKey, std::nullopt, slotEncrypted, second, vaultPublicKey);
  else
    env_.secrets->setSecrets(key, vaultKey, second, slotEncrypted, std::nullopt, std::nullopt);
  env_.keychainHelper->setVaultKey(vaultKey, identity_.userId, identity_.workspaceId, identity_.vaultName);
  if (!shared)
    env_.keychainHelper->setEncapSeed(second, identity_.userId, identity_.workspaceId, identity_.vaultName,
                                      slotName());
  OB_LOG_INFO(logCategory_, "✅ [FileProvider] slotDBKey set: " + std::to_string(vaultKey.size()) + " bytes");
  forgetPersonalRootKey();
  startChunkQueue(vaultKey, true);
  return KeyApplyResult{true, {}};
}

void FileProviderExtension::clearRuntimeKeys() {
  std::shared_ptr<LiveSQLCipherRepository> data, info;
  std::string slot;
  {
    std::lock_guard lock(stateLock_);
    slotDBKey_.reset();
    data = std::move(cachedDataRepository_);
    info = std::move(cachedInfoRepository_);
    cachedDataRepository_.reset();
    cachedInfoRepository_.reset();
    slot = slotName_;
  }
  stopChunkQueue();
  forgetPersonalRootKey();
  env_.secrets->clear(RuntimeSecretStore::key(identity_.userId, identity_.workspaceId, identity_.vaultName, slot));
  env_.keychainHelper->clear(identity_.userId, identity_.workspaceId, identity_.vaultName, slot);
  env_.keyManager->purgeVault(identity_.userId, identity_.workspaceId, identity_.vaultName);
  if (data) data->close();
  if (info) info->close();
  OB_LOG_INFO(logCategory_, "🔒 [FileProvider] Runtime keys cleared");
  env_.keysCleared();
}

bool FileProviderExtension::hasKeys() const {
  std::lock_guard lock(stateLock_);
  return slotDBKey_.has_value();
}

std::optional<SecureBytes> FileProviderExtension::getSlotKey() {
  {
    std::lock_guard lock(stateLock_);
    if (slotDBKey_) return slotDBKey_;
  }
  std::lock_guard recovery(recoveryLock_);
  {
    std::lock_guard lock(stateLock_);
    if (slotDBKey_) return slotDBKey_;  // another caller recovered meanwhile
  }
  std::optional<security::VaultKeyBundle> bundle;
  try {
    bundle = env_.loadKeyBundle(identity_.identifier);
  } catch (const std::exception&) {
  }
  if (!bundle || bundle->vaultKey.empty()) return std::nullopt;
  if (!applyBundle(*bundle)) return std::nullopt;
  std::lock_guard lock(stateLock_);
  return slotDBKey_;
}

std::shared_ptr<LiveSQLCipherRepository> FileProviderExtension::dataRepository(const SecureBytes& key) {
  {
    std::lock_guard lock(stateLock_);
    if (cachedDataRepository_ && !cachedDataRepository_->isClosed()) return cachedDataRepository_;
  }
  auto repo = openExistingSlotData(slotDirectory_, key);
  if (!repo) return nullptr;
  std::lock_guard lock(stateLock_);
  if (!slotDBKey_) return repo;  // keys cleared meanwhile: use once, never cache
  if (!cachedDataRepository_ || cachedDataRepository_->isClosed()) cachedDataRepository_ = repo;
  return cachedDataRepository_;
}

// MARK: Items

namespace {
FileProviderError mapLookupError(const std::exception& e) {
  std::shared_ptr<const FileProviderError> underlying;
  if (auto* fp = dynamic_cast<const FileProviderError*>(&e))
    underlying = std::make_shared<FileProviderError>(*fp);
  else
    underlying = std::make_shared<FileProviderError>("Error", -1, e.what());
  if (dynamic_cast<const SQLCipherError*>(&e))
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                             "Database access failed", "Unable to access encrypted database", underlying);
  const std::string text = e.what();
  if (text.find("network") != std::string::npos || text.find("connection") != std::string::npos)
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                             "Server unreachable", "Unable to connect to the storage backend", underlying);
  return FileProviderError(FileProviderError::cocoaDomain, FileProviderError::readUnknown, "Item lookup failed",
                           "An unexpected error occurred during item lookup", underlying);
}
}  // namespace

std::shared_ptr<LiveSQLCipherRepository> FileProviderExtension::infoRepository(const SecureBytes& key) {
  {
    std::lock_guard lock(stateLock_);
    if (cachedInfoRepository_ && !cachedInfoRepository_->isClosed()) return cachedInfoRepository_;
  }
  const auto path = slotDirectory_ / slotInfoFileName;
  std::error_code ec;
  if (key.empty() || !std::filesystem::is_regular_file(path, ec)) return nullptr;
  auto repo = LiveSQLCipherRepository::open(path.string(), key);
  std::lock_guard lock(stateLock_);
  if (!slotDBKey_) return repo;  // keys cleared meanwhile: use once, never cache
  if (!cachedInfoRepository_ || cachedInfoRepository_->isClosed()) cachedInfoRepository_ = repo;
  return cachedInfoRepository_;
}

FileProviderItem FileProviderExtension::itemFromManifest(const FileManifest& row, std::optional<std::string> identifier) {
  const bool integrity = row.pullStatus == FileManifestPullStatus::integrityFailed;
  auto flags = currentSupportFlags();
  flags.share = flags.share && row.isSync;
  std::optional<std::string> version(row.currentVersion);
  return FileProviderItem(identifier.value_or(row.id), row.type == FileType::directory,
                          FileProviderItem::containerIdentifier(row.parentId),
                          row.fileName.value_or(""), row.originalSize, row.createdTime,
                          row.lastUpdatedTime ? row.lastUpdatedTime : row.createdTime, version, version, true,
                          isReadOnlyMode(), integrity ? FileDecorationState::error : row.decorationState,
                          integrity ? std::optional<std::string>("Integrity check failed") : row.decorationLabel,
                          flags, env_.clock->wallNow());
}

FileProviderItem FileProviderExtension::item(const std::string& identifier, std::stop_token stop) {
  OB_LOG_INFO(logCategory_, "🔍 [item] Requesting item for identifier: " + identifier);
  if (stop.stop_requested()) throw FileProviderError::cancelled();
  const auto now = env_.clock->wallNow();
  if (identifier == rootContainerItemIdentifier) {
    auto flags = currentSupportFlags();
    flags.share = false;
    return FileProviderItem(identifier, true, std::nullopt, "Root", std::nullopt, now, now, std::nullopt,
                            std::nullopt, true, isReadOnlyMode(), FileDecorationState::none, std::nullopt, flags, now);
  }
  if (identifier == trashContainerItemIdentifier)
    return FileProviderItem(identifier, true, std::string(rootContainerItemIdentifier), "Trash", std::nullopt, now,
                            now, std::nullopt, std::nullopt, true, isReadOnlyMode(), FileDecorationState::none,
                            std::nullopt, FinderFlags{}, now);
  if (identifier.starts_with("NSFileProvider")) {
    OB_LOG_INFO(logCategory_, "⚠️ [item] Unsupported system identifier: " + identifier);
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                            "System identifier not supported",
                            "The requested item identifier is not supported by this provider");
  }
  const std::string path = identifier.starts_with("path:") ? identifier.substr(5) : identifier;
  const auto slash = path.find_last_of('/');
  const std::string lookupId = slash == std::string::npos ? path : path.substr(slash + 1);
  std::optional<FileManifest> row;
  try {
    auto key = getSlotKey();
    if (!key) throw FileProviderError::missingKey();
    if (stop.stop_requested()) throw FileProviderError::cancelled();
    if (auto repo = dataRepository(*key)) {
      row = queryActiveManifest(*repo, lookupId);
      if (!row) row = queuedManifest(*repo, lookupId);  // written here, rows still queued
    }
  } catch (const FileProviderError& e) {
    if (e.code() == FileProviderError::userCancelled && e.domain() == FileProviderError::cocoaDomain) throw;
    OB_LOG_INFO(logCategory_, "❌ [item] Error retrieving item for " + identifier + ": " + e.what());
    throw mapLookupError(e);
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, "❌ [item] Error retrieving item for " + identifier + ": " + e.what());
    throw mapLookupError(e);
  }
  if (!row) {
    OB_LOG_INFO(logCategory_, "❌ [item] Item not found in database: " + path);
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem, "Item not found",
                            "The requested item does not exist in the provider's database");
  }
  OB_LOG_INFO(logCategory_, "✅ [item] Found manifest in database for: " + path);
  return itemFromManifest(*row);
}

// MARK: Content

DEKSources FileProviderExtension::dekSources() {
  std::weak_ptr<FileProviderExtension> weak = weak_from_this();
  DEKSources sources;
  sources.encapSeed = [weak]() -> std::optional<SecureBytes> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->env_.secrets->encapSeed(self->fullKey());
  };
  sources.oldPrivateKey = [weak](const std::string& version) -> std::optional<SecureBytes> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    auto key = self->getSlotKey();
    if (!key) throw FileProviderError::missingKey();
    auto info = self->infoRepository(*key);
    if (!info) return std::nullopt;
    return oldPrivateKeyFromSlotInfo(*info, self->slotName(), version);
  };
  return sources;
}

std::optional<SecureBytes> FileProviderExtension::getOldPrivateKey(const std::string& keyVersion) {
  auto key = getSlotKey();
  if (!key) {
    OB_LOG_INFO(logCategory_, "❌ [getOldPrivateKey] Slot DB key not set");
    return std::nullopt;
  }
  auto info = infoRepository(*key);
  if (!info) return std::nullopt;
  return oldPrivateKeyFromSlotInfo(*info, slotName(), keyVersion);
}

std::pair<std::shared_ptr<LiveSQLCipherRepository>, FileManifest> FileProviderExtension::activeFileManifest(
    const std::string& identifier) {
  const std::string path = identifier.starts_with("path:") ? identifier.substr(5) : identifier;
  const auto slash = path.find_last_of('/');
  const std::string id = slash == std::string::npos ? path : path.substr(slash + 1);
  auto key = getSlotKey();
  if (!key) throw FileProviderError::missingKey();
  auto repo = dataRepository(*key);
  std::optional<FileManifest> manifest = repo ? queryActiveManifest(*repo, id) : std::nullopt;
  if (!manifest && repo) manifest = queuedManifest(*repo, id);
  if (!manifest)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                            "File manifest not found");
  return {std::move(repo), std::move(*manifest)};
}

std::shared_ptr<ContentReader> FileProviderExtension::openContent(const std::string& identifier) {
  auto [repo, manifest] = activeFileManifest(identifier);
  if (manifest.originalSize && *manifest.originalSize == 0) return nullptr;
  auto source = std::make_shared<const VerifiedChunkSource>(verifiedSource(*repo, manifest));
  Executor* ahead = env_.readAheadExecutor ? env_.readAheadExecutor : &TaskPool::shared();
  return std::make_shared<ContentReader>(std::move(source), manifest.originalSize, chunkCache_, ahead);
}

FileManifest FileProviderExtension::decryptWithDEK(const std::string& identifier,
                                                   const std::filesystem::path& destination) {
  auto [repo, found] = activeFileManifest(identifier);
  std::optional<FileManifest> manifest = std::move(found);
  if (manifest->originalSize && *manifest->originalSize == 0) {
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "create empty file");
    OB_LOG_INFO(logCategory_, "✅ Successfully decrypted file using encrypted DEK: 0 bytes");
    return *manifest;
  }
  try {
    decryptChunksToFile(verifiedSource(*repo, *manifest), destination);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw;
  }
  OB_LOG_INFO(logCategory_, "✅ Successfully decrypted file using encrypted DEK: " +
                                std::to_string(manifest->originalSize.value_or(0)) + " bytes");
  return *manifest;
}

FileProviderExtension::FetchedContents FileProviderExtension::fetchContents(const std::string& identifier,
                                                                            Progress& progress) {
  progress.completedUnitCount = 10;
  const auto staging = slotDirectory_ / "Staging";
  try {
    platform::ensureDirectory(staging, 0700);
  } catch (const std::exception&) {
    // The write below fails and reports it.
  }
  const auto destination = staging / SharedNotificationFiles::newUUIDText();
  progress.completedUnitCount = 30;
  FileManifest manifest;
  try {
    manifest = decryptWithDEK(identifier, destination);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw;
  }
  progress.completedUnitCount = 90;
  FileProviderItem item = itemFromManifest(manifest, identifier);
  item.isDirectory = false;
  std::string noticePath = identifier;
  if (identifier == rootContainerItemIdentifier)
    noticePath = "/";
  else
    std::replace(noticePath.begin(), noticePath.end(), '_', '/');
  notifyFileChange(noticePath, "last_modified",
                   {{"type", "file"},
                    {"filename", item.filename()},
                    {"size", std::to_string(manifest.originalSize.value_or(0))}});
  progress.completedUnitCount = 100;
  return FetchedContents{destination, std::move(item)};
}

std::optional<FileProviderItem> FileProviderExtension::childNamed(const std::string& container,
                                                                  const std::string& name) {
  return lookupChildNamed(container, name).item;
}

FileProviderExtension::ChildLookup FileProviderExtension::lookupChildNamed(const std::string& container,
                                                                           const std::string& name) {
  // Names the full listing may hand out differently: "/" shown as "∕", the stand-in for an
  // empty name, and the " (n)" of a clash all need the complete listing.
  if (name.empty() || name == "unknown" || name.find("\xE2\x88\x95") != std::string::npos ||
      name != FileProviderItem::trimmed(name))
    return {};
  auto key = getSlotKey();
  if (!key) throw FileProviderError::missingKey();
  std::string parent;
  if (container != rootContainerItemIdentifier) {
    const std::string path = resolveParentPath(container);
    const auto slash = path.find_last_of('/');
    parent = slash == std::string::npos ? path : path.substr(slash + 1);
    if (parent.empty()) return {};
  }
  auto ctx = enumeratorContext();
  auto repo = openExistingSlotData(slotDirectory_, ctx.resolveVaultKey());
  if (!repo) return {};
  auto rows = queryChildrenNamed(*repo, parent, name, 2);
  if (rows.size() == 1) return ChildLookup{makeListingItem(rows.front(), ctx), false};
  if (!rows.empty()) return {};  // a clash: the listing tells the rows apart
  // No row has the name. Only a clash suffix can still make the listing show it.
  static const std::regex clashSuffix(R"( \([0-9]+\)$)");
  return ChildLookup{std::nullopt, std::regex_search(name, clashSuffix)};
}

std::string FileProviderExtension::resolveParentPath(const std::string& parentIdentifier) {
  if (parentIdentifier == rootContainerItemIdentifier) return "";
  return parentIdentifier.starts_with("path:") ? parentIdentifier.substr(5) : parentIdentifier;
}

std::string FileProviderExtension::resolveParentManifestId(const std::string& parentIdentifier,
                                                           SQLCipherRepositoryProtocol& repo) {
  if (parentIdentifier == rootContainerItemIdentifier) return "";
  const std::string path = resolveParentPath(parentIdentifier);
  const auto slash = path.find_last_of('/');
  const std::string id = slash == std::string::npos ? path : path.substr(slash + 1);
  auto row = queryActiveManifest(repo, id);
  return row ? row->id : "";
}

EnumeratorContext FileProviderExtension::enumeratorContext() {
  EnumeratorContext c;
  c.slotDirectory = slotDirectory_;
  c.vaultName = identity_.vaultName;
  c.userId = identity_.userId;
  c.workspaceId = identity_.workspaceId;
  c.vaultId = identity_.vaultId;
  c.domain = domainFlags();
  c.secrets = env_.secrets;
  c.keyManager = env_.keyManager;
  c.clock = env_.clock;
  std::weak_ptr<FileProviderExtension> weak = weak_from_this();
  c.isReadOnlyMode = [weak] {
    auto self = weak.lock();
    return self ? self->isReadOnlyMode() : false;
  };
  return c;
}

std::unique_ptr<Enumerator> FileProviderExtension::enumerator(const std::string& container) {
  OB_LOG_INFO(logCategory_, "🔍 [ENUMERATOR] Creating enumerator for: " + container);
  if (container == workingSetContainerItemIdentifier)
    return std::make_unique<WorkingSetEnumerator>(enumeratorContext());
  if (container == trashContainerItemIdentifier) return std::make_unique<EmptyEnumerator>();
  return std::make_unique<FileProviderEnumerator>(container, enumeratorContext());
}

namespace {
struct CollectingObserver final : EnumerationObserver {
  std::vector<FileProviderItem> items;
  std::optional<std::string> next;
  std::optional<FileProviderError> error;
  void didEnumerateItems(std::vector<FileProviderItem> page) override {
    for (auto& i : page) items.push_back(std::move(i));
  }
  void finishEnumerating(std::optional<std::string> nextPage) override { next = std::move(nextPage); }
  void finishEnumeratingWithError(const FileProviderError& e) override { error = e; }
};
}  // namespace

std::vector<FileProviderItem> FileProviderExtension::children(const std::string& container) {
  if (!getSlotKey()) throw FileProviderError::missingKey();
  auto e = enumerator(container);
  CollectingObserver observer;
  std::string page = initialPageSortedByName;
  for (;;) {
    observer.next.reset();
    e->enumerateItems(observer, page);
    if (observer.error) throw *observer.error;
    if (!observer.next) break;
    page = *observer.next;
  }
  return std::move(observer.items);
}

// MARK: Modes

bool FileProviderExtension::isReadOnlyMode() {
  if (identity_.vaultId.empty()) return false;
  auto defaults = env_.groupDefaults ? env_.groupDefaults() : nullptr;
  if (!defaults) return false;
  return defaults->boolForKey("vault.readOnly." + identity_.userId + "." + identity_.workspaceId + "." +
                              identity_.vaultId);
}

bool FileProviderExtension::isMyDrive() {
  if (identity_.isSharedVault() || identity_.isDriveSharing()) return false;
  std::lock_guard lock(isMyDriveLock_);
  if (isMyDrive_) return *isMyDrive_;
  try {
    auto type = env_.vaultType(identity_.userId, identity_.workspaceId, identity_.vaultName);
    if (!type) {
      OB_LOG_INFO(logCategory_, "⚠️ [isMyDrive] No row found for vault '" + identity_.vaultName + "' in workspace '" +
                                    identity_.workspaceId + "', will retry");
      return false;
    }
    isMyDrive_ = *type == "DRIVE";
    return *isMyDrive_;
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, std::string("❌ [isMyDrive] Error checking vault type: ") + e.what());
    return false;
  }
}

DomainFlags FileProviderExtension::domainFlags() {
  return DomainFlags{identity_.isSharedVault(), identity_.isDriveSharing(), isMyDrive()};
}

FinderFlags FileProviderExtension::currentSupportFlags() { return FinderFlags::forDomain(domainFlags(), true); }

void FileProviderExtension::resetStagingDirectory() {
  const auto staging = slotDirectory_ / "Staging";
  std::error_code ec;
  if (std::filesystem::exists(staging, ec)) {
    std::filesystem::remove_all(staging, ec);
    if (ec) {
      OB_LOG_INFO(logCategory_, "⚠️ Failed to reset staging directory: " + ec.message());
      return;
    }
  }
  try {
    platform::ensureDirectory(staging, 0700);
    OB_LOG_INFO(logCategory_, "🧹 Staging directory recreated");
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, std::string("⚠️ Failed to reset staging directory: ") + e.what());
  }
}

// MARK: Refresh

void FileProviderExtension::forceCompleteRefresh() {
  OB_LOG_INFO(logCategory_, "🔍 Forcing complete domain refresh for open Finder windows");
  env_.signal({rootContainerItemIdentifier, workingSetContainerItemIdentifier});
}

void FileProviderExtension::signalEnumerators(const std::vector<std::string>& identifiers) {
  std::vector<std::string> out;
  for (const auto& id : identifiers)
    out.push_back(id == ".rootContainer" ? std::string(rootContainerItemIdentifier) : id);
  out.emplace_back(workingSetContainerItemIdentifier);
  env_.signal(out);
}

void FileProviderExtension::debouncedForceCompleteRefresh() {
  std::weak_ptr<FileProviderExtension> weak = weak_from_this();
  std::lock_guard lock(debounceLock_);
  if (pendingRefresh_) env_.clock->cancel(*pendingRefresh_);
  pendingRefresh_ = env_.clock->scheduleAfter(refreshDebounce, [weak] {
    if (auto self = weak.lock()) {
      OB_LOG_ERROR(self->notificationCategory_, "🔄 FileProvider: Executing debounced forceCompleteRefresh");
      self->forceCompleteRefresh();
    }
  });
}

void FileProviderExtension::invalidate() {
  if (env_.notifications) env_.notifications->removeDelegate(identity_.vaultName);
  stopChunkQueue();
  {
    std::lock_guard lock(stateLock_);
    cachedDataRepository_.reset();
    cachedInfoRepository_.reset();
  }
  resetStagingDirectory();
  OB_LOG_INFO(logCategory_, "🧹 FileProvider invalidated - staging directory and DB connections cleaned up");
}

// MARK: Notices

void FileProviderExtension::notifyFileChange(const std::string& filePath, const std::string& changeType,
                                             NotificationMetadata metadata) {
  if (!env_.notifications) return;
  metadata["slotDirectory"] = slotDirectory_.string();
  if (!identity_.groupKeyVersion.empty()) metadata["groupKeyVersion"] = identity_.groupKeyVersion;
  bool sent = env_.notifications->notifyFileChanged(identity_.vaultName, slotName(), filePath, changeType, metadata).get();
  OB_LOG_ERROR(notificationCategory_, (sent ? "📤 FileProvider: Successfully sent file change notification - "
                                            : "❌ FileProvider: Failed to send file change notification - ") +
                                          changeType + ": " + filePath);
}

void FileProviderExtension::handleFileChanged(const std::string& vaultName, const std::string& changeType,
                                              const NotificationMetadata& metadata) {
  if (vaultName != identity_.vaultName) {
    OB_LOG_ERROR(notificationCategory_, "ℹ️ FileProvider: Ignoring file change for different vault");
    return;
  }
  if (changeType == "metadata_sync_completed") {
    OB_LOG_ERROR(notificationCategory_, "🔄 FileProvider: Pull sync completed, scheduling debounced refresh");
    debouncedForceCompleteRefresh();
  } else if (changeType == "decoration_update") {
    auto it = metadata.find("containers");
    if (it != metadata.end() && !it->second.empty()) {
      std::vector<std::string> pieces;
      std::string cur;
      for (char c : it->second + ",") {
        if (c == ',') {
          if (!cur.empty()) pieces.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      OB_LOG_ERROR(notificationCategory_,
                   "🔄 FileProvider: Decoration update for " + std::to_string(pieces.size()) + " containers");
      signalEnumerators(pieces);
    } else {
      signalEnumerators({".rootContainer"});
    }
  }
}

}  // namespace ob::fileprovider
