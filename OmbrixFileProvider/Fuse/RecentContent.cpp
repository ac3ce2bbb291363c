#include "OmbrixFileProvider/Fuse/RecentContent.h"

#include <set>

#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "OmbrixFileProvider/Core/VerifiedContent.h"

namespace ob::fileprovider {

std::shared_ptr<ContentReader> openRecentContent(FileProviderExtension& extension, MountItemService& service,
                                                 const std::string& identifier, std::shared_ptr<ChunkCache> cache) {
  auto key = extension.getSlotKey();
  if (!key) throw FileProviderError::missingKey();
  auto repo = openExistingSlotData(extension.slotDirectory(), *key);
  const auto notFound = [] {
    return FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                             "File manifest not found");
  };
  if (!repo) throw notFound();
  const auto found =
      repo->executeRawSQL("SELECT * FROM file_manifests WHERE id = ? AND status != 'deleted' LIMIT 1", {identifier});
  if (found.empty()) throw notFound();
  const FileManifest manifest = FileManifest::fromDatabaseRow(found.front());
  if (manifest.originalSize && *manifest.originalSize == 0) return nullptr;

  auto rows = repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifest.id});
  std::set<std::int64_t> stored;
  for (const auto& row : rows) stored.insert(row.index);
  for (auto& row : service.pendingRows(manifest.id))
    if (row.manifestId == manifest.id && stored.insert(row.index).second) rows.push_back(std::move(row));

  auto source = std::make_shared<const VerifiedChunkSource>(extension.slotDirectory() / "Data", std::move(rows),
                                                            manifest.merkleRoot,
                                                            resolveDEKVersioned(manifest, extension.dekSources()));
  return std::make_shared<ContentReader>(std::move(source), manifest.originalSize, std::move(cache));
}

}  // namespace ob::fileprovider
