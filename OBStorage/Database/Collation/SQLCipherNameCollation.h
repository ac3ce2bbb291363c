#pragma once
// "OB_LOCALIZED_NAME": how names sort, in SQL and in memory.
//
// Case-insensitive, width-insensitive, accent-sensitive, with runs of digits compared by
// value ("file 2" before "file 10"), in a locale's collation order (ICU, secondary strength
// plus numeric ordering). A connection keeps the locale that was current when it was
// opened. Comparisons are stateless and may run on any thread.

#include <string>
#include <string_view>

struct sqlite3;

namespace ob {

class SQLCipherNameCollation {
 public:
  static constexpr std::string_view name = "OB_LOCALIZED_NAME";

  /// Three-way comparison: -1, 0 or 1. `locale` is an ICU locale id ("de_DE", "sv");
  /// an empty id, "C" or "POSIX" mean the root collation.
  static int compare(std::string_view a, std::string_view b, const std::string& locale);

  /// The process's current locale as an ICU id, as a new connection would capture it.
  static std::string currentLocale();

  /// Registers the collation on a connection with the current locale; true when SQLite
  /// accepted it.
  static bool registerOn(sqlite3* connection);
};

}  // namespace ob
