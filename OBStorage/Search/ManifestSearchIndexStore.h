#pragma once
// The full-text search index of a vault slot ("manifest_search_index", FTS5, in the slot's
// index database) with its schema version ("manifest_search_meta").
//
// One row per indexed item: file id, title, body, parent id. Ranked word search (bm25) over
// title and body, with prefix matching for plain words; queries that hold punctuation or
// symbols also get a substring pass (LIKE) for items the ranked query missed. Every value
// reaches SQL as a bound parameter. Stateless: operations run their statements through the
// repository given, one after another, without a transaction; failures are the
// repository's errors, unchanged.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"

namespace ob {

struct ManifestSearchIndexStore {
  struct SearchIndexSchemaResult {
    bool didMigrate = false;
    bool operator==(const SearchIndexSchemaResult&) const = default;
  };
  struct SearchHit {
    std::string fileId;
    std::string parentId;
    double rank = 0;  // bm25 (smaller is better); 0 for a substring hit
    bool operator==(const SearchHit&) const = default;
  };

  static constexpr const char* tableName = "manifest_search_index";
  static constexpr std::int64_t currentSearchIndexSchemaVersion = 2;
  static constexpr std::int64_t maxResults = 200;

  /// Creates the meta table; drops and rebuilds the index when its version is missing or old.
  static SearchIndexSchemaResult ensureSearchIndexSchema(SQLCipherRepositoryProtocol& repository);
  static void createSearchIndexIfNeeded(SQLCipherRepositoryProtocol& repository);

  static std::int64_t count(SQLCipherRepositoryProtocol& repository);
  static std::set<std::string> allIndexedFileIds(SQLCipherRepositoryProtocol& repository);
  static void upsert(SQLCipherRepositoryProtocol& repository, const std::string& fileId, const std::string& parentId,
                     const std::string& title, const std::string& body);
  static void updateParentId(SQLCipherRepositoryProtocol& repository, const std::string& fileId,
                             const std::string& newParentId);
  static void remove(SQLCipherRepositoryProtocol& repository, const std::string& fileId);

  static std::string sanitizeFTS5Query(const std::string& query);
  /// Number of distinct file ids found by either pass.
  static std::int64_t matchCount(SQLCipherRepositoryProtocol& repository, const std::string& query);
  /// At most `limit` hits (bounded to 1...200): ranked hits first, then substring hits.
  static std::vector<SearchHit> search(SQLCipherRepositoryProtocol& repository, const std::string& query,
                                       std::int64_t limit);

  /// The create statement of the index table, with its tokenizer.
  static std::string createIndexStatement();
};

}  // namespace ob
