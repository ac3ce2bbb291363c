#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"

#include "OBi18n/localisation-kit/Parsers/L10nCSVParser.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

namespace {
const char* describe(CSVTranslationParser::ParseError::Code c) {
  using C = CSVTranslationParser::ParseError::Code;
  switch (c) {
    case C::invalidEncoding: return "Unable to decode CSV as UTF-8";
    case C::emptyFile: return "CSV must have header and at least one row";
    case C::noLanguageColumns: return "No language columns found. Expected: value_en, value_vi, ...";
    case C::missingRequiredColumns: return "Missing required columns: screen_id, key_name";
  }
  return "";
}
}  // namespace

CSVTranslationParser::ParseError::ParseError(Code code) : LocalizedError(describe(code)), code_(code) {}

TranslationParseResult CSVTranslationParser::parse(std::string_view data) const {
  data = text::dropByteOrderMark(data);
  if (!text::isValidUTF8(data)) throw ParseError(ParseError::Code::invalidEncoding);
  return parseContent(data);
}

TranslationParseResult CSVTranslationParser::parseContent(std::string_view content) const {
  auto table = csv::readTable(content);
  switch (table.failure) {
    case csv::Failure::emptyFile: throw ParseError(ParseError::Code::emptyFile);
    case csv::Failure::noLanguageColumns: throw ParseError(ParseError::Code::noLanguageColumns);
    case csv::Failure::missingRequiredColumns: throw ParseError(ParseError::Code::missingRequiredColumns);
    case csv::Failure::none: break;
  }
  ParserMetadata meta;
  meta.projectId = table.projectId;
  return TranslationParseResult::fromCodes(table.languages, table.translations, meta, kIdentifier);
}

}  // namespace ob::i18n
