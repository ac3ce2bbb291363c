// Translation files are outside input: mutated files must give a result or the reader's own
// error, never a crash or another kind of failure.
#include <gtest/gtest.h>

#include <random>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Keys/L10nNestedParser.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/FigmaJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/JSONFormatDetection.h"
#include "OBi18n/localisation-kit/Parsers/L10nCSVParser.h"
#include "OBi18n/localisation-kit/Parsers/MultiLanguageJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/NestedJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/SimpleJSONTranslationParser.h"

using namespace ob::i18n;

namespace {

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string pieces[] = {"\"", ",", "\n", "\r\n", "{", "}", "[", "]", ":", "\\", "\xE2\x80\xA8", "\xCC\x81",
                                       "\xEF\xBB\xBF", "\xFF", "\xC3", "value_", "_meta", "$schema", "\t", "\xC2\xA0"};
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0: s.insert(at, pieces[rng() % std::size(pieces)]); break;
      case 1: if (at < s.size()) s.erase(at, 1 + rng() % 8); break;
      case 2: if (at < s.size()) s[at] = static_cast<char>(rng() % 256); break;
      default: s = s.substr(0, at); break;
    }
  }
  return s;
}

}  // namespace

TEST(Robustness, MutatedFilesGiveResultsOrTheReadersErrors) {
  std::mt19937 rng(20261217);
  const std::vector<std::string> seeds = {readFixture("translations.csv"), readFixture("figma.json"), readFixture("nested.json"),
                                          readFixture("ui.json"), R"({"en":{"a":"A"},"vi":{"a":"Á"}})"};
  int results = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string input = mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
    try {
      results += CSVTranslationParser().parse(input).keyCount() >= 0;
    } catch (const CSVTranslationParser::ParseError&) {
    }
    try {
      results += L10nCSVParser::parse(input).keyCount() >= 0;
    } catch (const L10nError&) {
    }
    try {
      results += parseDetectedJSON(input, "en").keyCount() >= 0;
    } catch (const L10nError&) {
    } catch (const FigmaJSONTranslationParser::ParseError&) {
    } catch (const MultiLanguageJSONTranslationParser::ParseError&) {
    } catch (const NestedJSONTranslationParser::ParseError&) {
    } catch (const SimpleJSONTranslationParser::ParseError&) {
    }
    try {
      results += L10nNestedParser::parse(input, i % 2 == 0).keyCount() >= 0;
    } catch (const L10nNestedParser::ParseError&) {
    }
  }
  EXPECT_GT(results, 0);
}
