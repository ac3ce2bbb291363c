// Date changes, trash and permanent deletion of items, and the chunk queue's life with the keys.

#include <algorithm>
#include <system_error>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"

namespace ob::fileprovider {

namespace {

void logInfo(const std::string& message, const char* function) {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  Log().info(message, category, "OmbrixFileProvider/FileProviderItemChange", function, __LINE__);
}

/// Removes `name` from `folder` when it is one path component and exists; never throws.
/// Answers whether the file is gone.
bool removeInFolder(const std::filesystem::path& folder, const std::string& name) {
  if (!isSinglePathComponent(name)) return false;
  std::error_code ec;
  std::filesystem::remove(folder / name, ec);
  return !ec;
}

}  // namespace

// MARK: Queue life

void FileProviderExtension::startChunkQueue(const SecureBytes& key, bool sweep) {
  auto queue = std::make_shared<ChunkInsertionQueue>(slotDirectory_, key, identity_.vaultName, slotName(),
                                                     *env_.clock);
  std::shared_ptr<ChunkInsertionQueue> old;
  {
    std::lock_guard lock(stateLock_);
    old = std::exchange(chunkQueue_, queue);
  }
  if (old) {
    // The old queue's cycle ends before its rows move, so no row is written twice.
    old->stopProcessing();
    queue->adoptBatches(old->takePendingBatches());
  }
  queue->startProcessing();
  if (sweep) sweepInterruptedCreations();
}

void FileProviderExtension::stopChunkQueue() {
  std::shared_ptr<ChunkInsertionQueue> queue;
  {
    std::lock_guard lock(stateLock_);
    queue = std::move(chunkQueue_);
    chunkQueue_.reset();
  }
  if (queue) queue->stopProcessing();
}

// MARK: Dates

FileProviderItem FileProviderExtension::dateAnswer(const FileProviderItem& request, bool lastUsed) {
  const char* fn = "modifyItem";
  const std::string suffix = lastUsed ? " for lastUsedDate" : "";
  auto key = getSlotKey();
  if (!key) {
    logInfo("❌ [modifyItem] No vault key available" + suffix, fn);
    return request;
  }
  std::optional<FileManifest> manifest;
  try {
    auto repo = dataRepository(*key);
    if (repo) manifest = queryActiveManifest(*repo, manifestIdOf(request.identifier));
    if (repo && !manifest) manifest = queuedManifest(*repo, manifestIdOf(request.identifier));
  } catch (const std::exception& e) {
    logInfo(std::string("❌ [modifyItem] Error fetching manifest") + suffix + ": " + e.what(), fn);
    return request;
  }
  if (!manifest) {
    logInfo("⚠️ [modifyItem] No manifest found" + suffix + ", returning original item", fn);
    return request;
  }
  logInfo(std::string("✅ [modifyItem] Found manifest for ") + (lastUsed ? "lastUsedDate" : "contentModificationDate") +
              " update",
          fn);
  const auto now = env_.clock->wallNow();
  const bool isDirectory = lastUsed && manifest->type == FileType::directory;
  std::string name = manifest->fileName.value_or(request.name);
  FinderFlags flags = FinderFlags::forDomain(domainFlags(), manifest->isSync);
  return FileProviderItem(request.identifier, isDirectory, request.parentItemIdentifier(), name, manifest->originalSize,
                          manifest->createdTime, manifest->lastUpdatedTime, manifest->currentVersion,
                          manifest->currentVersion, true, isReadOnlyMode(), manifest->decorationState,
                          manifest->decorationLabel, flags, now);
}

FileProviderItem FileProviderExtension::handleContentModificationDateChange(const FileProviderItem& requestItem) {
  if (requestItem.isFolderType()) return requestItem;  // folders are answered without the database
  return dateAnswer(requestItem, false);
}

FileProviderItem FileProviderExtension::handleLastUsedDateChange(const FileProviderItem& requestItem) {
  return dateAnswer(requestItem, true);
}

// MARK: Trash and deletion

void FileProviderExtension::handleMoveToTrash(const std::string& identifier, Progress& progress) {
  if (isReadOnlyMode()) {
    logInfo("🚫 [modifyItem] Rejected - vault is rotating, read-only mode active", "modifyItem");
    throw FileProviderError::readOnly();
  }
  try {
    performPermanentDeletion(identifier, progress);
  } catch (const std::exception& e) {
    logInfo(std::string("❌ [modifyItem] Error during trash deletion: ") + e.what(), "modifyItem");
    throw;
  }
  progress.completedUnitCount = 100;
  // Told only once the item is really gone.
  notifyFileChange(identifier == rootContainerItemIdentifier
                       ? std::string("/")
                       : [&] {
                           std::string p = identifier;
                           std::replace(p.begin(), p.end(), '_', '/');
                           return p;
                         }(),
                   "deleted", {{"type", "unknown"}, {"identifier", identifier}});
}

void FileProviderExtension::deleteItem(const std::string& identifier, Progress& progress) {
  if (isReadOnlyMode()) {
    logInfo("🚫 [deleteItem] Rejected - vault is rotating, read-only mode active", "deleteItem");
    throw FileProviderError::readOnly();
  }
  performPermanentDeletion(identifier, progress);
  std::string path = identifier;
  if (identifier == rootContainerItemIdentifier)
    path = "/";
  else
    std::replace(path.begin(), path.end(), '_', '/');
  notifyFileChange(path, "deleted", {{"type", "unknown"}, {"identifier", identifier}});
  progress.completedUnitCount = 100;
}

void FileProviderExtension::performPermanentDeletion(const std::string& identifier, Progress& progress) {
  const char* fn = "performPermanentDeletion";
  logInfo("com.ombrix.deleteItem: 🗑️ Performing permanent deletion", fn);
  auto key = getSlotKey();
  if (!key) throw FileProviderError::missingKey();
  auto repo = dataRepository(*key);
  if (!repo)
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                            "The slot's database is not available");
  const std::string pathText = pathTextOf(identifier);
  const std::string id = manifestIdOf(identifier);
  // A per-item encrypted file of older versions: only "<id>.enc", and only as one path
  // component, so an identifier can never name another file of the slot.
  if (isSinglePathComponent(id) && !id.starts_with(".")) {
    for (const auto& candidate : {slotDirectory_ / "Data" / (id + ".enc"), slotDirectory_ / (id + ".enc")}) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(candidate, ec)) continue;
      std::filesystem::remove(candidate, ec);
      if (ec) throw std::system_error(ec, "remove " + candidate.filename().string());
      logInfo("✅ [performPermanentDeletion] Removed file at: " + candidate.string(), fn);
      break;
    }
  }
  logInfo("com.ombrix.deleteItem: Generated manifest ID: " + id + " for path: " + pathText, fn);
  progress.completedUnitCount = 40;
  auto row = queryActiveManifest(*repo, id);
  if (!row) row = queuedManifest(*repo, id);  // just written: deleting it must not be a no-op
  if (!row) {
    logInfo("com.ombrix.deleteItem: ❌ Item not found in database for path: " + pathText + " (already deleted)", fn);
    progress.completedUnitCount = 100;
    return;
  }
  logInfo("com.ombrix.deleteItem: Found manifest - ID: " + row->id + ", Type: " +
              (row->type ? (*row->type == FileType::directory ? "directory" : "file") : "unknown") +
              ", Name: " + row->fileName.value_or("unknown"),
          fn);
  progress.completedUnitCount = 60;
  FileManifest copy = *row;
  copy.status = FileStatus::deleted;
  copy.isSync = false;
  const std::string parent =
      row->parentId && !row->parentId->empty() ? *row->parentId : std::string(rootContainerItemIdentifier);
  auto enqueueBadge = [&] {
    if (env_.enqueueParentDecoration)
      env_.enqueueParentDecoration(row->id, parent, *repo);
    else
      ParentDecorationManager::enqueue(row->id, parent, *repo);
  };
  if (row->type == FileType::directory) {
    std::set<std::string> visited;
    try {
      deleteDirectoryRecursively(copy, *repo, progress, visited);
    } catch (const PartialDeletionError&) {
      // What was deleted stays deleted: its parent's badge must still follow.
      try {
        enqueueBadge();
      } catch (...) {
      }
      throw;
    }
  } else {
    deleteFileWithChunks(copy, *repo, progress);
  }
  enqueueBadge();
  logInfo("com.ombrix.deleteItem: ✅ Permanent deletion completed", fn);
}

