#include "OBStorage/Search/ManifestSearchIndexStore.h"

#include <algorithm>

#include "OBStorage/Search/SearchQuery.h"

namespace ob {
namespace {

// Characters that belong to tokens instead of separating them, so a file name such as
// "my-report_v2.pdf" is one token.
constexpr const char* kTokenizer = "unicode61 remove_diacritics 2 tokenchars '$%^&@#!?+-=_.:,;/()'";

const std::string* text(const DatabaseRow& row, const char* column) {
  auto it = row.find(column);
  return it == row.end() ? nullptr : it->second.text();
}

std::string doubledQuotes(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

bool indexTableExists(SQLCipherRepositoryProtocol& repository) {
  return !repository
              .executeRawSQL(std::string("SELECT name FROM sqlite_master\nWHERE type = 'table' AND name = '") +
                             ManifestSearchIndexStore::tableName + "';")
              .empty();
}

std::vector<DatabaseRow> likeRows(SQLCipherRepositoryProtocol& repository, const std::string& pattern,
                                  std::optional<std::int64_t> limit) {
  std::string sql = std::string("SELECT file_id, parent_id FROM ") + ManifestSearchIndexStore::tableName +
                    " WHERE title LIKE ? ESCAPE '\\' OR body LIKE ? ESCAPE '\\'";
  Bindings bindings{pattern, pattern};
  if (limit) {
    sql += " LIMIT ?";
    bindings.emplace_back(*limit);
  }
  return repository.executeRawSQL(sql, bindings);
}

}  // namespace

std::string ManifestSearchIndexStore::createIndexStatement() {
  return std::string("CREATE VIRTUAL TABLE ") + tableName +
         " USING fts5(\n    file_id UNINDEXED,\n    title,\n    body,\n    parent_id UNINDEXED,\n    tokenize='" +
         doubledQuotes(kTokenizer) + "'\n);";
}

ManifestSearchIndexStore::SearchIndexSchemaResult ManifestSearchIndexStore::ensureSearchIndexSchema(
    SQLCipherRepositoryProtocol& repository) {
  repository.executeSQL("CREATE TABLE IF NOT EXISTS manifest_search_meta (\n    schema_version INTEGER NOT NULL\n);");
  const auto rows = repository.executeRawSQL("SELECT schema_version FROM manifest_search_meta LIMIT 1;");
  std::optional<std::int64_t> version;
  if (!rows.empty()) {
    auto it = rows.front().find("schema_version");
    if (it != rows.front().end() && it->second.integer()) version = *it->second.integer();
  }
  if (version && *version >= currentSearchIndexSchemaVersion) {
    if (!indexTableExists(repository)) repository.executeSQL(createIndexStatement());
    return {false};
  }
  // One transaction: a rebuild is whole or not there, and two processes checking at once
  // cannot interleave a drop with the other's create.
  repository.inTransaction([](SQLCipherRepositoryProtocol& r) {
    r.executeSQL(std::string("DROP TABLE IF EXISTS ") + tableName + ";");
    r.executeSQL(createIndexStatement());
    r.executeSQL("DELETE FROM manifest_search_meta;");
    r.executeSQL("INSERT INTO manifest_search_meta(schema_version) VALUES(" +
                 std::to_string(currentSearchIndexSchemaVersion) + ");");
  });
  return {true};
}

void ManifestSearchIndexStore::createSearchIndexIfNeeded(SQLCipherRepositoryProtocol& repository) {
  ensureSearchIndexSchema(repository);
}

std::int64_t ManifestSearchIndexStore::count(SQLCipherRepositoryProtocol& repository) {
  const auto rows = repository.executeRawSQL(std::string("SELECT COUNT(*) AS cnt FROM ") + tableName + ";");
  if (rows.empty()) return 0;
  auto it = rows.front().find("cnt");
  return it != rows.front().end() && it->second.integer() ? *it->second.integer() : 0;
}

std::set<std::string> ManifestSearchIndexStore::allIndexedFileIds(SQLCipherRepositoryProtocol& repository) {
  std::set<std::string> ids;
  for (const auto& row : repository.executeRawSQL(std::string("SELECT file_id FROM ") + tableName + ";"))
    if (const std::string* id = text(row, "file_id")) ids.insert(*id);
  return ids;
}

void ManifestSearchIndexStore::upsert(SQLCipherRepositoryProtocol& repository, const std::string& fileId,
                                      const std::string& parentId, const std::string& title, const std::string& body) {
  // FTS5 has no unique key: the delete and the insert run as one transaction, so concurrent
  // upserts of one file cannot both insert.
  repository.inTransaction([&](SQLCipherRepositoryProtocol& r) {
    r.executeSQL(std::string("DELETE FROM ") + tableName + " WHERE file_id = ?;", Bindings{fileId});
    r.executeSQL(std::string("INSERT INTO ") + tableName + " (file_id, title, body, parent_id) VALUES (?, ?, ?, ?);",
                 Bindings{fileId, title, body, parentId});
  });
}

void ManifestSearchIndexStore::updateParentId(SQLCipherRepositoryProtocol& repository, const std::string& fileId,
                                              const std::string& newParentId) {
  repository.executeSQL(std::string("UPDATE ") + tableName + " SET parent_id = ? WHERE file_id = ?;",
                        Bindings{newParentId, fileId});
}

void ManifestSearchIndexStore::remove(SQLCipherRepositoryProtocol& repository, const std::string& fileId) {
  repository.executeSQL(std::string("DELETE FROM ") + tableName + " WHERE file_id = ?;", Bindings{fileId});
}

std::string ManifestSearchIndexStore::sanitizeFTS5Query(const std::string& query) {
  return SearchQuery::sanitizeFTS5Query(query);
}

std::int64_t ManifestSearchIndexStore::matchCount(SQLCipherRepositoryProtocol& repository, const std::string& query) {
  const std::string trimmed = SearchQuery::trimmed(query);
  if (trimmed.empty()) return 0;
  std::set<std::string> ids;
  const std::string expression = SearchQuery::sanitizeFTS5Query(query);
  if (!expression.empty()) {
    for (const auto& row : repository.executeRawSQL(
             std::string("SELECT file_id FROM ") + tableName + " WHERE " + tableName + " MATCH ?;", Bindings{expression}))
      if (const std::string* id = text(row, "file_id")) ids.insert(*id);
  }
  if (SearchQuery::isSymbolQuery(trimmed)) {
    for (const auto& row : likeRows(repository, SearchQuery::likePattern(trimmed), std::nullopt))
      if (const std::string* id = text(row, "file_id")) ids.insert(*id);
  }
  return static_cast<std::int64_t>(ids.size());
}

std::vector<ManifestSearchIndexStore::SearchHit> ManifestSearchIndexStore::search(SQLCipherRepositoryProtocol& repository,
                                                                                  const std::string& query,
                                                                                  std::int64_t limit) {
  const std::string trimmed = SearchQuery::trimmed(query);
  if (trimmed.empty()) return {};
  const std::int64_t n = std::clamp<std::int64_t>(limit, 1, maxResults);

  std::vector<SearchHit> hits;
  std::set<std::string> found;
  const std::string expression = SearchQuery::sanitizeFTS5Query(query);
  if (!expression.empty()) {
    const auto rows = repository.executeRawSQL(
        std::string("SELECT file_id, parent_id, bm25(") + tableName + ", 10.0, 1.0) AS rank FROM " + tableName +
            " WHERE " + tableName + " MATCH ? ORDER BY rank ASC LIMIT ?;",
        Bindings{expression, n});
    for (const auto& row : rows) {
      const std::string *fileId = text(row, "file_id"), *parentId = text(row, "parent_id");
      if (!fileId || !parentId) continue;
      double rank = 0;
      if (auto it = row.find("rank"); it != row.end()) {
        if (const double* r = it->second.real()) rank = *r;
        else if (const std::int64_t* i = it->second.integer()) rank = static_cast<double>(*i);
      }
      // Each file once, at its best rank, even if an index written before upserts were
      // atomic still holds two rows for it.
      if (!found.insert(*fileId).second) continue;
      hits.push_back({*fileId, *parentId, rank});
    }
  }

  const std::int64_t missing = n - static_cast<std::int64_t>(hits.size());
  if (missing > 0 && SearchQuery::isSymbolQuery(trimmed)) {
    const std::int64_t fetch = found.empty() ? missing
                                             : std::min<std::int64_t>(static_cast<std::int64_t>(found.size()) + missing,
                                                                      maxResults);
    std::int64_t taken = 0;
    for (const auto& row : likeRows(repository, SearchQuery::likePattern(trimmed), fetch)) {
      if (taken >= missing) break;
      const std::string *fileId = text(row, "file_id"), *parentId = text(row, "parent_id");
      if (!fileId || !parentId || found.count(*fileId)) continue;
      hits.push_back({*fileId, *parentId, 0});
      found.insert(*fileId);
      ++taken;
    }
  }
  return hits;
}

}  // namespace ob
