// Finishing what interrupted file creations left in the slot's "Data" folder.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "OmbrixFileProvider/Core/VerifiedContent.h"

namespace ob::fileprovider {

namespace {

const CustomLogCategory& sweepCategory() {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  return category;
}

Bytes readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "read " + path.filename().string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// One chunk as found on disk: the committed file, else its part.
struct FoundChunk {
  std::filesystem::path path;
  bool isPart = false;
  Bytes leaf;
  std::int64_t size = 0;
};

/// The chunks of `id` from index 0 up to the first gap (or `limit`); a part stands in for a
/// missing chunk file, or, with `preferParts`, replaces it (a saved content not yet in place).
std::vector<FoundChunk> collectChunks(const std::filesystem::path& dataDir, const std::string& id,
                                      bool preferParts = false,
                                      std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
  std::vector<FoundChunk> found;
  for (std::int64_t i = 0; i < limit; ++i) {
    const std::string name = ob::chunkName(id, i);
    FoundChunk c;
    std::error_code ec;
    const bool hasFile = std::filesystem::is_regular_file(dataDir / (name + ".enc"), ec);
    const bool hasPart = std::filesystem::is_regular_file(dataDir / chunkPartFileName(name), ec);
    if (hasPart && (preferParts || !hasFile)) {
      c.path = dataDir / chunkPartFileName(name);
      c.isPart = true;
    } else if (hasFile) {
      c.path = dataDir / (name + ".enc");
    } else {
      break;
    }
    Bytes bytes = readWhole(c.path);
    c.size = static_cast<std::int64_t>(bytes.size());
    c.leaf = chunkLeaf(bytes, i);
    found.push_back(std::move(c));
  }
  return found;
}

/// How many of the leading chunks make up the file: the longest prefix whose leaves give the
/// stored root. Decoy chunks carry the same name pattern with indices after the file's last
/// chunk, so the set found on disk can be longer than the file.
std::optional<std::size_t> matchingPrefix(const std::vector<FoundChunk>& chunks, const std::optional<std::string>& root) {
  if (!root || root->empty()) return 0;  // an empty file has no chunks; anything found is a decoy
  std::vector<Bytes> leaves;
  for (const auto& c : chunks) leaves.push_back(c.leaf);
  for (std::size_t n = leaves.size(); n > 0; --n) {
    if (MerkleTree::computeRoot(std::vector<Bytes>(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(n))) ==
        *root)
      return n;
  }
  return std::nullopt;
}

bool matchesRoot(const std::vector<FoundChunk>& chunks, const std::optional<std::string>& root) {
  if (!root || root->empty()) return chunks.empty();
  if (chunks.empty()) return false;
  std::vector<Bytes> leaves;
  for (const auto& c : chunks) leaves.push_back(c.leaf);
  return MerkleTree::computeRoot(leaves) == *root;
}

}  // namespace

VerifiedChunkSource FileProviderExtension::verifiedSource(SQLCipherRepositoryProtocol& repo,
                                                          const FileManifest& manifest) {
  auto queue = chunkInsertionQueue();
  std::vector<ChunkMetadata> queued = queue ? queue->pendingRows(manifest.id) : std::vector<ChunkMetadata>{};
  if (queued.empty()) return openVerifiedSource(repo, manifest, slotDirectory_, dekSources());
  SecureBytes dek = resolveDEKVersioned(manifest, dekSources());
  auto rows = repo.getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifest.id});
  std::set<std::int64_t> stored;
  for (const auto& r : rows) stored.insert(r.index);
  for (auto& r : queued)
    if (!stored.contains(r.index)) rows.push_back(std::move(r));
  return VerifiedChunkSource(slotDirectory_ / "Data", std::move(rows), manifest.merkleRoot, std::move(dek));
}

