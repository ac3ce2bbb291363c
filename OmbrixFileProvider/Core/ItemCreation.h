#pragma once
// What item creation, date changes and deletion take and give besides the extension itself.
//
// Storage form of a new file: chunk i of the plain content (`chunkSize` bytes, the last one
// shorter) sealed under the file's key with its name "<id>_chunk_<i>" as associated data,
// stored as "Data/<name>.enc". Crash order: each chunk is written as ".<name>.enc.part" and
// fsynced, the manifest row is stored, then every part is renamed into place and "Data" is
// fsynced. A creation that fails before the manifest row removes its parts, so a `.part` file
// without a manifest row is always garbage, and a manifest row whose chunks are still parts
// can be finished: the sweep checks each part against the stored Merkle root first.

#include <cstdint>
#include <optional>
#include <string>

#include "OmbrixFileProvider/Core/FileProviderItem.h"

namespace ob::fileprovider {

/// The content type that makes a new item a folder.
inline constexpr const char* folderContentType = "public.folder";
/// The default plain size of one chunk (50 MiB).
inline constexpr std::size_t defaultChunkSize = 52'428'800;
/// Suffix of a chunk file not yet committed.
inline constexpr const char* chunkPartSuffix = ".enc.part";

/// What the caller knows of an item to create.
struct ItemTemplate {
  std::string filename;
  std::string parentItemIdentifier = rootContainerItemIdentifier;
  /// "public.folder" (exactly) makes a folder; anything else or nothing makes a file.
  std::optional<std::string> contentType;

  bool isFolder() const { return contentType && *contentType == folderContentType; }
};

/// What the sweep at key application found and did.
struct CreationSweepReport {
  std::size_t partsRenamed = 0;    // parts of stored manifests moved into place
  std::size_t partsRemoved = 0;    // parts without a manifest, or that fail the stored root
  std::size_t rowsRequeued = 0;    // chunk rows rebuilt for pending manifests
  std::size_t filesRequeued = 0;   // pending manifests handed to the queue
  std::size_t filesDamaged = 0;    // pending manifests whose chunks do not match their root
};

/// "Data/.<chunk name>.enc.part" of a chunk name.
std::string chunkPartFileName(const std::string& chunkName);
/// The chunk name of a part file name, or nothing for any other name.
std::optional<std::string> chunkNameOfPartFile(const std::string& fileName);
/// The manifest id and index of a chunk name "<id>_chunk_<decimal>", or nothing.
std::optional<std::pair<std::string, std::int64_t>> parseChunkName(const std::string& chunkName);

}  // namespace ob::fileprovider
