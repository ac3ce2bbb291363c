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

/// How a folder enumerator is configured. Only the filter acts on a listing; pages come in
/// the listing's order and size whatever the rest says.
struct EnumerationConfig {
  enum class SortOrder { name, dateCreated, dateModified, size, type };
  struct FilterType {
    enum class Kind { byExtension, all, filesOnly, foldersOnly };
    Kind kind = Kind::all;
    std::vector<std::string> extensions;  // byExtension
  };
  bool showHiddenFiles = false;
  SortOrder sortOrder = SortOrder::name;
  FilterType filterType;
  int maxItemsPerPage = 50;
  int maxDepth = 1;
  bool enableLazyLoading = true;
};

/// The items of a page the filter keeps, in order.
std::vector<FileProviderItem> applyFilter(std::vector<FileProviderItem> items, const EnumerationConfig& config);

class FileProviderEnumerator final : public Enumerator {
 public:
  static constexpr int maximumPageSize = 100;
  static constexpr int defaultBatchSize = 100;

  FileProviderEnumerator(std::string enumeratedItemIdentifier, EnumeratorContext context,
                         EnumerationConfig config = {});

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
  EnumerationConfig config_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "LogEnumerator"};
};

}  // namespace ob::fileprovider
