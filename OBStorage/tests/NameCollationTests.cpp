#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Collation/SQLCipherNameCollation.h"
#include "OBStorage/Database/Connection/SQLCipherManager.h"

namespace ob {
namespace {

TEST(NameCollation, ComparisonRules) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"apple", "Banana", -1},            // case does not decide the order
      {"REPORT", "report", 0},            // same name in either case
      {"file 2", "file 10", -1},          // digits compare by value
      {"\xEF\xBC\xA1" "bc", "Abc", 0},    // full-width A equals A
      {"", "a", -1},                      // empty sorts first
      {"resume", "r\xC3\xA9sum\xC3\xA9", -1},  // accents count
      {"r\xC3\xA9sum\xC3\xA9", "resume", 1},
  };
  for (const std::string locale : {"", "en_US", "C"}) {
    for (const auto& c : cases)
      EXPECT_EQ(SQLCipherNameCollation::compare(c.a, c.b, locale), c.expected) << c.a << " / " << c.b << " " << locale;
  }
}

TEST(NameCollation, InvalidUtf8DoesNotCrash) {
  const std::string bad("\xFF\xFE", 2);
  EXPECT_NE(SQLCipherNameCollation::compare(bad, "a", ""), 2);
}

TEST(NameCollation, OrdersATableOfNames) {
  testing::TempFolder dir;
  auto m = SQLCipherManager::open(dir.file("names.db"), testing::fixedKey(3));
  m->createTable("items", {"id INTEGER PRIMARY KEY", "file_name TEXT"});
  const char* names[] = {"file 10", "Zebra", "file 2", "apple", "\xC3\x89t\xC3\xA9", "Banana", "ete", "file 1"};
  int id = 0;
  for (const char* n : names) m->insert("items", {"id", "file_name"}, {++id, n});
  auto rows = m->executeQuery("SELECT file_name FROM items ORDER BY file_name COLLATE OB_LOCALIZED_NAME");
  std::vector<std::string> sorted;
  for (auto& r : rows) sorted.push_back(*r["file_name"].text());
  const std::vector<std::string> expected{"apple", "Banana", "ete", "\xC3\x89t\xC3\xA9", "file 1", "file 2",
                                          "file 10", "Zebra"};
  EXPECT_EQ(sorted, expected);
  // Equal under the collation: a case-insensitive lookup.
  EXPECT_EQ(m->executeQuery("SELECT id FROM items WHERE file_name = ? COLLATE OB_LOCALIZED_NAME", {"ZEBRA"}).size(), 1u);
}

}  // namespace
}  // namespace ob
