#include <gtest/gtest.h>

#include <map>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Parsers/FigmaJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/JSONFormatDetection.h"
#include "OBi18n/localisation-kit/Parsers/MultiLanguageJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/NestedJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/SimpleJSONTranslationParser.h"

using namespace ob::i18n;
using Flat = std::map<std::string, std::string>;

namespace {

Flat table(const TranslationParseResult& r, const std::string& code) {
  auto it = r.translations.find(LanguageTag::parse(code));
  if (it == r.translations.end()) return {{"<none>", ""}};
  return Flat(it->second.begin(), it->second.end());
}

std::string deep(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "{\"a\":";
  s += "\"x\"";
  for (int i = 0; i < levels; ++i) s += "}";
  return s;
}

template <class Error, class Parser>
std::string errorOf(const Parser& p, const std::string& data) {
  try {
    p.parse(data);
  } catch (const Error& e) {
    return e.localizedDescription();
  }
  return "<no error>";
}

}  // namespace

TEST(FigmaJSONTranslationParser, Table) {
  const FigmaJSONTranslationParser p;
  const auto r = p.parse(readFixture("figma.json"));
  EXPECT_EQ(r.parserIdentifier, "figma");
  EXPECT_EQ(r.languageCodes(), std::vector<std::string>{"vi"});
  EXPECT_EQ(table(r, "vi"), (Flat{{"sign_in.title", "Đăng nhập"}, {"sign_in.hint", ""}}));  // later layer wins
  EXPECT_FALSE(r.metadata);

  using E = FigmaJSONTranslationParser::ParseError;
  EXPECT_EQ(errorOf<E>(p, R"({"result":{"language":"en","textLayers":[]}})"), "No text layers found in Figma output");
  const std::string numeric = R"({"result":{"language":5,"textLayers":[{"key":"a","value":"b"}]}})";
  EXPECT_TRUE(p.canParse(numeric));
  EXPECT_EQ(errorOf<E>(p, numeric).rfind("Invalid Figma JSON format: Expected a text but found a number", 0), 0u);
  for (const char* bad : {R"({"result":{"language":"en","textLayers":[{"key":"a"}]}})",
                          R"({"result":{"language":"en","textLayers":[{"key":"a","value":1}]}})",
                          R"({"result":{"language":"en","textLayers":{}}})", "[1]", "not json"})
    EXPECT_EQ(errorOf<E>(p, bad).rfind("Invalid Figma JSON format: ", 0), 0u) << bad;
  EXPECT_FALSE(p.canParse(R"({"result":{"textLayers":[]}})"));
  EXPECT_FALSE(p.canParse("{"));
}

TEST(MultiLanguageJSONTranslationParser, Table) {
  const MultiLanguageJSONTranslationParser p;
  const auto r = p.parse(R"({"vi":{"a":"A-vi"},"en":{"a":"A-en"},"ja":{}})");
  EXPECT_EQ(r.languageCodes(), (std::vector<std::string>{"en", "ja", "vi"}));
  EXPECT_EQ(table(r, "ja"), Flat{});
  EXPECT_EQ(r.parserIdentifier, "multi-json");

  // "EN" sorts before "en"; both give the tag en and are merged in that order.
  const auto merged = p.parse(R"({"en":{"a":"lower","b":"lower"},"EN":{"a":"upper","c":"upper"}})");
  EXPECT_EQ(merged.languageCodes(), (std::vector<std::string>{"en", "en"}));
  EXPECT_EQ(merged.translations.size(), 1u);
  EXPECT_EQ(table(merged, "en"), (Flat{{"a", "lower"}, {"b", "lower"}, {"c", "upper"}}));
  EXPECT_EQ(merged.keyCount(), 3);

  using E = MultiLanguageJSONTranslationParser::ParseError;
  for (const char* bad : {R"({"en":{"a":1}})", R"({"en":{"a":{"b":"c"}}})", R"({"en":"x"})", "[]"}) {
    EXPECT_FALSE(p.canParse(bad)) << bad;
    EXPECT_EQ(errorOf<E>(p, bad).rfind("Invalid multi-language JSON: ", 0), 0u) << bad;
  }
  EXPECT_FALSE(p.canParse("{}"));
  EXPECT_EQ(errorOf<E>(p, "{}"), "JSON file is empty");
}

