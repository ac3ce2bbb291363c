#include "OBSync/Metadata/ParentIdResolver.h"

namespace ob {

std::string ParentIdResolver::parseParentId(const FileMetadata& metadata) {
  if (metadata.parentId && !metadata.parentId->empty()) return *metadata.parentId;
  return "ROOT";
}

std::optional<std::string> ParentIdResolver::resolveParentId(const std::optional<std::string>& changeParentId,
                                                             const std::optional<FileMetadata>& metadata,
                                                             const std::optional<std::string>& fallback) {
  if (metadata && metadata->parentId) return metadata->parentId->empty() ? std::string("ROOT") : *metadata->parentId;
  if (!changeParentId) return std::nullopt;
  if (*changeParentId == "-") return fallback;
  return changeParentId;
}

}  // namespace ob
