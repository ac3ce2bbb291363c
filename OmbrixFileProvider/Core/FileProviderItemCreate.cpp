// Creation of files and folders: keys, chunk files, the manifest row and the hand-over of the
// chunk rows to the queue.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBStorage/Manifest/FileManifestDEKItem.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OBVault/Decoy/OBDecoy.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "Platform/Files/FileUtilities.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::fileprovider {

// MARK: Chunk file names

std::string chunkPartFileName(const std::string& name) { return "." + name + chunkPartSuffix; }

std::optional<std::string> chunkNameOfPartFile(const std::string& fileName) {
  const std::string suffix = chunkPartSuffix;
  if (fileName.size() <= 1 + suffix.size() || fileName.front() != '.' || !fileName.ends_with(suffix))
    return std::nullopt;
  std::string name = fileName.substr(1, fileName.size() - 1 - suffix.size());
  if (!parseChunkName(name)) return std::nullopt;
  return name;
}

std::optional<std::pair<std::string, std::int64_t>> parseChunkName(const std::string& name) {
  static const std::string marker = "_chunk_";
  const auto at = name.rfind(marker);
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string digits = name.substr(at + marker.size());
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const std::int64_t index = std::stoll(digits);
  if (index > 0xFFFFFFFFLL) return std::nullopt;
  std::string id = name.substr(0, at);
  // The id names files in "Data": it must stay one path component.
  if (!isSinglePathComponent(id) || id.starts_with(".")) return std::nullopt;
  return std::make_pair(std::move(id), index);
}

namespace {

void logInfo(const std::string& message, const char* function) {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  Log().info(message, category, "OmbrixFileProvider/FileProviderItemCreate", function, __LINE__);
}

std::string noticePathOf(const std::string& identifier) {
  if (identifier == rootContainerItemIdentifier) return "/";
  std::string path = identifier;
  std::replace(path.begin(), path.end(), '_', '/');
  return path;
}

void fsyncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), "fsync " + path.string());
}

void writeFileDurably(const std::filesystem::path& path, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path.filename().string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "write " + path.filename().string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "fsync " + path.filename().string());
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + path.filename().string());
}

struct KeyFields {
  SecureBytes dek;
  Bytes vaultPublicKey, encapDekByVault, encapCipherTextByVault;
  std::string vaultPublicKeyVersion;
  std::optional<std::string> encryptedDekByParent;
};

KeyFields decodeKeyFields(SecureBytes dek, const std::string& encapDek, const std::string& ciphertext,
                          const std::string& publicKey, std::string version, std::optional<std::string> byParent) {
  auto a = base64Decode(encapDek), b = base64Decode(ciphertext), c = base64Decode(publicKey);
  if (!a || !b || !c) throw FileProviderError("FileProviderError", 2, "Failed to decode DEK encapsulation result");
  return KeyFields{std::move(dek), std::move(*c), std::move(*a), std::move(*b), std::move(version), std::move(byParent)};
}

struct StoreRequest {
  std::string filename, path, id, parentFolderId, parentPath, parentIdentifier;
  std::int64_t originalSize = 0;
  bool isFolder = false;
  std::optional<std::string> merkleRoot;
  Timestamp creationTime{};
  FileStatus status = FileStatus::active;
};

