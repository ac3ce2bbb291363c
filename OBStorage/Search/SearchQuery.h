#pragma once
// Turning a user's search text into an FTS5 expression and a LIKE pattern.
//
// Plain words (every character one letter or number scalar) become prefix terms (word*);
// anything else becomes a quoted phrase with inner double quotes doubled. The bare words
// AND, OR, NOT and NEAR are operators in FTS5's query language, so they are quoted as well
// ("AND"*), keeping a user's search from turning into a syntax error. Pure functions.

#include <string>
#include <string_view>

namespace ob {

struct SearchQuery {
  /// Whitespace and line breaks removed at both ends (Unicode White_Space).
  static std::string trimmed(std::string_view query);
  /// The FTS5 expression of a query; empty for a query of whitespace only.
  static std::string sanitizeFTS5Query(std::string_view query);
  /// True when some character of the trimmed query is neither whitespace, a letter nor a number.
  static bool isSymbolQuery(std::string_view trimmedQuery);
  /// "%" + the query with \, % and _ escaped by a backslash + "%".
  static std::string likePattern(std::string_view trimmedQuery);
};

}  // namespace ob
