#pragma once
// The enumerator of one folder (the root or any folder): pages of at most 100 items from the
// slot's rows, and change reports from a sync anchor. A listing never fails: a missing key,
// a missing or unopenable database and a failed query are an empty page (logged).
//
// Change enumeration reports the folder's items in batches; a full batch ends with
// `moreComing` and a continuation anchor, so a large folder is reported completely.
// Deletions since the anchor come with the first batch.

#include "OmbrixFileProvider/Core/Enumeration.h"

namespace ob::fileprovider {

class FileProviderEnumerator final : public Enumerator {
 public:
  static constexpr int maximumPageSize = 100;
  static constexpr int defaultBatchSize = 100;

  FileProviderEnumerator(std::string enumeratedItemIdentifier, EnumeratorContext context);

  void invalidate() override;
  void enumerateItems(EnumerationObserver& observer, const std::string& page) override;
  void enumerateChanges(ChangeObserver& observer, const std::string& anchor) override;
  std::string currentSyncAnchor() override;

  const std::string& enumeratedItemIdentifier() const { return identifier_; }
  /// One page of the folder (empty on any failure).
  std::vector<FileProviderItem> enumerateItemsWithVaultSupport(std::int64_t offset, std::int64_t limit);

 private:
  /// The parent id the rows carry: "" for the root, else the last "/" piece after "path:".
  std::string parentId() const;

  std::string identifier_;
  EnumeratorContext context_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "LogEnumerator"};
};

}  // namespace ob::fileprovider