FileManifest manifestRecord(const StoreRequest& r, const KeyFields& keys) {
  FileManifest m;
  m.id = r.id;
  m.parentId = r.parentFolderId;
  m.path = r.path;
  m.parentPath = r.parentFolderId.empty() ? std::string() : r.parentPath;
  m.status = r.status;
  m.currentVersion = SharedNotificationFiles::newUUIDText();
  m.previousVersion = "";
  m.manifestId = "";
  m.lastUpdatedTime = r.creationTime;
  m.createdTime = r.creationTime;
  m.type = r.isFolder ? FileType::directory : FileType::file;
  m.fileName = r.filename;
  m.originalSize = r.originalSize;
  m.isSync = false;
  m.vaultPublicKey = base64Encode(keys.vaultPublicKey);
  m.vaultPublicKeyVersion = keys.vaultPublicKeyVersion;
  m.encapDekByVault = base64Encode(keys.encapDekByVault);
  m.encapCipherTextByVault = base64Encode(keys.encapCipherTextByVault);
  m.encryptedDekByParent = keys.encryptedDekByParent;
  m.dek = base64Encode(keys.dek);
  m.pullStatus = r.isFolder ? FileManifestPullStatus::none : FileManifestPullStatus::waiting;
  m.merkleRoot = r.merkleRoot;
  m.decorationState = FileDecorationState::waitingSync;
  return FileManifest::newItem(std::move(m));
}

/// Removes the files of a failed creation; never throws.
void removeFiles(const std::vector<std::filesystem::path>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
  }
}

}  // namespace

// MARK: Entry

std::size_t FileProviderExtension::chunkSize() const {
  return env_.chunkSize == 0 ? defaultChunkSize : env_.chunkSize;
}

std::shared_ptr<ChunkInsertionQueue> FileProviderExtension::chunkInsertionQueue() const {
  std::lock_guard lock(stateLock_);
  return chunkQueue_;
}

