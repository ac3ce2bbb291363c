// Changes of existing items: the change entry and its triage, the error mapping, renames and
// moves (with the key re-wrap a move needs), written so that a change of both name and parent
// is one update and a moved folder's record and every path below it land together.

#include <algorithm>
#include <set>
#include <system_error>

#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Database/Errors/SQLCipherError.h"
#include "OBStorage/Manifest/FileManifestDEKItem.h"
#include "OBSync/Decoration/ParentDecorationManager.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::fileprovider {

namespace {

void logInfo(const std::string& message, const char* function) {
  static const CustomLogCategory category{"com.ombrix.fileprovider", "FileProviderExtension"};
  Log().info(message, category, "OmbrixFileProvider/FileProviderItemModify", function, __LINE__);
}

std::string parentKeyOf(const std::string& parentIdentifier) {
  return parentIdentifier == rootContainerItemIdentifier ? std::string() : manifestIdOf(parentIdentifier);
}

std::string noticePathOf(const std::string& identifier) {
  if (identifier == rootContainerItemIdentifier) return "/";
  std::string p = identifier;
  std::replace(p.begin(), p.end(), '_', '/');
  return p;
}

FileProviderError fpError(int code, std::string description) {
  return FileProviderError(FileProviderError::fileProviderDomain, code, std::move(description));
}

}  // namespace

// MARK: Triage and error mapping

ChangeRoute triageChange(unsigned fields, const ItemChangeTemplate& item, bool readOnly) {
  using namespace changedField;
  const bool c = fields & contents, n = fields & filename, p = fields & parentItemIdentifier;
  if ((c || n || p) && readOnly) return ChangeRoute::readOnlyRefusal;
  if (p) return item.parentItemIdentifier == trashContainerItemIdentifier ? ChangeRoute::trash : ChangeRoute::general;
  if (n || c) return ChangeRoute::general;
  if (fields & contentModificationDate)
    return item.isFolder() ? ChangeRoute::folderDateAnswer : ChangeRoute::modificationDate;
  if (fields & lastUsedDate) return ChangeRoute::lastUsedDate;
  return ChangeRoute::general;
}

FileProviderError mapToFileProviderError(const std::exception& error) {
  if (const auto* fp = dynamic_cast<const FileProviderError*>(&error)) {
    if (fp->domain() == FileProviderError::fileProviderDomain || fp->domain() == FileProviderError::cocoaDomain)
      return *fp;
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                             fp->localizedDescription(), {}, std::make_shared<FileProviderError>(*fp));
  }
  if (const auto* db = dynamic_cast<const SQLCipherError*>(&error)) {
    using C = SQLCipherError::Code;
    const auto underlying = std::make_shared<FileProviderError>("SQLCipherError", static_cast<int>(db->code()),
                                                                db->localizedDescription());
    auto make = [&](int code, const char* description, std::string reason) {
      return FileProviderError(FileProviderError::fileProviderDomain, code, description, std::move(reason), underlying);
    };
    switch (db->code()) {
      case C::insertFailed:
      case C::updateFailed:
      case C::deleteFailed:
      case C::queryFailed:
      case C::executeFailed:
      case C::databaseCorrupted:
        return make(FileProviderError::serverUnreachable, "Database operation failed", db->localizedDescription());
      case C::constraintViolation:
        return make(FileProviderError::noSuchItem, "Data conflict", db->message());
      case C::databaseNotOpen:
      case C::invalidKey:
      case C::encryptionFailed:
      case C::decryptionFailed:
      case C::keyChanged:  // the key no longer opens the file: as good as a key not held
        return make(FileProviderError::notAuthenticated, "Database access failed", db->localizedDescription());
      case C::tableCreationFailed:
      case C::invalidData:
        return make(FileProviderError::serverUnreachable, "Database error", db->localizedDescription());
      case C::entityNotFound:
        return make(FileProviderError::noSuchItem, "Item not found", db->localizedDescription());
      case C::databaseLocked:
        return make(FileProviderError::serverUnreachable, "Database temporarily unavailable",
                    "Database is locked by another process. Please try again.");
    }
  }
  // A file-system failure stays recognisable beneath the -1004, so a full disk reads as one.
  if (const auto* sys = dynamic_cast<const std::system_error*>(&error);
      sys && (sys->code().category() == std::generic_category() || sys->code().category() == std::system_category()) &&
      sys->code().value() > 0)
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable, error.what(),
                             {}, std::make_shared<FileProviderError>(FileProviderError::posixDomain,
                                                                     sys->code().value(), error.what()));
  return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable, error.what(),
                           {}, std::make_shared<FileProviderError>("", 0, error.what()));
}

