#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Search/ManifestSearchIndexStore.h"

namespace ob {
namespace {

using Store = ManifestSearchIndexStore;

class SearchIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = LiveSQLCipherRepository::open(folder.file("slot-data-index.db"), ob::testing::fixedKey(3));
    ASSERT_TRUE(Store::ensureSearchIndexSchema(*repo).didMigrate);
  }
  void index() {
    // A small corpus with punctuation, diacritics and quotes.
    Store::upsert(*repo, "f1", "root", "Annual report 2024.pdf", "quarterly figures and forecasts");
    Store::upsert(*repo, "f2", "root", "report-draft_v2.docx", "draft of the annual report");
    Store::upsert(*repo, "f3", "dir1", "Caf\xC3\xA9 menu", "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e and espresso");
    Store::upsert(*repo, "f4", "dir1", "Budget 50% cut", "the 100_percent plan, O'Brien's \"notes\"");
    Store::upsert(*repo, "f5", "dir2", "Holiday photos", "beach AND mountains OR lakes");
  }
  static std::vector<std::string> ids(const std::vector<Store::SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.fileId);
    return out;
  }

  ob::testing::TempFolder folder;
  std::shared_ptr<LiveSQLCipherRepository> repo;
};

TEST_F(SearchIndex, SchemaVersionsAndRebuild) {
  EXPECT_FALSE(Store::ensureSearchIndexSchema(*repo).didMigrate);
  auto meta = repo->executeRawSQL("SELECT schema_version FROM manifest_search_meta");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(*meta[0].at("schema_version").integer(), 2);

  index();
  // An older version drops the index with its rows.
  repo->executeSQL("UPDATE manifest_search_meta SET schema_version = 1");
  EXPECT_TRUE(Store::ensureSearchIndexSchema(*repo).didMigrate);
  EXPECT_EQ(Store::count(*repo), 0);

  // A current version with the index missing: created empty, version kept.
  index();
  repo->executeSQL("DROP TABLE manifest_search_index");
  EXPECT_FALSE(Store::ensureSearchIndexSchema(*repo).didMigrate);
  EXPECT_EQ(Store::count(*repo), 0);
}

TEST_F(SearchIndex, UpsertReplacesAndRemoveAndMove) {
  index();
  EXPECT_EQ(Store::count(*repo), 5);
  Store::upsert(*repo, "f1", "dir9", "Renamed", "nothing");
  EXPECT_EQ(Store::count(*repo), 5);
  EXPECT_TRUE(Store::search(*repo, "Annual", 10).size() == 1);  // only f2's body now
  Store::updateParentId(*repo, "f2", "dir7");
  EXPECT_EQ(Store::search(*repo, "draft", 10).at(0).parentId, "dir7");
  Store::remove(*repo, "f2");
  Store::remove(*repo, "nope");
  Store::updateParentId(*repo, "nope", "x");
  EXPECT_EQ(Store::allIndexedFileIds(*repo), (std::set<std::string>{"f1", "f3", "f4", "f5"}));
}

TEST_F(SearchIndex, RankedPrefixSearchAcrossTitleAndBody) {
  index();
  EXPECT_TRUE(Store::search(*repo, " \n ", 10).empty());
  EXPECT_EQ(Store::matchCount(*repo, "\t"), 0);

  auto hits = Store::search(*repo, "annual rep", 10);  // both words, the last as a prefix
  std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.fileId < b.fileId; });
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"f1", "f2"}));
  for (const auto& h : hits) EXPECT_LT(h.rank, 0.0);

  // Ranking: the item that mentions "report" more often comes first.
  Store::upsert(*repo, "f6", "root", "report report report", "report");
  EXPECT_EQ(Store::search(*repo, "report", 10).front().fileId, "f6");
  EXPECT_EQ(Store::search(*repo, "report", 0).size(), 1u);
  EXPECT_EQ(Store::search(*repo, "report", -4).size(), 1u);
  EXPECT_EQ(Store::matchCount(*repo, "report"), 3);
}

