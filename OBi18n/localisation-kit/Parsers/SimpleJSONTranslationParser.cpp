#include "OBi18n/localisation-kit/Parsers/SimpleJSONTranslationParser.h"

#include "OBi18n/localisation-kit/Parsers/JSONReading.h"

namespace ob::i18n {

TranslationParseResult SimpleJSONTranslationParser::parse(std::string_view data) const {
  std::map<std::string, std::string> table;
  try {
    table = json::textTable(json::readOrThrow(data), "");
  } catch (const DecodingError& e) {
    throw ParseError::invalidFormat(e.localizedDescription());
  }
  if (table.empty()) throw ParseError::emptyFile();
  TranslationParseResult r;
  r.languages = {language_};
  r.translations.emplace(language_, TranslationTable(table.begin(), table.end()));
  r.parserIdentifier = kIdentifier;
  return r;
}

bool SimpleJSONTranslationParser::canParse(std::string_view data) const noexcept {
  try {
    const auto doc = json::read(data);
    return doc && doc->is_object() && !doc->empty() && json::isTextObject(*doc);
  } catch (...) {
    return false;
  }
}

}  // namespace ob::i18n