FileProviderError mapToFileProviderError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return mapToFileProviderError(e);
  } catch (...) {
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::serverUnreachable,
                             "Unknown error");
  }
}

// MARK: Entry

std::optional<FileProviderItem> FileProviderExtension::modifyItem(const ItemChangeTemplate& item, unsigned fields,
                                                                  const std::optional<std::filesystem::path>& contents,
                                                                  Progress& progress, std::stop_token stop) {
  const char* fn = "modifyItem";
  logInfo("🔍 [modifyItem] Called for: " + item.filename, fn);
  logInfo("🔍 [modifyItem] Changed fields raw value: " + std::to_string(fields), fn);
  const auto now = env_.clock->wallNow();
  switch (triageChange(fields, item, isReadOnlyMode())) {
    case ChangeRoute::readOnlyRefusal:
      logInfo("🚫 [modifyItem] Rejected - vault is rotating, read-only mode active", fn);
      throw FileProviderError::readOnly();
    case ChangeRoute::trash:
      logInfo("🗑️ [modifyItem] DETECTED: Move to Trash operation", fn);
      try {
        handleMoveToTrash(item.itemIdentifier, progress);
      } catch (...) {
        throw mapToFileProviderError(std::current_exception());
      }
      return std::nullopt;
    case ChangeRoute::folderDateAnswer:
      logInfo("🔍 [modifyItem] - contentModificationDate changed (metadata only)", fn);
      progress.completedUnitCount = 100;
      return FileProviderItem(item.itemIdentifier, true, item.parentItemIdentifier, item.filename, 0, now, now,
                              std::nullopt, std::nullopt, true, isReadOnlyMode(), FileDecorationState::none,
                              std::nullopt, FinderFlags{}, now);
    case ChangeRoute::modificationDate:
    case ChangeRoute::lastUsedDate: {
      const bool lastUsed = !(fields & changedField::contentModificationDate);
      FileProviderItem request(item.itemIdentifier, item.isFolder(), item.parentItemIdentifier, item.filename,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                               isReadOnlyMode(), FileDecorationState::none, std::nullopt, FinderFlags{}, now);
      auto answer = lastUsed ? handleLastUsedDateChange(request) : handleContentModificationDateChange(request);
      progress.completedUnitCount = 100;
      return answer;
    }
    case ChangeRoute::general:
      break;
  }
  return modifyItemGeneral(item, fields, contents, progress, stop);
}

FileProviderItem FileProviderExtension::modifyItemGeneral(const ItemChangeTemplate& item, unsigned fields,
                                                          const std::optional<std::filesystem::path>& contents,
                                                          Progress& progress, std::stop_token stop) {
  const char* fn = "modifyItem";
  const bool folder = item.isFolder();
  logInfo(std::string(folder ? "Modifying folder: " : "Modifying file: ") + item.filename, fn);
  try {
    if (stop.stop_requested()) throw FileProviderError::cancelled();
    auto key = getSlotKey();
    if (!key) throw FileProviderError::missingKey();
    auto repo = dataRepository(*key);
    if (!repo) throw fpError(FileProviderError::serverUnreachable, "The slot's database is not available");
    const bool rename = fields & changedField::filename, move = fields & changedField::parentItemIdentifier;
    if (rename && move) return applyPlacement(item, *repo, progress, Placement::both, folder);
    if (rename) return folder ? handleFolderRename(item, *repo, progress) : handleFileRename(item, *repo, progress);
    if (move) return folder ? handleFolderMove(item, *repo, progress) : handleFileMove(item, *repo, progress);
    if (!folder && contents) return handleFileContentUpdate(item, *contents, *repo, progress, stop);
    progress.completedUnitCount = 100;
    const auto now = env_.clock->wallNow();
    return FileProviderItem(item.itemIdentifier, folder, item.parentItemIdentifier, item.filename, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, isReadOnlyMode(),
                            FileDecorationState::none, std::nullopt, FinderFlags{}, now);
  } catch (const std::exception& e) {
    logInfo("Error modifying item " + item.filename + ": " + e.what(), fn);
    throw mapToFileProviderError(e);
  }
}

