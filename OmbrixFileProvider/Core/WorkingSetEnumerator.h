#pragma once
// The working set: the slot's most recently updated files, at most 50 a page, with the
// deletions recorded since an anchor. Unlike a folder listing, a database that does not open
// with the key is reported to the observer as an error. Change batches page on with
// `moreComing`, like the folder enumerator's.

#include "OmbrixFileProvider/Core/Enumeration.h"

namespace ob::fileprovider {

class WorkingSetEnumerator final : public Enumerator {
 public:
  static constexpr int pageSize = 50;
  static constexpr const char* anchorPrefix = "workingset-v2";

  explicit WorkingSetEnumerator(EnumeratorContext context);

  void invalidate() override;
  void enumerateItems(EnumerationObserver& observer, const std::string& page) override;
  void enumerateChanges(ChangeObserver& observer, const std::string& anchor) override;
  std::string currentSyncAnchor() override { return makeCurrentAnchor(); }
  std::string makeCurrentAnchor() const;

  /// Throws the database's error; empty without a key or a database file.
  std::vector<FileProviderItem> queryRecentFiles(std::int64_t limit, std::int64_t offset);
  std::vector<std::string> queryDeletedItems(const std::string& anchor);

 private:
  EnumeratorContext context_;
  CustomLogCategory logCategory_{"com.ombrix.fileprovider", "WorkingSetEnumerator"};
};

/// The trash: always one empty page.
class EmptyEnumerator final : public Enumerator {
 public:
  void invalidate() override {}
  void enumerateItems(EnumerationObserver& observer, const std::string& page) override;
  void enumerateChanges(ChangeObserver& observer, const std::string& anchor) override;
  std::string currentSyncAnchor() override { return "trash"; }
};

}  // namespace ob::fileprovider