FileProviderItem FileProviderExtension::createItem(const ItemTemplate& itemTemplate,
                                                   const std::optional<std::filesystem::path>& contents,
                                                   Progress& progress, std::stop_token stop) {
  if (itemTemplate.isFolder() || !contents) return createItemFromSource(itemTemplate, -1, progress, stop);
  // Gate before touching the content.
  if (isReadOnlyMode()) {
    progress.completedUnitCount = 100;
    throw FileProviderError::readOnly();
  }
  const int fd = ::open(contents->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    progress.completedUnitCount = 100;
    throw std::system_error(errno, std::generic_category(), "open contents");
  }
  try {
    auto item = createItemFromSource(itemTemplate, fd, progress, stop);
    ::close(fd);
    return item;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

FileProviderItem FileProviderExtension::createItem(const ItemTemplate& itemTemplate, int contentsFd,
                                                   Progress& progress, std::stop_token stop) {
  return createItemFromSource(itemTemplate, itemTemplate.isFolder() ? -1 : contentsFd, progress, stop);
}

FileProviderItem FileProviderExtension::createItemFromSource(const ItemTemplate& t, int sourceFd, Progress& progress,
                                                             std::stop_token stop) {
  const char* fn = "createItem";
  try {
    if (isReadOnlyMode()) {
      logInfo("🚫 [createItem] Rejected - vault is rotating, read-only mode active", fn);
      throw FileProviderError::readOnly();
    }
    if (identity_.isDriveSharing() && t.parentItemIdentifier == rootContainerItemIdentifier) {
      logInfo("🚫 [createItem] Rejected - drive-share does not allow creating items at root level", fn);
      throw FileProviderError(FileProviderError::cocoaDomain, FileProviderError::writeNoPermission,
                              "Cannot create items at the root level of a shared drive.");
    }
    logInfo("⏱️ [createItem] START for file: " + t.filename, fn);
    auto key = getSlotKey();
    if (!key) throw FileProviderError::missingKey();
    auto repo = dataRepository(*key);
    if (!repo)
      throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                              "The slot's database is not available");
    (void)infoRepository(*key);

    // A parent other than the root must exist: storing the item at the root instead would put
    // it where the user never put it.
    std::string parentFolderId;
    if (t.parentItemIdentifier != rootContainerItemIdentifier) {
      parentFolderId = resolveParentManifestId(t.parentItemIdentifier, *repo);
      if (parentFolderId.empty())
        throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                                "Parent folder not found");
    }
    if (!t.isFolder() && sourceFd < 0)
      throw FileProviderError("FileProviderError", 1, "Source URL is required for file creation");

    const std::string storeKey = fullKey();
    KeyFields keys;
    if (identity_.isSharedVault() || identity_.isDriveSharing()) {
      auto publicKey = env_.secrets->vaultPublicKey(storeKey);
      if (!publicKey || publicKey->empty())
        throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                                "Vault public key not available for shared vault. Please unlock the vault again.");
      const std::string version = keyVersionHash(base64Encode(*publicKey));
      SecureBytes parentKey;
      std::optional<SecureBytes> rootDek = identity_.isDriveSharing() ? std::nullopt : env_.secrets->rootDek(storeKey);
      if (rootDek)
        parentKey = std::move(*rootDek);
      else
        parentKey = getParentDEKForSharedVault(t.parentItemIdentifier, *repo);
      auto r = DEKManager::shared().generateAndEncapsulateDEKForSharedVault(*publicKey, version, parentKey);
      keys = decodeKeyFields(std::move(r.dek), r.encapDekByVault, r.encapCipherTextByVault, r.vaultPublicKey,
                             r.vaultPublicKeyVersion, r.encryptedDekByParent);
    } else {
      auto seed = env_.secrets->encapSeed(storeKey);
      if (!seed)
        throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                                "Encapsulation seed not available. Provide via XPC.");
      const auto started = std::chrono::steady_clock::now();
      SecureBytes parentKey;
      if (isMyDrive()) {
        parentKey = resolveParentDEK(t.parentItemIdentifier, *repo, *seed);
      } else if (auto root = getPersonalVaultRootDEK()) {
        parentKey = std::move(*root);
      } else {
        parentKey = resolveParentDEK(t.parentItemIdentifier, *repo, *seed);
      }
      auto seconds = [](auto since) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
        return std::string(text);
      };
      logInfo("⏱️ [createItem] parent DEK resolution took: " + seconds(started) + " seconds", fn);
      const auto generated = std::chrono::steady_clock::now();
      auto r = DEKManager::shared().generateAndEncapsulateDEK(
          *seed, ByteView(parentKey), [](const std::string& text) { return keyVersionHash(text); });
      logInfo("⏱️ [createItem] generateAndEncapsulateDEK took: " + seconds(generated) + " seconds", fn);
      keys = decodeKeyFields(std::move(r.dek), r.encapDekByVault, r.encapCipherTextByVault, r.vaultPublicKey,
                             r.vaultPublicKeyVersion, r.encryptedDekByParent);
    }

    const std::string parentPath = resolveParentPath(t.parentItemIdentifier);
    const std::string id = SharedNotificationFiles::newUUIDText();
    const std::string path = parentPath.empty() ? id : parentPath + "/" + id;
    {
      std::lock_guard lock(stateLock_);
      creationsInFlight_.insert(id);
    }
    struct InFlight {
      FileProviderExtension& owner;
      std::string id;
      ~InFlight() {
        std::lock_guard lock(owner.stateLock_);
        owner.creationsInFlight_.erase(id);
      }
    } inFlight{*this, id};
    auto enqueueBadge = [&](const std::string& itemId) {
      // The badge is cosmetic: its failure must not lose the item the user just made.
      try {
        if (env_.enqueueParentDecoration)
          env_.enqueueParentDecoration(itemId, t.parentItemIdentifier, *repo);
        else
          ParentDecorationManager::enqueue(itemId, t.parentItemIdentifier, *repo);
      } catch (const std::exception& e) {
        OB_LOG_WARNING(logCategory_, std::string("⚠️ [createItem] Parent badge not queued: ") + e.what());
      }
    };

    if (t.isFolder()) {
      logInfo("Creating folder: " + t.filename + " in parent: " + t.parentItemIdentifier, fn);
      progress.completedUnitCount = 10;
      progress.completedUnitCount = 20;
      logInfo(std::string("✅ Generated and encrypted folder DEK (encryptedDekByParent: ") +
                  (keys.encryptedDekByParent ? "YES" : "NO") + ")",
              fn);
      progress.completedUnitCount = 40;
      if (stop.stop_requested()) throw FileProviderError::cancelled();
      StoreRequest req{t.filename, path, id, parentFolderId, parentPath, t.parentItemIdentifier,
                       0, true, std::nullopt, env_.clock->wallNow(), FileStatus::active};
      logInfo("🔐 Storing folder manifest with post-quantum encryption: " + t.filename, fn);
      FileManifest stored = repo->create(manifestRecord(req, keys));
      logInfo(std::string("✅ Stored folder manifest with encrypted DEK (encryptedDekByParent: ") +
                  (keys.encryptedDekByParent ? "YES" : "NO") + ")",
              fn);
      enqueueBadge(id);
      FileProviderItem item(id, true, t.parentItemIdentifier, t.filename, 0, req.creationTime, req.creationTime,
                            std::nullopt, std::nullopt, true, isReadOnlyMode(), FileDecorationState::waitingSync,
                            std::nullopt, FinderFlags{}, env_.clock->wallNow());
      signalEnumerators({".rootContainer"});
      notifyFileChange(noticePathOf(id), "created", {{"type", "folder"}, {"filename", t.filename}});
      logInfo("DEBUG: ✅ Created folder item with identifier: " + id, fn);
      progress.completedUnitCount = 100;
      return item;
    }

    // File.
    logInfo("DEBUG: Creating file: " + t.filename + " in parent: " + t.parentItemIdentifier, fn);
    struct stat st {};
    if (::fstat(sourceFd, &st) != 0) throw std::system_error(errno, std::generic_category(), "stat contents");
    const std::int64_t fileSize = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    const std::size_t size = chunkSize();
    const std::int64_t n = fileSize == 0 ? 0 : (fileSize + static_cast<std::int64_t>(size) - 1) / static_cast<std::int64_t>(size);
    progress.completedUnitCount = 20;
    const auto dataDir = slotDirectory_ / "Data";
    platform::ensureDirectory(dataDir, 0700);
    logInfo("📊 File encryption details (streaming mode):", fn);
    logInfo("   - File size: " + std::to_string(fileSize) + " bytes", fn);
    logInfo("   - Chunk size: " + std::to_string(size) + " bytes", fn);
    logInfo("   - Total chunks: " + std::to_string(n), fn);
    progress.completedUnitCount = 30;
    const std::string noticePath = noticePathOf("path:" + path);

    // Chunk stage: four workers take indices in turn; results are kept by index.
    std::vector<Bytes> leaves(static_cast<std::size_t>(n));
    std::vector<ChunkMetadata> rows(static_cast<std::size_t>(n));
    std::vector<std::filesystem::path> written;
    std::mutex resultLock;
    std::optional<std::exception_ptr> firstError;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> encryptedTotal{0};
    auto record = [&](std::exception_ptr e) {
      std::lock_guard guard(resultLock);
      if (!firstError) firstError = e;
    };
    auto worker = [&] {
      // Both kept across the worker's chunks: a fresh chunk-sized buffer per chunk costs a
      // zero fill and a page fault per page. The plaintext one wipes itself when dropped.
      SecureBytes plain;
      Bytes sealedBuffer;
      for (;;) {
        const std::int64_t i = next.fetch_add(1);
        if (i >= n) return;
        {
          std::lock_guard guard(resultLock);
          if (firstError) return;
        }
        try {
          if (stop.stop_requested()) throw FileProviderError::cancelled();
          const std::uint64_t offset = static_cast<std::uint64_t>(i) * size;
          const std::size_t length =
              static_cast<std::size_t>(std::min<std::int64_t>(fileSize - static_cast<std::int64_t>(offset),
                                                              static_cast<std::int64_t>(size)));
          plain.resize(length);
          const std::size_t got = preadFully(sourceFd, plain.data(), length, offset, "read source");
          if (got == 0) throw FileProviderError("FileRead", -1, "No data read for chunk " + std::to_string(i));
          // A source that shrank while read would store a file that is not what was closed.
          if (got != length)
            throw FileProviderError("FileRead", -1, "Short read for chunk " + std::to_string(i));
          const std::string name = ob::chunkName(id, i);
          sealedBuffer.resize(length + AESCBindgen::overhead);
          const ByteView sealed(sealedBuffer.data(), ChunkAEAD::encryptInto(plain, keys.dek, name, sealedBuffer));
          const auto part = dataDir / chunkPartFileName(name);
          {
            std::lock_guard guard(resultLock);
            written.push_back(part);
          }
          writeFileDurably(part, sealed);
          encryptedTotal += static_cast<std::int64_t>(sealed.size());
          Bytes leaf = chunkLeaf(sealed, i);
          ChunkMetadata row;
          row.id = SharedNotificationFiles::newUUIDText();
          row.manifestId = id;
          row.chunkName = name;
          row.size = static_cast<std::int64_t>(sealed.size());
          row.index = i;
          row.createdTime = env_.clock->wallNow();
          row.chunkHash = hexEncodedString(leaf);
          {
            std::lock_guard guard(resultLock);
            leaves[static_cast<std::size_t>(i)] = std::move(leaf);
            rows[static_cast<std::size_t>(i)] = std::move(row);
          }

        } catch (...) {
          record(std::current_exception());
        }
      }
    };
    {
      std::vector<std::jthread> workers;
      const std::int64_t count = std::min<std::int64_t>(4, n);
      for (std::int64_t w = 0; w < count; ++w) workers.emplace_back(worker);
    }
    auto abandon = [&] { removeFiles(written); };
    if (firstError) {
      abandon();
      std::rethrow_exception(*firstError);
    }
    std::string merkleRoot;
    try {
      if (n > 0) {
        merkleRoot = MerkleTree::computeRoot(leaves);
        // Part names must survive a crash before the row that makes them recoverable.
        fsyncPath(dataDir, O_RDONLY | O_DIRECTORY);
      }
    } catch (...) {
      abandon();
      throw;
    }
    progress.completedUnitCount = 75;
    logInfo("   - Chunks encrypted: " + std::to_string(n), fn);
    if (stop.stop_requested()) {
      abandon();
      throw FileProviderError::cancelled();
    }

    StoreRequest req{t.filename, path, id, parentFolderId, parentPath, t.parentItemIdentifier, fileSize, false,
                     merkleRoot, env_.clock->wallNow(), n == 0 ? FileStatus::active : FileStatus::pending};
    logInfo("🔐 Storing file manifest with post-quantum encryption: " + t.filename, fn);
    FileManifest stored;
    try {
      stored = repo->create(manifestRecord(req, keys));
    } catch (...) {
      abandon();
      throw;
    }
    logInfo(std::string("✅ Stored file manifest with encrypted DEK (encryptedDekByParent: ") +
                (keys.encryptedDekByParent ? "YES" : "NO") + ")",
            fn);
    enqueueBadge(id);

    // Commit the chunk files. From here a crash leaves parts that the sweep finishes.
    for (const auto& row : rows) {
      const auto part = dataDir / chunkPartFileName(row.chunkName);
      const auto final = dataDir / (row.chunkName + ".enc");
      if (::rename(part.c_str(), final.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "commit chunk " + std::to_string(row.index));
    }
    try {
      if (n > 0) fsyncPath(dataDir, O_RDONLY | O_DIRECTORY);
    } catch (const std::exception& e) {
      OB_LOG_WARNING(logCategory_, std::string("⚠️ [createItem] Data folder not synced: ") + e.what());
    }
    progress.completedUnitCount = 80;
    logInfo("📥 Pushing " + std::to_string(n) + " chunks to insertion queue", fn);
    auto queue = chunkInsertionQueue();
    if (!queue && hasKeys()) {
      // Keys applied without a queue: start one so the rows still reach the database. Keys
      // cleared meanwhile start none: the next key application rebuilds the rows from the files.
      startChunkQueue(*key, false);
      queue = chunkInsertionQueue();
    }
    if (queue) queue->enqueue(rows, id, n);
    signalEnumerators({".rootContainer"});
    progress.completedUnitCount = 85;

    // Decoys, in the background; they never affect the new file.
    try {
      const bool wanted = env_.shouldCreateDecoy ? env_.shouldCreateDecoy(*repo, fileSize)
                                                 : vault::OBDecoy::shared().shouldCreateDecoy(*repo, fileSize);
      if (wanted) {
        auto make = env_.createDecoyFile;
        const auto slot = slotDirectory_;
        const SecureBytes dbKey = *key;
        auto task = [make, slot, dbKey, id, fileSize, n, dataDir] {
          try {
            auto decoys = make ? make(id, dataDir, fileSize, n)
                               : vault::OBDecoy::shared().createDecoyFile(id, dataDir, fileSize, n);
            auto db = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), dbKey);
            db->bulkUpsert(decoys);
            logInfo("✅ [Decoy] Created " + std::to_string(decoys.size()) + " decoy chunks in background",
                    "createDecoys");
          } catch (const std::exception& e) {
            logInfo(std::string("⚠️ [Decoy] Background decoy creation failed: ") + e.what(), "createDecoys");
          }
        };
        if (env_.backgroundExecutor)
          env_.backgroundExecutor->post(task);
        else
          TaskPool::shared().post(task);
      }
    } catch (const std::exception& e) {
      logInfo(std::string("⚠️ [Decoy] Background decoy creation failed: ") + e.what(), fn);
    }
    progress.completedUnitCount = 90;
    // One notice per chunk, sent once the file exists: a failed creation announces nothing.
    for (const auto& row : rows)
      notifyFileChange(noticePath, "created",
                       {{"type", "file"}, {"filename", t.filename}, {"size", std::to_string(row.size)}});
    // The plain size: the size a reader of the item gets.
    FileProviderItem item(id, false, t.parentItemIdentifier, t.filename, fileSize, req.creationTime,
                          req.creationTime, stored.currentVersion, stored.currentVersion, true, isReadOnlyMode(),
                          FileDecorationState::waitingSync, std::nullopt, FinderFlags{}, env_.clock->wallNow());
    progress.completedUnitCount = 100;
    notifyFileChange(noticePath, "created",
                     {{"type", "file"}, {"filename", t.filename}, {"size", std::to_string(encryptedTotal.load())}});
    return item;
  } catch (const std::exception& e) {
    logInfo("Error creating item " + t.filename + ": " + e.what(), fn);
    progress.completedUnitCount = 100;
    throw;
  }
}

