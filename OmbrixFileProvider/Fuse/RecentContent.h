#pragma once
// Reading a file this daemon stored moments ago, before the insertion queue has written its
// chunk rows and made its manifest active: the manifest whatever its status short of deleted,
// the chunk rows of the database, and for the indices the database lacks yet, the rows still
// in the queue. Every chunk is verified as for any other read.

#include <memory>
#include <string>

#include "OmbrixFileProvider/Core/ContentReader.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Fuse/MountItemService.h"

namespace ob::fileprovider {

/// Null for a file stored as empty. Throws the missing-key error, -1005 "File manifest not
/// found", or the verified source's errors.
std::shared_ptr<ContentReader> openRecentContent(FileProviderExtension& extension, MountItemService& service,
                                                 const std::string& identifier, std::shared_ptr<ChunkCache> cache);

}  // namespace ob::fileprovider
