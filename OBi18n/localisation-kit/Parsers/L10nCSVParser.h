#pragma once
// The translation CSV table: a header naming "screen_id", "key_name", "value_<code>" language
// columns and an optional "project_id", then one row per key.
//
// Lines are cut at every line-break character (U+000A-U+000D, U+0085, U+2028, U+2029), so a
// quoted field cannot span lines; lines and fields are trimmed of tab and Zs characters and
// empty lines are dropped. `parseLine` walks user-perceived characters: a lone double quote
// flips the quoted state and is dropped, a comma outside quotes ends a field. Header names
// are fully lower-cased. Stateless; any thread.
//
// `csv::readTable` is the one row reader behind this parser and `CSVTranslationParser`; each
// maps its failures to its own errors.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBi18n/localisation-kit/Store/LocalizationStore.h"

namespace ob::i18n {

namespace csv {

enum class Failure { none, emptyFile, noLanguageColumns, missingRequiredColumns };

struct Table {
  Failure failure = Failure::none;
  /// Language codes of the value columns, in column order (repeats kept).
  std::vector<std::string> languages;
  /// Code to table; one (possibly empty) table per code.
  std::map<std::string, TranslationTable> translations;
  /// The first data row's project cell; nothing when there is no project column or the first
  /// data row does not reach it.
  std::optional<std::string> projectId;
};

/// Reads CSV text; checks in order: line count, language columns, required columns.
Table readTable(std::string_view content);

}  // namespace csv

class L10nCSVParser {
 public:
  struct ParseResult {
    std::string projectId;
    std::vector<std::string> languages;
    std::map<std::string, TranslationTable> translations;

    /// Read from the first language's table.
    std::int64_t keyCount() const;
    std::vector<std::string> keys() const;
    std::vector<std::string> screens() const;
    const TranslationTable* firstTable() const;
  };

  /// Decodes UTF-8 (one leading byte-order mark dropped); throws `L10nError::invalidCSV`.
  static ParseResult parse(std::string_view data);
  /// Throws `L10nError::invalidCSV` with the failed check's message.
  static ParseResult parseContent(std::string_view content);
  static std::vector<std::string> parseLine(std::string_view line);
};

}  // namespace ob::i18n