// MARK: Parent keys

SecureBytes FileProviderExtension::getParentDEKForSharedVault(const std::string& parentIdentifier,
                                                              SQLCipherRepositoryProtocol& repo) {
  const char* fn = "getParentDEKForSharedVault";
  if (parentIdentifier == rootContainerItemIdentifier) {
    if (auto root = env_.secrets->rootDek(fullKey())) {
      logInfo("✅ [SharedVault] Using rootDek from RuntimeSecretStore: " + std::to_string(root->size()) + " bytes", fn);
      return std::move(*root);
    }
    // A fixed order, so every creation wraps under the same top-level row.
    auto rows = repo.getAllWithWhere<FileManifest>(
        "(parent_id IS NULL OR parent_id = '') AND status = 'active' ORDER BY created_time, id LIMIT 1");
    if (!rows.empty() && rows.front().dek) {
      if (auto dek = base64DecodeSecure(*rows.front().dek)) {
        logInfo("✅ [DriveShare] Using root manifest.dek as rootDek: " + std::to_string(dek->size()) + " bytes", fn);
        return std::move(*dek);
      }
    }
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                            "Root DEK not available. RuntimeSecretStore has no rootDek and root manifest DEK not "
                            "found in DB.");
  }
  auto row = queryActiveManifest(repo, manifestIdOf(parentIdentifier));
  if (!row)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                            "Parent manifest not found for SharedVault.");
  std::optional<SecureBytes> dek = row->dek ? base64DecodeSecure(*row->dek) : std::nullopt;
  if (!dek)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                            "Parent DEK (dek field) not found in SharedVault manifest.");
  return std::move(*dek);
}

