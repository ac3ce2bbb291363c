#include "OmbrixFileProvider/Core/WorkingSetEnumerator.h"

#include <algorithm>

#include "OmbrixFileProvider/Core/SlotQueries.h"

namespace ob::fileprovider {

WorkingSetEnumerator::WorkingSetEnumerator(EnumeratorContext context) : context_(std::move(context)) {}

void WorkingSetEnumerator::invalidate() {
  Enumerator::invalidate();
  OB_LOG_INFO(logCategory_, "🔍 [WorkingSet] [INVALIDATE] Enumerator invalidated");
}

std::string WorkingSetEnumerator::makeCurrentAnchor() const {
  return makeSyncAnchor(anchorPrefix, context_.clock->wallNow());
}

std::vector<FileProviderItem> WorkingSetEnumerator::queryRecentFiles(std::int64_t limit, std::int64_t offset) {
  auto key = context_.resolveVaultKey();
  if (key.empty()) {
    OB_LOG_INFO(logCategory_, "🔍 [WorkingSet] Vault key not ready - returning empty list");
    return {};
  }
  auto repo = openExistingSlotData(context_.slotDirectory, key);
  if (!repo) return {};
  std::vector<FileProviderItem> items;
  for (const auto& row : queryRecentRows(*repo, limit, offset)) items.push_back(makeWorkingSetItem(row, context_));
  OB_LOG_INFO(logCategory_, "🔍 [WorkingSet] Found " + std::to_string(items.size()) + " manifests in database");
  return items;
}

std::vector<std::string> WorkingSetEnumerator::queryDeletedItems(const std::string& anchor) {
  auto repo = openExistingSlotData(context_.slotDirectory, context_.resolveVaultKey());
  if (!repo) return {};
  return queryTombstones(*repo, anchor);
}

void WorkingSetEnumerator::enumerateItems(EnumerationObserver& observer, const std::string& page) {
  OB_LOG_INFO(logCategory_, "🔍 [WorkingSet] enumerateItems called");
  std::int64_t size = pageSize;
  if (auto s = observer.suggestedPageSize(); s && *s > 0) size = std::min<std::int64_t>(*s, pageSize);
  const auto offset = offsetFromPage(page);
  if (isInvalidated()) {
    observer.didEnumerateItems({});
    observer.finishEnumerating(std::nullopt);
    return;
  }
  std::vector<FileProviderItem> items;
  try {
    items = queryRecentFiles(size, offset);
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, std::string("❌ [WorkingSet] Error: ") + e.what());
    observer.finishEnumeratingWithError(enumerationError(e));
    return;
  }
  if (isInvalidated()) items.clear();
  const auto count = static_cast<std::int64_t>(items.size());
  observer.didEnumerateItems(std::move(items));
  if (count < size)
    observer.finishEnumerating(std::nullopt);
  else
    observer.finishEnumerating(pageToken(offset + size));
}

void WorkingSetEnumerator::enumerateChanges(ChangeObserver& observer, const std::string& anchor) {
  OB_LOG_INFO(logCategory_, "🔍 [WorkingSet] enumerateChanges called from anchor: " + anchor);
  if (isInvalidated()) {
    observer.finishEnumeratingChanges(makeCurrentAnchor(), false);
    return;
  }
  std::int64_t batch = pageSize;
  if (auto s = observer.suggestedBatchSize(); s && *s > 0) batch = *s;
  const auto offset = continuationOffset(anchorPrefix, anchor);
  std::vector<FileProviderItem> items;
  try {
    items = queryRecentFiles(batch, offset);
  } catch (const std::exception& e) {
    OB_LOG_INFO(logCategory_, std::string("❌ [WorkingSet] enumerateChanges error: ") + e.what());
    observer.finishEnumeratingWithError(enumerationError(e));
    return;
  }
  if (isInvalidated()) {
    observer.finishEnumeratingChanges(makeCurrentAnchor(), false);
    return;
  }
  const auto count = static_cast<std::int64_t>(items.size());
  if (count > 0) observer.didUpdateItems(std::move(items));
  if (offset == 0) {
    std::vector<std::string> deleted;
    try {
      deleted = queryDeletedItems(anchor);
    } catch (const std::exception&) {
    }
    if (!deleted.empty()) {
      OB_LOG_INFO(logCategory_, "🗑️ [WorkingSet] Reporting " + std::to_string(deleted.size()) + " deleted item(s)");
      observer.didDeleteItems(std::move(deleted));
    }
  }
  if (count >= batch)
    observer.finishEnumeratingChanges(makeContinuationAnchor(anchorPrefix, offset + count, anchor), true);
  else
    observer.finishEnumeratingChanges(makeCurrentAnchor(), false);
}

void EmptyEnumerator::enumerateItems(EnumerationObserver& observer, const std::string&) {
  OB_LOG_INFO(CustomLogCategory("com.ombrix.fileprovider", "EmptyEnumerator"),
              "🔍 [EmptyEnumerator] enumerateItems called - returning empty set");
  observer.didEnumerateItems({});
  observer.finishEnumerating(std::nullopt);
}

void EmptyEnumerator::enumerateChanges(ChangeObserver& observer, const std::string&) {
  observer.finishEnumeratingChanges("trash", false);
}

}  // namespace ob::fileprovider
