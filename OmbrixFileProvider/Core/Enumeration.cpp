#include "OmbrixFileProvider/Core/Enumeration.h"

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob::fileprovider {

SecureBytes EnumeratorContext::resolveVaultKey() const {
  const std::string slotName = slotDirectory.filename().string();
  if (secrets) {
    if (auto key = secrets->vaultKey(RuntimeSecretStore::key(userId, workspaceId, vaultName, slotName));
        key && !key->empty())
      return *key;
  }
  if (keyManager) return keyManager->getVaultKey(userId, workspaceId, vaultName, true);
  return {};
}

namespace {
struct RowDates {
  std::optional<FileProviderItem::Date> created, modified;
};
RowDates datesOf(const FileManifest& row) {
  RowDates d;
  d.created = row.createdTime;
  d.modified = row.lastUpdatedTime ? row.lastUpdatedTime : row.createdTime;
  return d;
}
std::string nameOf(const FileManifest& row) {
  return row.fileName ? *row.fileName : row.id;
}
}  // namespace

FileProviderItem makeListingItem(const FileManifest& row, const EnumeratorContext& ctx) {
  const bool dir = row.type == FileType::directory;
  auto d = datesOf(row);
  std::optional<std::string> version =
      row.currentVersion.empty() ? std::optional<std::string>("1") : std::optional<std::string>(row.currentVersion);
  return FileProviderItem(row.id, dir, FileProviderItem::containerIdentifier(row.parentId), nameOf(row),
                          dir ? 0 : row.originalSize.value_or(0), d.created, d.modified, version, version,
                          row.isSync, ctx.isReadOnlyMode ? ctx.isReadOnlyMode() : false, row.decorationState,
                          row.decorationLabel, FinderFlags::forDomain(ctx.domain, row.isSync), ctx.clock->wallNow());
}

FileProviderItem makeWorkingSetItem(const FileManifest& row, const EnumeratorContext& ctx) {
  const bool dir = row.type == FileType::directory;
  auto d = datesOf(row);
  const bool integrity = row.pullStatus == FileManifestPullStatus::integrityFailed;
  return FileProviderItem(row.id, dir, FileProviderItem::containerIdentifier(row.parentId), nameOf(row),
                          dir ? 0 : row.originalSize.value_or(0), d.created, d.modified, std::nullopt, std::nullopt,
                          true, ctx.isReadOnlyMode ? ctx.isReadOnlyMode() : false,
                          integrity ? FileDecorationState::error : row.decorationState,
                          integrity ? std::optional<std::string>("Integrity check failed") : row.decorationLabel,
                          FinderFlags::forDomain(ctx.domain, row.isSync), ctx.clock->wallNow());
}

FileProviderError enumerationError(const std::exception& error) {
  if (auto* fp = dynamic_cast<const FileProviderError*>(&error)) return *fp;
  if (dynamic_cast<const SQLCipherError*>(&error))
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::notAuthenticated,
                             "Database access failed", "Unable to access encrypted database");
  return FileProviderError(FileProviderError::cocoaDomain, FileProviderError::readUnknown, error.what());
}

}  // namespace ob::fileprovider