SecureBytes FileProviderExtension::resolveParentDEK(const std::string& parentIdentifier,
                                                    SQLCipherRepositoryProtocol& repo, ByteView encapSeed) {
  if (parentIdentifier != rootContainerItemIdentifier) {
    if (auto parent = queryActiveManifest(repo, manifestIdOf(parentIdentifier))) {
      std::weak_ptr<FileProviderExtension> weak = weak_from_this();
      return DEKManager::shared().decryptDEK(
          FileManifestDEKItem(*parent), encapSeed, [](const std::string& text) { return keyVersionHash(text); },
          [weak](const std::string& version) -> std::optional<SecureBytes> {
            auto self = weak.lock();
            return self ? self->getOldPrivateKey(version) : std::nullopt;
          });
    }
  }
  if (auto root = getPersonalVaultRootDEK()) return std::move(*root);
  throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                          "Cannot get root DEK");
}

namespace {

/// Identity and last change of the key database and its write-ahead log: a write to either
/// changes it. Empty when the database is absent.
std::string keyDatabaseStamp(const std::filesystem::path& database) {
  std::string stamp;
  for (const auto& p : {database, std::filesystem::path(database.string() + "-wal")}) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      if (p == database) return {};
      continue;
    }
    stamp += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
  }
  return stamp;
}

}  // namespace

