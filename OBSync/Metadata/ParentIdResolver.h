#pragma once
// The parent id a received change is filed under. Pure; any thread.

#include <optional>
#include <string>
#include <type_traits>

#include "OBSync/Metadata/FileMetadata.h"

namespace ob {

struct ParentIdResolver {
  ParentIdResolver() = delete;

  /// The metadata's parent id when present and not empty, else "ROOT".
  static std::string parseParentId(const FileMetadata& metadata);

  /// From the decrypted metadata's parent id when it has one (empty → "ROOT"); otherwise the
  /// change's own: absent gives nothing, "-" (an id withheld from the server) the fallback,
  /// anything else itself.
  static std::optional<std::string> resolveParentId(const std::optional<std::string>& changeParentId,
                                                    const std::optional<FileMetadata>& metadata,
                                                    const std::optional<std::string>& fallback);

  /// The same for a received record (anything with an optional text `parentId`).
  template <class Change>
    requires(!std::is_convertible_v<Change, std::optional<std::string>>)
  static std::optional<std::string> resolveParentId(const Change& change, const std::optional<FileMetadata>& metadata,
                                                    const std::optional<std::string>& fallback) {
    return resolveParentId(std::optional<std::string>(change.parentId), metadata, fallback);
  }
};

}  // namespace ob
