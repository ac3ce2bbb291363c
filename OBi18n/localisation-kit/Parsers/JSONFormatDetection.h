#pragma once
// Choosing the JSON reader for a document: figma, then multi-json, then nested-json (with
// `languageCode` as its default language), then simple-json (in that language). The first
// whose `canParse` answers yes parses; its error propagates. None: `L10nError::invalidJSON`
// with "Unsupported JSON format".

#include <string>
#include <string_view>

#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

TranslationParseResult parseDetectedJSON(std::string_view data, const std::string& languageCode);

}  // namespace ob::i18n
