#include "OBi18n/localisation-kit/Parsers/FigmaJSONTranslationParser.h"

#include "OBi18n/localisation-kit/Parsers/JSONReading.h"

namespace ob::i18n {

TranslationParseResult FigmaJSONTranslationParser::parse(std::string_view data) const {
  std::string language;
  std::vector<std::pair<std::string, std::string>> layers;
  try {
    const auto doc = json::readOrThrow(data);
    if (!doc.is_object()) throw json::typeMismatch("an object", doc, "");
    auto result = doc.find("result");
    if (result == doc.end()) throw json::keyNotFound("result", "");
    if (!result->is_object()) throw json::typeMismatch("an object", *result, "result");
    language = json::requireText(*result, "language", "result");
    auto textLayers = result->find("textLayers");
    if (textLayers == result->end()) throw json::keyNotFound("textLayers", "result");
    if (!textLayers->is_array()) throw json::typeMismatch("an array", *textLayers, "result.textLayers");
    std::size_t i = 0;
    for (const auto& layer : *textLayers) {
      const std::string at = "result.textLayers[" + std::to_string(i++) + "]";
      if (!layer.is_object()) throw json::typeMismatch("an object", layer, at);
      std::string key = json::requireText(layer, "key", at);
      layers.emplace_back(std::move(key), json::requireText(layer, "value", at));
    }
  } catch (const DecodingError& e) {
    throw ParseError::invalidFormat(e.localizedDescription());
  }
  if (layers.empty()) throw ParseError::noTextLayers();
  TranslationTable table;
  for (auto& [k, v] : layers) table.insert_or_assign(std::move(k), std::move(v));
  const auto tag = LanguageTag::parse(language);
  TranslationParseResult r;
  r.languages = {tag};
  r.translations.emplace(tag, std::move(table));
  r.parserIdentifier = kIdentifier;
  return r;
}

bool FigmaJSONTranslationParser::canParse(std::string_view data) const noexcept {
  try {
    const auto doc = json::read(data);
    if (!doc || !doc->is_object()) return false;
    auto result = doc->find("result");
    return result != doc->end() && result->is_object() && result->contains("textLayers") && result->contains("language");
  } catch (...) {
    return false;
  }
}

}  // namespace ob::i18n
