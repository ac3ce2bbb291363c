#include "OBi18n/localisation-kit/Parsers/MultiLanguageJSONTranslationParser.h"

#include "OBi18n/localisation-kit/Parsers/JSONReading.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

TranslationParseResult MultiLanguageJSONTranslationParser::parse(std::string_view data) const {
  std::map<std::string, TranslationTable> byCode;
  try {
    const auto doc = json::readOrThrow(data);
    if (!doc.is_object()) throw json::typeMismatch("an object", doc, "");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      auto table = json::textTable(it.value(), it.key());
      byCode.emplace(it.key(), TranslationTable(table.begin(), table.end()));
    }
  } catch (const DecodingError& e) {
    throw ParseError::invalidFormat(e.localizedDescription());
  }
  if (byCode.empty()) throw ParseError::emptyFile();
  std::vector<std::string> codes;
  for (const auto& [c, t] : byCode) codes.push_back(c);
  text::sortAscending(codes);
  return TranslationParseResult::fromCodes(codes, byCode, std::nullopt, kIdentifier);
}

bool MultiLanguageJSONTranslationParser::canParse(std::string_view data) const noexcept {
  try {
    const auto doc = json::read(data);
    if (!doc || !doc->is_object() || doc->empty()) return false;
    for (const auto& v : *doc)
      if (!json::isTextObject(v)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ob::i18n
