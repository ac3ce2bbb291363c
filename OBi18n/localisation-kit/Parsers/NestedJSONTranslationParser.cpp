#include "OBi18n/localisation-kit/Parsers/NestedJSONTranslationParser.h"

#include "OBi18n/localisation-kit/Keys/L10nNestedParser.h"
#include "OBi18n/localisation-kit/Parsers/JSONReading.h"

namespace ob::i18n {

TranslationParseResult NestedJSONTranslationParser::parse(std::string_view data) const {
  auto doc = json::read(data);
  if (!doc || !doc->is_object()) throw ParseError(ParseError::Code::invalidJSON);
  if (doc->empty()) throw ParseError(ParseError::Code::emptyFile);
  std::string language = defaultLanguage_;
  std::optional<ParserMetadata> metadata;
  auto meta = doc->find("_meta");
  if (meta != doc->end() && meta->is_object()) {
    auto text = [&meta](const char* key) -> std::optional<std::string> {
      auto it = meta->find(key);
      if (it == meta->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (auto l = text("language")) language = *l;
    ParserMetadata m;
    m.version = text("version");
    m.updatedAt = text("updated_at");
    metadata = std::move(m);
  }
  TranslationTable table;
  if (!L10nNestedParser::flatten(*doc, table)) throw ParseError(ParseError::Code::invalidJSON);
  const auto tag = LanguageTag::parse(language);
  TranslationParseResult r;
  r.languages = {tag};
  r.translations.emplace(tag, std::move(table));
  r.metadata = std::move(metadata);
  r.parserIdentifier = kIdentifier;
  return r;
}

}  // namespace ob::i18n