std::optional<FileManifest> FileProviderExtension::queuedManifest(SQLCipherRepositoryProtocol& repo,
                                                                 const std::string& id) {
  auto queue = chunkInsertionQueue();
  if (!queue || !queue->batch(id)) return std::nullopt;
  auto rows = repo.getAllWithWhere<FileManifest>("id = ? AND status = ?", {id, std::string("pending")});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

CreationSweepReport FileProviderExtension::sweepInterruptedCreations() {
  CreationSweepReport report;
  auto key = getSlotKey();
  if (!key) return report;
  // Two sweeps at once (the daemon recovering its keys while the app hands them over) would
  // both find a file's rows missing and both queue them.
  std::lock_guard sweeping(sweepLock_);
  const auto dataDir = slotDirectory_ / "Data";
  std::shared_ptr<LiveSQLCipherRepository> repo;
  std::set<std::string> inFlight;
  try {
    repo = dataRepository(*key);
  } catch (const std::exception& e) {
    OB_LOG_WARNING(sweepCategory(), std::string("⚠️ [sweep] Slot database not available: ") + e.what());
    return report;
  }
  if (!repo) return report;
  {
    std::lock_guard lock(stateLock_);
    inFlight = creationsInFlight_;
  }

  // Parts, grouped by the manifest they belong to.
  std::map<std::string, std::vector<std::filesystem::path>> parts;
  std::error_code ec;
  if (std::filesystem::is_directory(dataDir, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec)) {
      auto name = chunkNameOfPartFile(entry.path().filename().string());
      if (!name) continue;
      auto parsed = parseChunkName(*name);
      if (parsed && !inFlight.contains(parsed->first)) parts[parsed->first].push_back(entry.path());
    }
  }

  std::set<std::string> handled;
  for (const auto& [id, files] : parts) {
    handled.insert(id);
    try {
      auto manifest = repo->get<FileManifest>(id);
      const bool live = manifest && manifest->status != FileStatus::deleted && !manifest->isDirectory();
      bool commit = false;
      if (live) {
        // A saved content whose rows and root were stored but whose parts were not yet put
        // in place: its parts replace the old chunk files and the surplus old ones go.
        const auto chunk = static_cast<std::int64_t>(chunkSize());
        const std::int64_t expected = (manifest->originalSize.value_or(0) + chunk - 1) / chunk;
        auto saved = collectChunks(dataDir, id, true, expected);
        if (static_cast<std::int64_t>(saved.size()) == expected && matchesRoot(saved, manifest->merkleRoot)) {
          for (std::int64_t i = expected;; ++i) {
            const auto surplus = dataDir / (ob::chunkName(id, i) + ".enc");
            if (!std::filesystem::is_regular_file(surplus, ec)) break;
            std::filesystem::remove(surplus, ec);
          }
        }
        auto chunks = matchesRoot(saved, manifest->merkleRoot) ? std::move(saved) : collectChunks(dataDir, id);
        const auto count = matchingPrefix(chunks, manifest->merkleRoot);
        commit = count.has_value();
        if (commit) {
          chunks.resize(*count);
          for (const auto& c : chunks) {
            if (!c.isPart) continue;
            const auto final = dataDir / (c.path.filename().string().substr(1, c.path.filename().string().size() - 6));
            std::filesystem::rename(c.path, final);
            ++report.partsRenamed;
          }
          // Parts past the file's last chunk, or of a save that never reached its transaction:
          // no content of the file.
          for (const auto& f : files) {
            if (std::filesystem::exists(f, ec) && std::filesystem::remove(f, ec)) ++report.partsRemoved;
          }
          syncFolder(dataDir);
        } else {
          ++report.filesDamaged;
          OB_LOG_ERROR(sweepCategory(), "❌ [sweep] Chunks of " + id + " do not match the stored Merkle root");
        }
      }
      if (!commit) {
        for (const auto& f : files) {
          std::filesystem::remove(f, ec);
          if (!ec) ++report.partsRemoved;
        }
      }
    } catch (const std::exception& e) {
      ++report.filesDamaged;
      OB_LOG_ERROR(sweepCategory(), "❌ [sweep] Parts of " + id + " not handled: " + e.what());
    }
  }

  // A save cut short before its transaction leaves the record marked encrypting and kept
  // from the sync engine; its old content is whole, so it goes back to waiting for sync.
  try {
    std::set<std::string> saving;
    {
      std::lock_guard lock(contentUpdateLock_);
      saving = contentUpdatesInFlight_;
    }
    for (const auto& m : repo->getAllWithWhere<FileManifest>(
             "decoration_state = ? AND is_sync = 1 AND status <> 'deleted'",
             {std::string(rawValue(FileDecorationState::encrypting))})) {
      if (saving.contains(m.id)) continue;
      FileManifestChanges restore;
      restore.decorationState = FileDecorationState::waitingSync;
      repo->update(m.updated(m.path.value_or(""), false, restore, env_.clock->wallNow()));
    }
  } catch (const std::exception& e) {
    OB_LOG_WARNING(sweepCategory(), std::string("⚠️ [sweep] Interrupted saves not restored: ") + e.what());
  }

  // Pending files whose chunk rows did not all reach the database.
  auto queue = chunkInsertionQueue();
  std::vector<FileManifest> pending;
  try {
    pending = repo->getAllWithWhere<FileManifest>("status = ? AND type = ?", {std::string("pending"), std::string("file")});
  } catch (const std::exception& e) {
    OB_LOG_WARNING(sweepCategory(), std::string("⚠️ [sweep] Pending files not read: ") + e.what());
  }
  for (const auto& manifest : pending) {
    if (inFlight.contains(manifest.id) || !queue) continue;
    try {
      auto chunks = collectChunks(dataDir, manifest.id);
      const auto fileChunks = matchingPrefix(chunks, manifest.merkleRoot);
      if (!fileChunks) {
        ++report.filesDamaged;
        OB_LOG_ERROR(sweepCategory(), "❌ [sweep] Chunks of " + manifest.id + " do not match the stored Merkle root");
        continue;
      }
      chunks.resize(*fileChunks);
      // Queued rows first: a cycle moves rows from the queue to the database, never back, so
      // a row the queue writes between the two reads is still seen by the second.
      std::set<std::int64_t> known;
      for (const auto& row : queue->pendingRows(manifest.id)) known.insert(row.index);
      for (const auto& row : repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifest.id}))
        known.insert(row.index);
      std::vector<ChunkMetadata> missing;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (known.contains(static_cast<std::int64_t>(i))) continue;
        ChunkMetadata row;
        row.id = SharedNotificationFiles::newUUIDText();
        row.manifestId = manifest.id;
        row.chunkName = ob::chunkName(manifest.id, static_cast<std::int64_t>(i));
        row.size = chunks[i].size;
        row.index = static_cast<std::int64_t>(i);
        row.createdTime = env_.clock->wallNow();
        row.chunkHash = hexEncodedString(chunks[i].leaf);
        missing.push_back(std::move(row));
      }
      const auto count = static_cast<std::int64_t>(missing.size());
      report.rowsRequeued += missing.size();
      ++report.filesRequeued;
      // With nothing missing the empty batch still completes the manifest at the next cycle.
      queue->enqueue(std::move(missing), manifest.id, count);
    } catch (const std::exception& e) {
      ++report.filesDamaged;
      OB_LOG_ERROR(sweepCategory(), "❌ [sweep] Rows of " + manifest.id + " not rebuilt: " + e.what());
    }
  }
  if (report.partsRenamed || report.partsRemoved || report.rowsRequeued || report.filesDamaged)
    OB_LOG_INFO(sweepCategory(), "🧹 [sweep] Renamed " + std::to_string(report.partsRenamed) + " parts, removed " +
                                     std::to_string(report.partsRemoved) + ", re-queued " +
                                     std::to_string(report.rowsRequeued) + " rows of " +
                                     std::to_string(report.filesRequeued) + " files, " +
                                     std::to_string(report.filesDamaged) + " damaged");
  return report;
}

}  // namespace ob::fileprovider