// MARK: Rename and move

FileProviderItem FileProviderExtension::handleFileRename(const ItemChangeTemplate& item,
                                                         SQLCipherRepositoryProtocol& repo, Progress& progress) {
  return applyPlacement(item, repo, progress, Placement::rename, false);
}

FileProviderItem FileProviderExtension::handleFolderRename(const ItemChangeTemplate& item,
                                                           SQLCipherRepositoryProtocol& repo, Progress& progress) {
  return applyPlacement(item, repo, progress, Placement::rename, true);
}

FileProviderItem FileProviderExtension::handleFileMove(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo,
                                                       Progress& progress) {
  return applyPlacement(item, repo, progress, Placement::move, false);
}

FileProviderItem FileProviderExtension::handleFolderMove(const ItemChangeTemplate& item,
                                                         SQLCipherRepositoryProtocol& repo, Progress& progress) {
  return applyPlacement(item, repo, progress, Placement::move, true);
}

std::string FileProviderExtension::clashFreeName(SQLCipherRepositoryProtocol& repo, const std::string& parentKey,
                                                 const std::string& requested, const std::string& excludeId) {
  const auto siblings =
      parentKey.empty()
          ? repo.getAllWithWhere<FileManifest>(
                "(parent_id IS NULL OR parent_id = '') AND status IN ('active', 'pending') AND id != ?", {excludeId})
          : repo.getAllWithWhere<FileManifest>("parent_id = ? AND status IN ('active', 'pending') AND id != ?",
                                               {parentKey, excludeId});
  std::set<std::string> taken;
  for (const auto& s : siblings) taken.insert(FileProviderItem::trimmed(s.fileName.value_or(s.id)));
  const std::string shown = FileProviderItem::trimmed(requested);
  if (!taken.contains(shown)) return requested;
  const auto clashes = static_cast<std::size_t>(std::count_if(siblings.begin(), siblings.end(), [&](const auto& s) {
    return FileProviderItem::trimmed(s.fileName.value_or(s.id)) == shown;
  }));
  // The first free number from the clash count up: a name taken by an earlier suffix is never reused.
  for (std::size_t n = clashes + 1;; ++n) {
    std::string candidate = requested + " (" + std::to_string(n) + ")";
    if (!taken.contains(FileProviderItem::trimmed(candidate))) return candidate;
  }
}

std::optional<std::string> FileProviderExtension::rewrapForParentChange(const FileManifest& record,
                                                                        const std::string& newParent,
                                                                        SQLCipherRepositoryProtocol& repo,
                                                                        const SecureBytes& slotKey, bool isFolder) {
  const char* fn = isFolder ? "handleFolderMove" : "handleFileMove";
  const std::string tag = isFolder ? "📁 [handleFolderMove] " : "📁 [handleFileMove] ";
  if (identity_.isSharedVault()) {
    logInfo(tag + "SharedVault: kept encryptedDekByParent (rootDek wrap, parent-independent)", fn);
    return record.encryptedDekByParent;
  }
  if (identity_.isDriveSharing()) {
    const SecureBytes parentDek = getParentDEKForSharedVault(newParent, repo);
    std::optional<SecureBytes> dek = record.dek ? base64DecodeSecure(*record.dek) : std::nullopt;
    if (!dek || dek->size() != 32)
      throw fpError(FileProviderError::notAuthenticated, isFolder ? "Folder DEK not found in manifest for SharedVault move"
                                                                  : "File DEK not found in manifest for SharedVault move");
    std::string wrapped = base64Encode(AESCBindgen::encrypt(ByteView(*dek), ByteView(parentDek)));
    logInfo(tag + "SharedVault: Re-encrypted DEK with new parent DEK", fn);
    return wrapped;
  }
  if (isMyDrive()) {
    auto seed = env_.secrets->encapSeed(fullKey());
    if (!seed) throw fpError(FileProviderError::notAuthenticated, "Encapsulation seed not available");
    (void)infoRepository(slotKey);
    const SecureBytes parentDek = resolveParentDEK(newParent, repo, *seed);
    std::weak_ptr<FileProviderExtension> weak = weak_from_this();
    std::string wrapped = DEKManager::shared().rotateDEKForParentChange(
        FileManifestDEKItem(record), *seed, ByteView(parentDek),
        [](const std::string& text) { return keyVersionHash(text); },
        [weak](const std::string& version) -> std::optional<SecureBytes> {
          auto self = weak.lock();
          return self ? self->getOldPrivateKey(version) : std::nullopt;
        });
    logInfo(tag + "Normal vault: Rotated encryptedDekByParent using ML-KEM", fn);
    return wrapped;
  }
  logInfo(tag + "Vault: kept encryptedDekByParent (rootDek wrap, parent-independent)", fn);
  return record.encryptedDekByParent;
}

