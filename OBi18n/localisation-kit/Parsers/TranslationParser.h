#pragma once
// The one result shape of every translation reader, and the reader interface.
//
// A reader turns a file's bytes into a `TranslationParseResult` or throws its own
// `ParseError`; it never logs and never returns a partial result. `canParse` never throws.
// Readers hold no mutable state: any thread, any number at once.
//
// The "first table" (behind `keyCount`, `keys`, `screens` and the key generator's key
// source) is the table of the first entry of `languages` that has one; a result built
// without languages falls back to the table with the smallest code.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "OBi18n/localisation-kit/Store/LocalizationStore.h"
#include "OBi18n/localisation-kit/Tags/LanguageTag.h"

namespace ob::i18n {

struct ParserMetadata {
  std::optional<std::string> projectId;
  std::optional<std::string> version;
  std::optional<std::string> updatedAt;
  std::optional<std::string> sourceFile;
  std::map<std::string, std::string> custom;
  bool operator==(const ParserMetadata&) const = default;
};

struct TranslationParseResult {
  std::vector<LanguageTag> languages;
  std::unordered_map<LanguageTag, TranslationTable> translations;
  std::optional<ParserMetadata> metadata;
  std::string parserIdentifier;

  TranslationParseResult() = default;
  TranslationParseResult(std::vector<LanguageTag> languages, std::unordered_map<LanguageTag, TranslationTable> translations,
                         std::optional<ParserMetadata> metadata, std::string parserIdentifier);
  /// Codes become tags by `LanguageTag::parse`; tables of codes that give one tag are merged
  /// in `languageCodes` order, the later code winning per key (codes not listed come last,
  /// ascending).
  static TranslationParseResult fromCodes(const std::vector<std::string>& languageCodes,
                                          const std::map<std::string, TranslationTable>& translations,
                                          std::optional<ParserMetadata> metadata, std::string parserIdentifier);

  std::vector<std::string> languageCodes() const;
  /// The first table (see above), or nothing when there are no translations.
  const TranslationTable* firstTable() const;
  std::int64_t keyCount() const;
  /// Keys of the first table, ascending.
  std::vector<std::string> keys() const;
  /// First non-empty dot segment of every key of the first table, unique, ascending.
  std::vector<std::string> screens() const;
  /// Tags in merge order: `languages` without repeats, then tags only in `translations`.
  std::vector<LanguageTag> mergeOrder() const;
};

class TranslationParser {
 public:
  virtual ~TranslationParser() = default;
  virtual std::string identifier() const = 0;
  virtual std::vector<std::string> supportedExtensions() const = 0;
  virtual TranslationParseResult parse(std::string_view data) const = 0;
  /// By default: whether `parse` succeeds.
  virtual bool canParse(std::string_view data) const noexcept;
};

}  // namespace ob::i18n