void FileProviderExtension::deleteDirectoryRecursively(const FileManifest& manifest, SQLCipherRepositoryProtocol& repo,
                                                       Progress& progress, std::set<std::string>& visited) {
  const char* fn = "deleteDirectoryRecursively";
  visited.insert(manifest.id);
  repo.update(manifest);
  const auto children = repo.getAllWithWhere<FileManifest>("parent_id = ?", {manifest.id});
  int files = 0, folders = 0, failures = 0;
  for (const auto& child : children) {
    // A parent-id cycle in damaged rows must not recurse for ever.
    if (visited.contains(child.id)) continue;
    try {
      FileManifest c = child;
      c.status = FileStatus::deleted;
      c.isSync = false;
      if (child.type == FileType::directory) {
        deleteDirectoryRecursively(c, repo, progress, visited);
        ++folders;
      } else {
        visited.insert(child.id);
        deleteFileWithChunks(c, repo, progress);
        ++files;
      }
    } catch (const std::exception& e) {
      ++failures;
      logInfo("com.ombrix.deleteItem: ❌ Failed to delete child " + child.fileName.value_or("unknown") + " (type: " +
                  (!child.type ? "unknown" : child.type == FileType::directory ? "directory" : "file") + "): " +
                  e.what(),
              fn);
    }
  }
  logInfo("com.ombrix.deleteItem: Folder " + manifest.id + " deleted: " + std::to_string(files) + " files, " +
              std::to_string(folders) + " folders, " + std::to_string(failures) + " failures",
          fn);
  progress.completedUnitCount = 90;
  // Every child was tried; a failure among them must not read as a whole deletion.
  if (failures > 0)
    throw PartialDeletionError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                               std::to_string(failures) + " item(s) in the folder could not be deleted");
}

