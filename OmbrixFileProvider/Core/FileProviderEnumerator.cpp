#include "OmbrixFileProvider/Core/FileProviderEnumerator.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "OBCore/Logging/FileLogManager.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"

namespace ob::fileprovider {

std::vector<FileProviderItem> applyFilter(std::vector<FileProviderItem> items, const EnumerationConfig& config) {
  using Kind = EnumerationConfig::FilterType::Kind;
  const auto& filter = config.filterType;
  if (filter.kind == Kind::all) return items;
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  std::vector<FileProviderItem> out;
  for (auto& item : items) {
    bool keep = false;
    switch (filter.kind) {
      case Kind::filesOnly: keep = !item.isFolderType(); break;
      case Kind::foldersOnly: keep = item.isFolderType(); break;
      case Kind::byExtension: {
        const auto name = item.filename();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) break;
        const auto ext = lower(name.substr(dot + 1));
        for (const auto& wanted : filter.extensions)
          if (lower(wanted) == ext) keep = true;
        break;
      }
      case Kind::all: keep = true; break;
    }
    if (keep) out.push_back(std::move(item));
  }
  return out;
}

FileProviderEnumerator::FileProviderEnumerator(std::string identifier, EnumeratorContext context,
                                               EnumerationConfig config)
    : identifier_(std::move(identifier)), context_(std::move(context)), config_(std::move(config)) {}

void FileProviderEnumerator::invalidate() {
  Enumerator::invalidate();
  OB_LOG_INFO(logCategory_, "🔍 [INVALIDATE] Enumerator invalidated for: " + identifier_);
}

std::string FileProviderEnumerator::parentId() const {
  if (identifier_ == rootContainerItemIdentifier) return "";
  std::string path = identifier_.starts_with("path:") ? identifier_.substr(5) : identifier_;
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<FileProviderItem> FileProviderEnumerator::enumerateItemsWithVaultSupport(std::int64_t offset,
                                                                                     std::int64_t limit) {
  const auto key = context_.resolveVaultKey();
  if (key.empty()) {
    OB_LOG_INFO(logCategory_, "DEBUG: ❌ [queryFilesFromDatabase] Vault key EMPTY (XPC setKeys not called yet)");
    return {};
  }
  const std::string parent = parentId();
  // A folder identifier ending in "/" names no folder.
  if (parent.empty() && identifier_ != rootContainerItemIdentifier) return {};
  try {
    auto repo = openExistingSlotData(context_.slotDirectory, key);
    if (!repo) return {};
    std::vector<FileProviderItem> items;
    for (const auto& row : queryFolderRows(*repo, parent, limit, offset))
      items.push_back(makeListingItem(row, context_));
    OB_LOG_INFO(logCategory_, "🔍 Found " + std::to_string(items.size()) + " items for " + identifier_);
    return items;
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, std::string("DEBUG: ❌ Failed to query database: ") + e.what());
    OB_LOG_INFO(logCategory_, "DEBUG: ⚠️ No fallback to file system - only showing files from database");
    return {};
  }
}

void FileProviderEnumerator::enumerateItems(EnumerationObserver& observer, const std::string& page) {
  if (isInvalidated()) {
    observer.finishEnumerating(std::nullopt);
    return;
  }
  std::int64_t limit = maximumPageSize;
  if (auto suggested = observer.suggestedPageSize(); suggested && *suggested > 0)
    limit = std::min<std::int64_t>(*suggested, maximumPageSize);
  const std::int64_t offset = offsetFromPage(page);
  auto items = applyFilter(enumerateItemsWithVaultSupport(offset, limit), config_);
  const auto count = static_cast<std::int64_t>(items.size());
  observer.didEnumerateItems(std::move(items));
  if (count < limit)
    observer.finishEnumerating(std::nullopt);
  else
    observer.finishEnumerating(pageToken(offset + limit));
}

void FileProviderEnumerator::enumerateChanges(ChangeObserver& observer, const std::string& anchor) {
#ifndef NDEBUG
  // Debug builds keep a trace of change requests beside the program's logs.
  if (auto dir = FileLogManager::shared().logsDirectory()) {
    std::ofstream(*dir / "fileprovider_debug.log", std::ios::app)
        << "enumerateChanges CALLED - identifier: " << identifier_ << ", fromAnchor: " << anchor << "\n";
  }
#endif
  OB_LOG_INFO(logCategory_, "🔄🔄🔄 [enumerateChanges] CALLED - identifier: " + identifier_ + ", fromAnchor: " + anchor);
  if (isInvalidated()) {
    OB_LOG_INFO(logCategory_, "🔍 [CHANGES] [CANCELLED] enumerateChanges cancelled - enumerator was invalidated");
    observer.finishEnumeratingChanges(currentSyncAnchor(), false);
    return;
  }
  std::int64_t batch = defaultBatchSize;
  if (auto suggested = observer.suggestedBatchSize(); suggested && *suggested > 0) batch = *suggested;
  const std::int64_t offset = continuationOffset(identifier_, anchor);
  auto items = enumerateItemsWithVaultSupport(offset, batch);
  if (isInvalidated()) {
    OB_LOG_INFO(logCategory_, "🔍 [CHANGES] [CANCELLED] enumerateChanges cancelled after DB query - enumerator was invalidated");
    observer.finishEnumeratingChanges(currentSyncAnchor(), false);
    return;
  }
  const auto count = static_cast<std::int64_t>(items.size());
  if (count > 0) {
    OB_LOG_INFO(logCategory_, "🔍 [CHANGES] Reporting " + std::to_string(count) + " items as updated");
    observer.didUpdateItems(std::move(items));
  }
  if (offset == 0) {
    std::vector<std::string> deleted;
    try {
      if (auto repo = openExistingSlotData(context_.slotDirectory, context_.resolveVaultKey()))
        deleted = queryTombstones(*repo, anchor);
    } catch (const std::exception& e) {
      OB_LOG_INFO(logCategory_, std::string("⚠️ [CHANGES] Deletions unavailable: ") + e.what());
    }
    if (!deleted.empty()) {
      OB_LOG_INFO(logCategory_, "🗑️ [CHANGES] Reporting " + std::to_string(deleted.size()) + " deleted item(s)");
      observer.didDeleteItems(std::move(deleted));
    }
  }
  if (count >= batch)
    observer.finishEnumeratingChanges(makeContinuationAnchor(identifier_, offset + count, anchor), true);
  else
    observer.finishEnumeratingChanges(currentSyncAnchor(), false);
}

std::string FileProviderEnumerator::currentSyncAnchor() {
  auto anchor = makeSyncAnchor(identifier_, context_.clock->wallNow());
  OB_LOG_INFO(logCategory_, "Current sync anchor: " + anchor);
  return anchor;
}

}  // namespace ob::fileprovider