void FileProviderExtension::forgetPersonalRootKey() {
  std::lock_guard lock(rootKeyLock_);
  rootKeyMemo_.reset();
}

std::optional<SecureBytes> FileProviderExtension::getPersonalVaultRootDEK() {
  const std::string storeKey = fullKey();
  auto slot = env_.secrets->slotEncrypted(storeKey);
  if (!slot) return std::nullopt;
  auto seed = env_.secrets->encapSeed(storeKey);
  if (!seed) return std::nullopt;
  const std::string slotText = base64Encode(*slot);
  std::unique_ptr<RootDEKContainerProtocol> container;
  std::string stamp;
  if (env_.rootKeySlot) {
    container = env_.rootKeySlot(slotDirectory_, identity_.userId, slotText);
  } else {
    // Opening the key database costs a keychain lookup and a key derivation; the root key
    // stays the same until the database, the slot record or the seed changes.
    stamp = keyDatabaseStamp(slotDirectory_.parent_path() / vault::VaultFileConstants::componentNameNew);
    {
      std::lock_guard lock(rootKeyLock_);
      if (!stamp.empty() && rootKeyMemo_ && rootKeyMemo_->databaseStamp == stamp && rootKeyMemo_->slotRecord == *slot &&
          rootKeyMemo_->seed == *seed)
        return rootKeyMemo_->rootKey;
    }
    auto service = vault::KeyOmbrixDatabaseService::openForSlot(slotDirectory_, identity_.userId);
    if (!service) return std::nullopt;
    auto config = service->getSlotConfigBySlot(slotText);
    if (!config) return std::nullopt;
    container = std::make_unique<KeySlotConfig>(std::move(*config));
  }
  if (!container) return std::nullopt;
  if (!base64Decode(container->encapCipherTextByVaultText()) || !base64Decode(container->encryptedDekByVaultText()))
    return std::nullopt;
  SecureBytes root = DEKManager::shared().decryptRootDEK(*container, *seed);
  if (!stamp.empty()) {
    std::lock_guard lock(rootKeyLock_);
    if (hasKeys()) rootKeyMemo_ = RootKeyMemo{*slot, *seed, stamp, root};  // keys cleared meanwhile: keep nothing
  }
  return root;
}

}  // namespace ob::fileprovider
