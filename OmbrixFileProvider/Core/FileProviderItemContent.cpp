// Saving new content over an existing file. Crash order: the new chunks are written as
// ".<chunk name>.enc.part" and fsynced; the record is marked encrypting; one transaction drops
// the old chunk rows and stores the new size and Merkle root; the parts are renamed over the
// old names, surplus old chunk files removed and "Data" fsynced; the rows go to the queue.
// Before the transaction the old content is whole (parts that fail the stored root are
// garbage to the sweep); after it, the parts match the stored root and the sweep finishes them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OmbrixFileProvider/Core/CrashCheckpoint.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "OmbrixFileProvider/Core/VerifiedContent.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::fileprovider {

namespace {

void logInfo(const std::string& message) {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  Log().info(message, category, "OmbrixFileProvider/FileProviderItemContent", "handleFileContentUpdate", __LINE__);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void syncPath(const std::filesystem::path& path, int flags) {
  Fd f{::open(path.c_str(), flags | O_CLOEXEC)};
  if (f.fd < 0 || ::fsync(f.fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
}

void writeDurably(const std::filesystem::path& path, ByteView bytes) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (f.fd < 0) throw std::system_error(errno, std::generic_category(), "create chunk part");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write chunk part");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync chunk part");
}

}  // namespace

std::optional<FileManifest> FileProviderExtension::activeManifest(const std::string& identifier,
                                                                  SQLCipherRepositoryProtocol& repo) {
  if (identifier == rootContainerItemIdentifier) return std::nullopt;
  return queryActiveManifest(repo, manifestIdOf(identifier));
}

FileProviderItem FileProviderExtension::handleFileContentUpdate(const ItemChangeTemplate& item,
                                                                const std::filesystem::path& newContents,
                                                                SQLCipherRepositoryProtocol& repo, Progress& progress,
                                                                std::stop_token stop) {
  logInfo("📝 [handleFileContentUpdate] Updating content for: " + item.filename);
  progress.totalUnitCount = 100;
  Fd source{::open(newContents.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) {
    if (errno == ENOENT)
      throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                              "Source file not found");
    throw std::system_error(errno, std::generic_category(), "open new contents");
  }
  progress.completedUnitCount = 10;

  const std::string id = manifestIdOf(item.itemIdentifier);
  // One update at a time per file: two would interleave their parts and rows.
  {
    std::unique_lock lock(contentUpdateLock_);
    contentUpdateDone_.wait(lock, [&] { return !contentUpdatesInFlight_.contains(id); });
    contentUpdatesInFlight_.insert(id);
  }
  struct Release {
    FileProviderExtension& self;
    std::string id;
    ~Release() {
      {
        std::lock_guard lock(self.contentUpdateLock_);
        self.contentUpdatesInFlight_.erase(id);
      }
      self.contentUpdateDone_.notify_all();
    }
  } release{*this, id};

  std::optional<FileManifest> record = activeManifest(item.itemIdentifier, repo);
  if (!record) record = queuedManifest(repo, id);  // written moments ago, rows still queued
  if (!record || record->type == FileType::directory)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                            "File manifest not found");
  progress.completedUnitCount = 20;

