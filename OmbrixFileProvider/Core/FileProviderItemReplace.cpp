// A rename onto an item that already holds the new place, as the mount's rename(2) asks: the
// item in the way is deleted and the rename stored in one transaction, so a crash or a failed
// write leaves either both changes or neither. The replaced file's chunk files are removed
// only once the transaction is stored; until then its rows still name them.

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"

namespace ob::fileprovider {

namespace {

void logInfo(const std::string& message) {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  Log().info(message, category, "OmbrixFileProvider/FileProviderItemReplace", "replaceItem", __LINE__);
}

std::vector<FileManifest> liveChildren(SQLCipherRepositoryProtocol& repo, const std::string& folderId) {
  return repo.getAllWithWhere<FileManifest>("parent_id = ? AND status IN ('active', 'pending')", {folderId});
}

}  // namespace

bool FileProviderExtension::hasLiveChildren(const std::string& folderIdentifier) {
  auto key = getSlotKey();
  if (!key) throw FileProviderError::missingKey();
  auto repo = dataRepository(*key);
  if (!repo)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                            "The slot's database is not available");
  const std::string id = folderIdentifier == rootContainerItemIdentifier ? std::string() : manifestIdOf(folderIdentifier);
  return !liveChildren(*repo, id).empty();
}

FileProviderItem FileProviderExtension::replaceItem(const ItemChangeTemplate& item, unsigned fields,
                                                    const std::string& replacedIdentifier, Progress& progress) {
  if (isReadOnlyMode()) {
    logInfo("🚫 [replaceItem] Rejected - vault is rotating, read-only mode active");
    throw FileProviderError::readOnly();
  }
  const std::string id = manifestIdOf(item.itemIdentifier);
  const std::string replacedId = manifestIdOf(replacedIdentifier);
  try {
    if (replacedId == id)
      throw FileProviderError(FileProviderError::posixDomain, EINVAL, "An item cannot replace itself");
    auto key = getSlotKey();
    if (!key) throw FileProviderError::missingKey();
    auto repo = dataRepository(*key);
    if (!repo)
      throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                              "The slot's database is not available");
    const bool rename = fields & changedField::filename, move = fields & changedField::parentItemIdentifier;
    const Placement placement = rename && move ? Placement::both : move ? Placement::move : Placement::rename;
    logInfo("🔁 [replaceItem] " + item.itemIdentifier + " takes the place of " + replacedIdentifier);

    auto queue = chunkInsertionQueue();
    std::vector<std::string> files;  // chunk and decoy files of the replaced file
    if (queue)
      for (const auto& row : queue->pendingRows(replacedId)) files.push_back(row.chunkName + ".enc");
    std::optional<FileManifest> replaced;
    std::vector<std::function<void()>> notices;  // posted only once the transaction is stored
    FileProviderItem answer = repo->transaction([&](SQLCipherRepositoryProtocol& r) {
      replaced = queryActiveManifest(r, replacedId);
      if (!replaced) replaced = queuedManifest(r, replacedId);
      if (replaced) {
        FileManifest gone = *replaced;
        gone.status = FileStatus::deleted;
        gone.isSync = false;
        if (replaced->type == FileType::directory) {
          if (!liveChildren(r, replacedId).empty())
            throw FileProviderError(FileProviderError::posixDomain, ENOTEMPTY, "The folder in the way is not empty");
          std::set<std::string> visited;
          deleteDirectoryRecursively(gone, r, progress, visited);
        } else {
          r.update(gone);
          for (const auto& chunk : r.getAllWithWhere<ChunkMetadata>("manifest_id = ?", {replacedId}))
            files.push_back(chunk.chunkName + ".enc");
          r.deleteRows(ChunkMetadata::tableName(), "manifest_id = ?", {replacedId});
          try {
            for (const auto& decoy : r.getAllWithWhere<DecoyChunk>("manifest_id = ?", {replacedId}))
              files.push_back(decoy.chunkName + ".enc");
            r.deleteRows(DecoyChunk::tableName(), "manifest_id = ?", {replacedId});
          } catch (const std::exception& e) {
            // Decoys only hide sizes; a slot without their table has none to remove.
            logInfo(std::string("⚠️ [replaceItem] Decoys not removed: ") + e.what());
          }
        }
      }
      return applyPlacement(item, r, progress, placement, item.isFolder(), &notices);
    });
    for (auto& notice : notices) notice();

    if (replaced && replaced->type != FileType::directory) {
      // Rows the queue still held describe files about to go; any it wrote meanwhile go too.
      if (queue) queue->discard(replacedId);
      try {
        repo->deleteRows(ChunkMetadata::tableName(), "manifest_id = ?", {replacedId});
      } catch (const std::exception& e) {
        logInfo(std::string("⚠️ [replaceItem] Late chunk rows not removed: ") + e.what());
      }
      const auto dataDir = slotDirectory_ / "Data";
      std::sort(files.begin(), files.end());
      files.erase(std::unique(files.begin(), files.end()), files.end());
      if (isSinglePathComponent(replacedId) && !replacedId.starts_with(".")) files.push_back(replacedId + ".enc");
      for (const auto& name : files) {
        if (!isSinglePathComponent(name)) continue;
        std::error_code ec;
        std::filesystem::remove(dataDir / name, ec);
        if (ec) logInfo("⚠️ [replaceItem] Chunk file not removed: " + name + ": " + ec.message());
      }
    }
    if (replaced) {
      const std::string parent = replaced->parentId && !replaced->parentId->empty()
                                     ? *replaced->parentId
                                     : std::string(rootContainerItemIdentifier);
      try {
        if (env_.enqueueParentDecoration)
          env_.enqueueParentDecoration(replaced->id, parent, *repo);
        else
          ParentDecorationManager::enqueue(replaced->id, parent, *repo);
      } catch (const std::exception& e) {
        logInfo(std::string("⚠️ [replaceItem] Parent badge not queued: ") + e.what());
      }
      std::string path = replacedIdentifier;
      std::replace(path.begin(), path.end(), '_', '/');
      notifyFileChange(path, "deleted", {{"type", "unknown"}, {"identifier", replacedIdentifier}});
    }
    progress.completedUnitCount = 100;
    return answer;
  } catch (const std::exception& e) {
    logInfo("Error replacing with " + item.filename + ": " + e.what());
    throw mapToFileProviderError(e);
  }
}

}  // namespace ob::fileprovider