TEST_F(SearchIndex, DiacriticsFoldInTheRankedQueryOnly) {
  index();
  EXPECT_EQ(ids(Store::search(*repo, "cafe", 10)), std::vector<std::string>{"f3"});
  EXPECT_EQ(ids(Store::search(*repo, "CAF\xC3\x89", 10)), std::vector<std::string>{"f3"});
  EXPECT_EQ(ids(Store::search(*repo, "creme brulee", 10)), std::vector<std::string>{"f3"});
  // A decomposed accent is quoted (no prefix) and is no symbol query: still found by folding.
  EXPECT_EQ(ids(Store::search(*repo, "cafe\xCC\x81", 10)), std::vector<std::string>{"f3"});
}

TEST_F(SearchIndex, SymbolQueriesAddSubstringHitsAfterRankedOnes) {
  index();
  // One exact token for the ranked query, then the substring pass.
  auto hits = Store::search(*repo, "report-draft_v2.docx", 10);
  ASSERT_EQ(ids(hits), std::vector<std::string>{"f2"});
  EXPECT_LT(hits[0].rank, 0.0);  // found by both passes, listed once with its bm25 rank

  hits = Store::search(*repo, "draft_v2", 10);  // not a whole token: substring pass only
  ASSERT_EQ(ids(hits), std::vector<std::string>{"f2"});
  EXPECT_EQ(hits[0].rank, 0.0);

  // % and _ are literal in the substring pass; a backslash stands for itself.
  EXPECT_EQ(ids(Store::search(*repo, "50%", 10)), std::vector<std::string>{"f4"});
  EXPECT_EQ(ids(Store::search(*repo, "0_p", 10)), std::vector<std::string>{"f4"});
  EXPECT_TRUE(Store::search(*repo, "0%p", 10).empty());
  EXPECT_EQ(Store::matchCount(*repo, "50%"), 1);

  // Quotes are searched verbatim.
  EXPECT_EQ(ids(Store::search(*repo, "O'Brien's", 10)), std::vector<std::string>{"f4"});
  EXPECT_EQ(ids(Store::search(*repo, "\"notes\"", 10)), std::vector<std::string>{"f4"});
}

TEST_F(SearchIndex, OperatorWordsAreSearchedAsWords) {
  index();
  for (const char* q : {"AND", "OR lakes", "beach NOT", "NEAR", "AND OR NOT"}) {
    EXPECT_NO_THROW(Store::search(*repo, q, 10)) << q;
    EXPECT_NO_THROW(Store::matchCount(*repo, q)) << q;
  }
  EXPECT_EQ(ids(Store::search(*repo, "beach AND", 10)), std::vector<std::string>{"f5"});
  EXPECT_EQ(Store::matchCount(*repo, "OR"), 1);  // f5's body holds the word
}

TEST_F(SearchIndex, LimitBoundsTheHits) {
  for (int i = 0; i < 210; ++i) Store::upsert(*repo, "x" + std::to_string(i), "p", "same title", "");
  EXPECT_EQ(Store::search(*repo, "same", 500).size(), 200u);
  EXPECT_EQ(Store::matchCount(*repo, "same"), 210);
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

TEST_F(SearchIndex, ConcurrentUpsertsOfOneFileLeaveOneRowAndSearchListsAFileOnce) {
  // Two connections to the index, four threads each, all upserting the same files.
  auto second = LiveSQLCipherRepository::open(folder.file("slot-data-index.db"), ob::testing::fixedKey(3));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto& r = t % 2 ? *repo : *second;
      for (int i = 0; i < 25; ++i)
        Store::upsert(r, "f" + std::to_string(i % 5), "root", "shared title " + std::to_string(t), "body");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(Store::count(*repo), 5);

  // An index written before upserts were atomic may hold a file twice: still listed once.
  repo->executeSQL("INSERT INTO manifest_search_index (file_id, title, body, parent_id) VALUES (?, ?, ?, ?)",
                   Bindings{"f0", "shared title again", "body", "root"});
  const auto hits = Store::search(*repo, "shared", 50);
  EXPECT_EQ(hits.size(), 5u);
  EXPECT_EQ(Store::matchCount(*repo, "shared"), 5);
}

}  // namespace
}  // namespace ob