  struct stat st {};
  if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = st.st_mode && !S_ISREG(st.st_mode) ? "not a regular file" : std::strerror(errno);
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                            "Failed to get file attributes: " + why);
  }
  const std::int64_t size = st.st_size;
  const std::size_t chunk = chunkSize();
  const std::int64_t n = (size + static_cast<std::int64_t>(chunk) - 1) / static_cast<std::int64_t>(chunk);
  logInfo("📄 [handleFileContentUpdate] New content size: " + std::to_string(size) + " bytes");
  progress.completedUnitCount = 30;

  // The file keeps its key; an older key version still opens it.
  const SecureBytes dek = resolveDEKVersioned(*record, dekSources());
  logInfo("🔐 [handleFileContentUpdate] Got DEK for content update");
  progress.completedUnitCount = 40;

  const auto dataDir = slotDirectory_ / "Data";
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);

  std::vector<std::filesystem::path> parts;
  auto removeParts = [&] {
    for (const auto& p : parts) std::filesystem::remove(p, ec);
  };
  std::vector<ChunkMetadata> rows;
  std::vector<Bytes> leaves;
  std::int64_t sealedTotal = 0;
  try {
    logInfo("🔐 [Streaming] Starting chunk encryption for modified file: " + std::to_string(size) + " bytes, " +
            std::to_string(n) + " chunks");
    // Kept across chunks (a fresh chunk-sized buffer per chunk costs a zero fill and a page
    // fault per page); the plaintext one wipes itself when dropped.
    SecureBytes plain;
    Bytes sealedBuffer;
    for (std::int64_t i = 0; i < n; ++i) {
      if (stop.stop_requested()) throw FileProviderError::cancelled();
      const std::uint64_t offset = static_cast<std::uint64_t>(i) * chunk;
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(size - static_cast<std::int64_t>(offset),
                                                                          static_cast<std::int64_t>(chunk)));
      plain.resize(length);
      if (preadFully(source.fd, plain.data(), length, offset, "read new contents") != length) {
        logInfo("⚠️ [Streaming] No data read for chunk " + std::to_string(i));
        throw FileProviderError("FileRead", -1, "No data read for chunk " + std::to_string(i));
      }
      const std::string name = ob::chunkName(id, i);
      sealedBuffer.resize(length + AESCBindgen::overhead);
      const ByteView sealed(sealedBuffer.data(), ChunkAEAD::encryptInto(plain, dek, name, sealedBuffer));
      parts.push_back(dataDir / chunkPartFileName(name));
      writeDurably(parts.back(), sealed);
      Bytes leaf = chunkLeaf(sealed, i);  // hashed in place, no copy of the chunk
      ChunkMetadata row;
      row.id = SharedNotificationFiles::newUUIDText();
      row.manifestId = id;
      row.chunkName = name;
      row.size = static_cast<std::int64_t>(sealed.size());
      row.index = i;
      row.createdTime = env_.clock->wallNow();
      row.chunkHash = hexEncodedString(leaf);
      rows.push_back(std::move(row));
      leaves.push_back(std::move(leaf));
      sealedTotal += static_cast<std::int64_t>(sealed.size());
    }
    if (n > 0) syncPath(dataDir, O_RDONLY | O_DIRECTORY);
    crashCheckpoint("content.partsWritten");
  } catch (...) {
    removeParts();
    throw;
  }
  const std::string merkleRoot = n > 0 ? MerkleTree::computeRoot(leaves) : std::string();
  progress.completedUnitCount = 50;

  const std::string path = record->path.value_or("");
  const auto now = env_.clock->wallNow();
  // The chunk files the old content used: stored rows and rows still queued.
  std::set<std::string> oldNames;
  for (const auto& r : repo.getAllWithWhere<ChunkMetadata>("manifest_id = ?", {id})) oldNames.insert(r.chunkName);
  auto queue = chunkInsertionQueue();
  if (queue)
    for (const auto& r : queue->pendingRows(id)) oldNames.insert(r.chunkName);

  FileManifestChanges encrypting;
  encrypting.decorationState = FileDecorationState::encrypting;
  FileManifestChanges done;
  done.decorationState = FileDecorationState::waitingSync;
  done.status = n > 0 ? FileStatus::pending : FileStatus::active;
  done.originalSize = size;
  done.merkleRoot = merkleRoot;
  try {
    repo.update(record->updated(path, true, encrypting, now));  // keeps the sync engine away meanwhile
    crashCheckpoint("content.markedEncrypting");
    if (queue) queue->discard(id);  // the old rows would describe chunks about to be replaced
    repo.inTransaction([&](SQLCipherRepositoryProtocol& r) {
      r.deleteRows(ChunkMetadata::tableName(), "manifest_id = ?", {id});
      r.update(record->updated(path, false, done, now));
    });
  } catch (...) {
    removeParts();
    try {
      repo.update(*record);  // the old content is whole: the record says so again
    } catch (...) {
    }
    throw;
  }

  crashCheckpoint("content.stored");
  // From here the stored root names the new chunks.
  std::set<std::string> newNames;
  for (const auto& row : rows) {
    const auto final = dataDir / (row.chunkName + ".enc");
    if (::rename((dataDir / chunkPartFileName(row.chunkName)).c_str(), final.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "commit chunk " + std::to_string(row.index));
    newNames.insert(row.chunkName);
  }
  crashCheckpoint("content.partsRenamed");
  for (const auto& old : oldNames)
    if (!newNames.contains(old) && isSinglePathComponent(old + ".enc")) std::filesystem::remove(dataDir / (old + ".enc"), ec);
  try {
    syncPath(dataDir, O_RDONLY | O_DIRECTORY);
  } catch (const std::exception& e) {
    logInfo(std::string("⚠️ [handleFileContentUpdate] Data folder not synced: ") + e.what());
  }
  progress.completedUnitCount = 80;

  if (n > 0) {
    logInfo("📥 Pushing " + std::to_string(rows.size()) + " chunks to insertion queue");
    if (queue) {
      queue->enqueue(rows, id, n);
    } else {
      // No queue to hand them to: store them at once and make the file whole.
      FileManifestChanges active;
      active.status = FileStatus::active;
      active.pullStatus = FileManifestPullStatus::pulled;
      repo.inTransaction([&](SQLCipherRepositoryProtocol& r) {
        for (const auto& row : rows) r.create(row);
        r.update(record->updated(path, false, done, now).updated(path, false, active, now));
      });
    }
    logInfo("✅ [handleFileContentUpdate] Queued " + std::to_string(rows.size()) + " new chunks for insertion");
  }
  crashCheckpoint("content.rowsQueued");
  progress.completedUnitCount = 90;

  try {
    if (env_.enqueueParentDecoration)
      env_.enqueueParentDecoration(id, item.parentItemIdentifier, repo);
    else
      ParentDecorationManager::enqueue(id, item.parentItemIdentifier, repo);
  } catch (const std::exception& e) {
    logInfo(std::string("⚠️ [handleFileContentUpdate] Parent badge not queued: ") + e.what());
  }
  // The item reports the plain size, as every other answer for a file does.
  FileProviderItem answer(item.itemIdentifier, false, item.parentItemIdentifier, item.filename, size,
                          record->createdTime, now, std::nullopt, std::nullopt, true, isReadOnlyMode(),
                          FileDecorationState::waitingSync, std::nullopt, FinderFlags{}, now);
  signalEnumerators({".rootContainer"});
  std::string noticePath = item.itemIdentifier;
  std::replace(noticePath.begin(), noticePath.end(), '_', '/');
  notifyFileChange(noticePath, "updated",
                   {{"type", "file"}, {"filename", item.filename}, {"size", std::to_string(sealedTotal)}});
  progress.completedUnitCount = 100;
  logInfo("✅ [handleFileContentUpdate] Content updated successfully: " + item.filename + " (" +
          std::to_string(size) + " bytes)");
  return answer;
}

}  // namespace ob::fileprovider
