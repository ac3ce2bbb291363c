#include "OBi18n/localisation-kit/Parsers/JSONFormatDetection.h"

#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Parsers/FigmaJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/MultiLanguageJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/NestedJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/SimpleJSONTranslationParser.h"

namespace ob::i18n {

TranslationParseResult parseDetectedJSON(std::string_view data, const std::string& languageCode) {
  const FigmaJSONTranslationParser figma;
  const MultiLanguageJSONTranslationParser multi;
  const NestedJSONTranslationParser nested(languageCode);
  const SimpleJSONTranslationParser simple(LanguageTag::parse(languageCode));
  for (const TranslationParser* p : {static_cast<const TranslationParser*>(&figma), static_cast<const TranslationParser*>(&multi),
                                     static_cast<const TranslationParser*>(&nested), static_cast<const TranslationParser*>(&simple)})
    if (p->canParse(data)) return p->parse(data);
  throw L10nError::invalidJSON("Unsupported JSON format");
}

}  // namespace ob::i18n
