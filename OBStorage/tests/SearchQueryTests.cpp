#include <gtest/gtest.h>

#include "OBStorage/Search/SearchQuery.h"

namespace ob {
namespace {

struct SanitizeCase {
  const char* query;
  const char* expression;
};

TEST(SearchQuery, SanitizesWordsIntoPrefixTermsAndQuotedPhrases) {
  const SanitizeCase cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"report", "report*"},
      {"  annual   report \n", "annual* report*"},
      {"my-file.txt", "\"my-file.txt\""},
      {"say \"hi\"", "say* \"\"\"hi\"\"\""},
      {"caf\xC3\xA9", "caf\xC3\xA9*"},                 // precomposed é: one scalar, a plain word
      {"cafe\xCC\x81", "\"cafe\xCC\x81\""},            // e + combining acute: quoted, no prefix
      {"O'Brien", "\"O'Brien\""},
      {"2024", "2024*"},
      // Operator words of the query language are searched as words.
      {"cats AND dogs", "cats* \"AND\"* dogs*"},
      {"OR", "\"OR\"*"},
      {"NOT this", "\"NOT\"* this*"},
      {"NEAR", "\"NEAR\"*"},
      {"and or not near", "and* or* not* near*"},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchQuery::sanitizeFTS5Query(c.query), c.expression) << c.query;
}

TEST(SearchQuery, SymbolQueriesAndLikePatterns) {
  EXPECT_FALSE(SearchQuery::isSymbolQuery("annual report"));
  EXPECT_FALSE(SearchQuery::isSymbolQuery("cafe\xCC\x81"));  // all characters are letters
  EXPECT_TRUE(SearchQuery::isSymbolQuery("my-file.txt"));
  EXPECT_TRUE(SearchQuery::isSymbolQuery("50%"));

  EXPECT_EQ(SearchQuery::likePattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
  EXPECT_EQ(SearchQuery::trimmed("\n  x y \t"), "x y");
}

}  // namespace
}  // namespace ob