TEST(NestedJSONTranslationParser, Table) {
  const NestedJSONTranslationParser p("en");
  const auto r = p.parse(readFixture("nested.json"));
  EXPECT_EQ(r.languageCodes(), std::vector<std::string>{"vi"});
  EXPECT_EQ(table(r, "vi"), (Flat{{"app.name", "Ombrix"}, {"sign_in.title", "Đăng nhập"}, {"sign_in.error.empty", "Trống"}}));
  ASSERT_TRUE(r.metadata);
  EXPECT_EQ(r.metadata->version, std::optional<std::string>("3"));
  EXPECT_FALSE(r.metadata->updatedAt);  // a number, not a text

  const auto metaOnly = p.parse(R"({"_meta":{"language":"ja"}})");
  EXPECT_EQ(metaOnly.languageCodes(), std::vector<std::string>{"ja"});
  EXPECT_EQ(table(metaOnly, "ja"), Flat{});
  EXPECT_TRUE(metaOnly.metadata);

  const auto metaText = p.parse(R"({"_meta":"vi","a":{"b":"c"}})");
  EXPECT_FALSE(metaText.metadata);
  EXPECT_EQ(table(metaText, "en"), (Flat{{"a.b", "c"}}));

  using E = NestedJSONTranslationParser::ParseError;
  EXPECT_EQ(errorOf<E>(p, "{}"), "JSON file is empty");
  EXPECT_EQ(errorOf<E>(p, "[]"), "Invalid JSON format");
  EXPECT_EQ(errorOf<E>(p, "{\"a\":\"b\"} trailing"), "Invalid JSON format");
  // Nesting is refused beyond 64 levels.
  EXPECT_TRUE(p.canParse(deep(64)));
  EXPECT_EQ(table(p.parse(deep(64)), "en").size(), 1u);
  EXPECT_EQ(errorOf<E>(p, deep(65)), "Invalid JSON format");
  EXPECT_EQ(errorOf<E>(p, deep(100000)), "Invalid JSON format");
}

TEST(SimpleJSONTranslationParser, Table) {
  const SimpleJSONTranslationParser p(std::string_view("pt-br"));
  const auto r = p.parse(R"({"a":"A","b.c":"B"})");
  EXPECT_EQ(r.languageCodes(), std::vector<std::string>{"pt-BR"});
  EXPECT_EQ(table(r, "pt-BR"), (Flat{{"a", "A"}, {"b.c", "B"}}));
  using E = SimpleJSONTranslationParser::ParseError;
  EXPECT_FALSE(p.canParse(R"({"a":"A","n":1})"));
  EXPECT_EQ(errorOf<E>(p, R"({"a":"A","n":1})"), "Invalid JSON format: Expected a text but found a number instead at \"n\".");
  EXPECT_EQ(errorOf<E>(p, "{}"), "JSON file is empty");
  EXPECT_EQ(errorOf<E>(p, "[]").rfind("Invalid JSON format: ", 0), 0u);
  EXPECT_EQ(errorOf<E>(p, "\"\xFF\"").rfind("Invalid JSON format: ", 0), 0u);
}

TEST(JSONFormatDetection, Order) {
  struct Case {
    std::string name, data, identifier;
    Flat expected;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"flat object goes to the nested reader", R"({"a":"A","b":"B"})", "nested-json", {{"a", "A"}, {"b", "B"}}, "fr"},
      {"figma export", readFixture("figma.json"), "figma", {{"sign_in.title", "Đăng nhập"}, {"sign_in.hint", ""}}, "vi"},
      {"multi-language", R"({"en":{"a":"A"},"vi":{"a":"Á"}})", "multi-json", {{"a", "Á"}}, "vi"},
      // A "_meta" object of texts is itself an object of texts, so the multi-language reader
      // (asked first) takes it.
      {"_meta only", R"({"_meta":{"language":"vi"}})", "multi-json", {{"language", "vi"}}, "_meta"},
      {"$schema deep", R"({"$schema":"s","a":{"$schema":{"b":"c"},"_meta":{"x":"y"},"d":"e","n":1,"l":[1],"z":null}})",
       "nested-json", {{"a.d", "e"}}, "fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parseDetectedJSON(c.data, "fr");
    EXPECT_EQ(r.parserIdentifier, c.identifier);
    EXPECT_EQ(table(r, c.code), c.expected);
  }
  // The chosen reader's error propagates; no later reader is tried.
  EXPECT_THROW(parseDetectedJSON(R"({"result":{"language":5,"textLayers":[]}})", "en"), FigmaJSONTranslationParser::ParseError);
  for (const std::string& bad : {std::string("[1,2]"), std::string("{}"), std::string("nope"), deep(65)}) {
    try {
      parseDetectedJSON(bad, "en");
      ADD_FAILURE() << bad.substr(0, 20);
    } catch (const L10nError& e) {
      EXPECT_EQ(e.localizedDescription(), "L10n: Invalid JSON: Unsupported JSON format");
    }
  }
}
