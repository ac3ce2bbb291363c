// Translation files a user or the translation service supplies: the CSV formats, JSON of any
// detected shape, and the nested key files (parsed, unflattened and flattened again). The first byte picks the parser; the rest is the file.
#include <cstdint>
#include <string_view>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Keys/L10nNestedParser.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/JSONFormatDetection.h"
#include "OBi18n/localisation-kit/Parsers/L10nCSVParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  using namespace ob::i18n;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      fuzz::tolerate<LocalizedError>([&] {
        const auto result = CSVTranslationParser().parse(text);
        (void)result.keys();
        (void)result.screens();
      });
      break;
    case 1:
      fuzz::tolerate<LocalizedError>([&] {
        const auto result = L10nCSVParser::parse(text);
        (void)result.keys();
        (void)result.screens();
      });
      break;
    case 2:
      fuzz::tolerate<LocalizedError>([&] {
        const auto result = parseDetectedJSON(text, "en");
        (void)result.keys();
        (void)result.mergeOrder();
      });
      break;
    default:
      fuzz::tolerate<LocalizedError>([&] {
        const auto result = L10nNestedParser::parse(text, data[0] & 4);
        const nlohmann::json nested = L10nNestedParser::unflatten(result.translations);
        TranslationTable again;
        // Dotted keys may unflatten deeper than the reader's limit: flatten may refuse those.
        (void)L10nNestedParser::flatten(nested, again);
      });
  }
  return 0;
}