void FileProviderExtension::updateChildrenPathsForMove(const std::string& folderId, const std::string& folderPath,
                                                       SQLCipherRepositoryProtocol& repo,
                                                       std::set<std::string>& visited) {
  const auto children = repo.getAllWithWhere<FileManifest>("parent_id = ?", {folderId});
  logInfo("📁 [updateChildrenPathsForMove] Updating " + std::to_string(children.size()) + " children in folder " +
              folderId,
          "updateChildrenPathsForMove");
  for (const auto& child : children) {
    // Damaged rows may link back up the tree; each row is rewritten once.
    if (!visited.insert(child.id).second) continue;
    const std::string path = folderPath + "/" + child.id;
    FileManifestChanges changes;
    changes.parentPath = folderPath;
    repo.update(child.updated(path, false, changes, env_.clock->wallNow()));
    if (child.type == FileType::directory) updateChildrenPathsForMove(child.id, path, repo, visited);
    logInfo("📁 [updateChildrenPathsForMove] Updated child: " + child.id + " → " + path, "updateChildrenPathsForMove");
  }
}

FileProviderItem FileProviderExtension::applyPlacement(const ItemChangeTemplate& item, SQLCipherRepositoryProtocol& repo,
                                                       Progress& progress, Placement placement, bool isFolder,
                                                       std::vector<std::function<void()>>* deferredNotices) {
  const bool moving = placement != Placement::rename;
  const char* fn = moving ? (isFolder ? "handleFolderMove" : "handleFileMove")
                          : (isFolder ? "handleFolderRename" : "handleFileRename");
  const std::string id = manifestIdOf(item.itemIdentifier);
  if (moving)
    logInfo(std::string(isFolder ? "📁 [handleFolderMove] Moving folder: " : "📁 [handleFileMove] Moving file: ") +
                item.filename + " to new parent",
            fn);
  else
    logInfo(std::string(isFolder ? "📁 [handleFolderRename] Renaming folder: " : "📝 [handleFileRename] Renaming file: ") +
                item.itemIdentifier + " → " + item.filename,
            fn);
  progress.completedUnitCount = 20;

  auto record = queryActiveManifest(repo, id);
  if (!record) record = queuedManifest(repo, id);  // just written, its chunk rows still queued
  if (!record) {
    const std::string what = std::string(isFolder ? "Folder" : "File") + " not found for " +
                             (moving ? "move" : "rename") + " operation";
    throw fpError(FileProviderError::noSuchItem, what);
  }
  const bool recordIsFolder = record->type == FileType::directory;

  // Where the item goes: its present parent for a rename, the template's parent for a move.
  std::string parentId = record->parentId.value_or("");
  std::string parentPath = record->parentPath.value_or("");
  if (moving) {
    parentId = resolveParentManifestId(item.parentItemIdentifier, repo);
    if (item.parentItemIdentifier != rootContainerItemIdentifier && parentId.empty())
      throw fpError(FileProviderError::noSuchItem, "Parent folder not found");
    parentPath = resolveParentPath(item.parentItemIdentifier);
    if (!parentId.empty()) {
      // The parent's own stored chain, not the identifier's text: a bare id names no chain.
      auto parent = queryActiveManifest(repo, parentId);
      // Only a folder can hold items: a file as parent would hide the item from every listing.
      if (parent && parent->type == FileType::file)
        throw FileProviderError(FileProviderError::posixDomain, 20, "The new parent is not a folder");
      if (parent && parent->path && !parent->path->empty()) parentPath = *parent->path;
      std::string chain = "/" + parentPath + "/";
      if (parentId == id || chain.find("/" + id + "/") != std::string::npos)
        throw FileProviderError(FileProviderError::posixDomain, 22, "A folder cannot be moved into itself");
    }
  }
  const std::string path = parentPath.empty() ? id : parentPath + "/" + id;
  if (moving)
    logInfo(std::string(isFolder ? "📁 [handleFolderMove] Moving from: " : "📁 [handleFileMove] Moving from: ") +
                pathTextOf(item.itemIdentifier) + " to: " + path,
            fn);
  const std::string name = clashFreeName(repo, parentId, item.filename, id);
  progress.completedUnitCount = 40;

  FileManifestChanges changes;
  changes.fileName = name;
  if (moving) {
    auto key = getSlotKey();
    if (!key) throw fpError(FileProviderError::notAuthenticated, "Slot DB key not set");
    progress.completedUnitCount = 50;
    changes.parentId = parentId;
    changes.parentPath = parentPath;
    if (auto wrapped = rewrapForParentChange(*record, item.parentItemIdentifier, repo, *key, isFolder || recordIsFolder))
      changes.encryptedDekByParent = *wrapped;
  }
  progress.completedUnitCount = 60;
  const auto now = env_.clock->wallNow();
  const std::string storedPath = moving ? path : record->path.value_or("");
  const FileManifest updated = record->updated(storedPath, false, changes, now);
  // The record and the paths below it are one change: all of it lands or none.
  repo.inTransaction([&](SQLCipherRepositoryProtocol& r) {
    r.update(updated);
    if (moving && recordIsFolder) {
      std::set<std::string> visited{id};
      updateChildrenPathsForMove(id, storedPath, r, visited);
    }
  });
  progress.completedUnitCount = 80;

  try {
    if (env_.enqueueParentDecoration)
      env_.enqueueParentDecoration(record->id, item.parentItemIdentifier, repo);
    else
      ParentDecorationManager::enqueue(record->id, item.parentItemIdentifier, repo);
  } catch (const std::exception& e) {
    // The change is stored; a badge that lags is no reason to report it as failed.
    logInfo(std::string("⚠️ [") + fn + "] Parent badge not queued: " + e.what(), fn);
  }

  const bool shownAsFolder = isFolder || recordIsFolder;
  FileProviderItem answer(item.itemIdentifier, shownAsFolder, item.parentItemIdentifier, name,
                          shownAsFolder ? std::int64_t{0} : record->originalSize, record->createdTime, now,
                          std::nullopt, std::nullopt, true, isReadOnlyMode(), record->decorationState,
                          record->decorationLabel, FinderFlags{}, now);
  progress.completedUnitCount = 100;
  logInfo(std::string("✅ [") + fn + "] " + (isFolder ? "Folder " : "File ") + (moving ? "moved" : "renamed") +
              " successfully: " + name,
          fn);

  // A caller whose transaction is still open posts these itself once it has committed.
  auto post = [&](std::function<void()> notice) {
    if (deferredNotices)
      deferredNotices->push_back(std::move(notice));
    else
      notice();
  };
  if (!moving || isFolder || placement == Placement::both) post([this] { signalEnumerators({".rootContainer"}); });
  const std::string type = shownAsFolder ? "folder" : "file";
  if (!moving) {
    post([this, path = noticePathOf(item.itemIdentifier), type, name] {
      notifyFileChange(path, "renamed", {{"type", type}, {"filename", name}});
    });
  } else if (shownAsFolder) {
    post([this, path = noticePathOf(item.itemIdentifier), type, name] {
      notifyFileChange(path, "moved", {{"type", type}, {"filename", name}});
    });
  } else {
    std::string location = "path:" + (parentPath.empty() ? name : parentPath + "/" + name);
    std::replace(location.begin(), location.end(), '_', '/');
    post([this, location, name] {
      notifyFileChange(location, "renamed",
                       {{"type", "file"}, {"filename", name}, {"contentChanged", "false"}, {"metadataChanged", "true"}});
    });
  }
  return answer;
}

}  // namespace ob::fileprovider