void FileProviderExtension::deleteFileWithChunks(const FileManifest& manifest, SQLCipherRepositoryProtocol& repo,
                                                 Progress& progress) {
  const char* fn = "deleteFileWithChunks";
  repo.update(manifest);
  const auto dataDir = slotDirectory_ / "Data";
  int removed = 0, failed = 0;
  for (const auto& chunk : repo.getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifest.id})) {
    try {
      if (!removeInFolder(dataDir, chunk.chunkName + ".enc")) ++failed;
      repo.deleteById<ChunkMetadata>(chunk.id);
      ++removed;
    } catch (const std::exception& e) {
      ++failed;
      logInfo("com.ombrix.deleteItem: ❌ Failed to delete chunk " + chunk.chunkName + ": " + e.what(), fn);
    }
  }
  try {
    for (const auto& decoy : repo.getAllWithWhere<DecoyChunk>("manifest_id = ?", {manifest.id})) {
      removeInFolder(dataDir, decoy.chunkName + ".enc");
      repo.deleteById<DecoyChunk>(decoy.id);
    }
  } catch (const std::exception& e) {
    logInfo(std::string("com.ombrix.deleteItem: ⚠️ Decoys not removed: ") + e.what(), fn);
  }
  // Rows still queued would describe files that are gone.
  if (auto queue = chunkInsertionQueue()) queue->discard(manifest.id);
  logInfo("com.ombrix.deleteItem: File " + manifest.id + " deleted: " + std::to_string(removed) + " chunks, " +
              std::to_string(failed) + " failures",
          fn);
  progress.completedUnitCount = 90;
}

}  // namespace ob::fileprovider
