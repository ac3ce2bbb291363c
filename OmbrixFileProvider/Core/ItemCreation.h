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

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "OmbrixFileProvider/Core/FileProviderItem.h"

namespace ob::fileprovider {

/// An item identifier's text without its "path:" mark.
inline std::string pathTextOf(const std::string& identifier) {
  return identifier.starts_with("path:") ? identifier.substr(5) : identifier;
}

/// The manifest id an item identifier names: the last component of its path text.
inline std::string manifestIdOf(const std::string& identifier) {
  const std::string path = pathTextOf(identifier);
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Fills `out` from `offset`, reading again after an interruption; answers the bytes read
/// (fewer only at the end of the file). `what` names the read in the error.
inline std::size_t preadFully(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset, const char* what) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), what);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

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
