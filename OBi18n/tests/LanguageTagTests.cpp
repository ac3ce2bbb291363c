#include <gtest/gtest.h>

#include <unordered_set>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Facade/FallbackResolver.h"
#include "OBi18n/localisation-kit/Tags/LanguageTag.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"

using namespace ob::i18n;
using opt = std::optional<std::string>;

TEST(LanguageTag, ParsesTable) {
  struct Case {
    std::string text, language;
    opt script, region;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"en-us", "en", {}, "US", "en-US"},
      {"zh-hant", "zh", "hant", {}, "zh-hant"},
      {"pt-419", "pt", {}, "419", "pt-419"},
      {"sr-Latn-RS", "sr", "Latn", "RS", "sr-Latn-RS"},
      {"EN", "en", {}, {}, "en"},
      {"", "", {}, {}, ""},
      {"en_US", "en_us", {}, {}, "en_us"},
      {"en-", "en", {}, "", "en-"},
      {"a-b-c-d", "a-b-c-d", {}, {}, "a-b-c-d"},
      {"zh-Hans", "zh", "Hans", {}, "zh-Hans"},
      {"de-ß", "de", {}, "SS", "de-SS"},        // full upper-casing of the region
      {"\xC4\xB0T", "i\xCC\x87t", {}, {}, "i\xCC\x87t"},              // full, locale-independent lower-casing
      {"x-e\xCC\x81\x61\x62\x63", "x", "e\xCC\x81\x61\x62\x63", {}, "x-e\xCC\x81\x61\x62\x63"},  // four characters
  };
  for (const auto& c : cases) {
    const auto t = LanguageTag::parse(c.text);
    EXPECT_EQ(t.language(), c.language) << c.text;
    EXPECT_EQ(t.script(), c.script) << c.text;
    EXPECT_EQ(t.region(), c.region) << c.text;
    EXPECT_EQ(t.code(), c.code) << c.text;
  }
  EXPECT_NE(LanguageTag::parse("zh-hant"), LanguageTag::chineseTraditional());
  EXPECT_EQ(LanguageTag::chineseSimplified().code(), "zh-Hans");
}

TEST(LanguageTag, EqualityAndHashing) {
  const LanguageTag parsed("en-US");
  const LanguageTag built("en", std::nullopt, std::string("us"));
  EXPECT_EQ(parsed, built);
  EXPECT_EQ(std::hash<LanguageTag>{}(parsed), std::hash<LanguageTag>{}(built));
  // Absent differs from empty.
  EXPECT_NE(LanguageTag::parse("en-"), LanguageTag::parse("en"));
  std::unordered_set<LanguageTag> set = {parsed, built, LanguageTag::parse("en"), LanguageTag::parse("en-")};
  EXPECT_EQ(set.size(), 3u);
}

TEST(LanguageTag, JSONCoding) {
  EXPECT_EQ(nlohmann::json(LanguageTag::parse("en")).dump(), R"({"language":"en"})");
  EXPECT_EQ(nlohmann::json(LanguageTag::parse("sr-Latn-RS")).dump(), R"({"language":"sr","region":"RS","script":"Latn"})");
  // Decoding keeps letter case.
  const auto decoded = nlohmann::json::parse(R"({"language":"EN","region":"us"})").get<LanguageTag>();
  EXPECT_EQ(decoded.language(), "EN");
  EXPECT_EQ(decoded.region(), opt("us"));
  EXPECT_EQ(nlohmann::json::parse(R"({"language":"en","script":null})").get<LanguageTag>(), LanguageTag::parse("en"));
  for (const char* bad : {R"({})", R"({"language":5})", R"({"language":"en","region":3})", R"([])"})
    EXPECT_THROW(nlohmann::json::parse(bad).get<LanguageTag>(), ob::DecodingError) << bad;
}

TEST(FallbackResolver, Chains) {
  std::unordered_map<LanguageTag, LanguageTag> custom = {
      {LanguageTag::parse("pt-BR"), LanguageTag::parse("es")},
      {LanguageTag::parse("de-AT"), LanguageTag::parse("de")},
      {LanguageTag::parse("en-US"), LanguageTag::parse("fr")},
      {LanguageTag::parse("it-CH"), LanguageTag::parse("en")},
  };
  const FallbackResolver withCustom(LanguageTag::english(), custom);
  const auto& plain = FallbackResolver::defaultResolver();
  struct Case {
    const FallbackResolver* resolver;
    LanguageTag tag;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      {&plain, LanguageTag::parse("zh-Hant-TW"), {"zh-Hant-TW", "zh-Hant", "zh", "en"}},
      {&plain, LanguageTag::parse("pt-BR"), {"pt-BR", "pt", "en"}},
      {&plain, LanguageTag::parse("sr-Latn"), {"sr-Latn", "sr", "en"}},
      {&plain, LanguageTag::parse("en-US"), {"en-US", "en"}},
      {&plain, LanguageTag::parse("en"), {"en"}},
      {&withCustom, LanguageTag::parse("pt-BR"), {"pt-BR", "pt", "es", "en"}},
      {&withCustom, LanguageTag::parse("pt"), {"pt", "en"}},
      {&withCustom, LanguageTag::parse("pt-PT"), {"pt-PT", "pt", "en"}},
      {&withCustom, LanguageTag::parse("de-AT"), {"de-AT", "de", "en"}},
      {&withCustom, LanguageTag::parse("en-US"), {"en-US", "en", "fr"}},
      {&withCustom, LanguageTag::parse("it-CH"), {"it-CH", "it", "en"}},
      // An upper-case language built directly keeps its form first; lower-cased forms follow.
      {&plain, LanguageTag::verbatim("PT", std::nullopt, std::string("BR")), {"PT-BR", "pt", "en"}},
      {&plain, LanguageTag::verbatim("ZH", std::string("Hant"), std::string("TW")), {"ZH-Hant-TW", "zh-Hant", "zh", "en"}},
      {&plain, LanguageTag::verbatim("EN", std::nullopt, std::nullopt), {"EN", "en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.resolver->codes(c.tag), c.codes) << c.tag.code();
  EXPECT_EQ(plain.codes("fr-CA"), (std::vector<std::string>{"fr-CA", "fr", "en"}));
}

TEST(L10nText, Humanized) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dashboard.vault_list.emptyTitle", "Dashboard Vault List Emptytitle"},
      {"settings.dark_mode", "Settings Dark Mode"},
      {"login.userID", "Login Userid"},
      {"a..b", "A  B"},
      {"ÉCOLE.straße", "École Straße"},
      {"", ""},
      {"x\ty", "X\tY"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(text::humanized(key), expected) << key;
}

TEST(L10nText, LinesTrimAndOrder) {
  EXPECT_EQ(text::nonEmptyLines("a\r\nb\x0B" "c\xC2\x85" "d\xE2\x80\xA8" "e\xE2\x80\xA9" "f\n \t\xE3\x80\x80\n"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(text::trimmed("\xC2\xA0 x y\t\xE2\x80\x83"), "x y");  // NBSP and EM SPACE are Zs
  EXPECT_EQ(text::trimmed("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");        // ZERO WIDTH SPACE is not Zs
  // NFC first: a decomposed é sorts with the composed one, before "f".
  std::vector<std::string> v = {"f", "e\xCC\x81", "\xC3\xA9", "e"};
  text::sortAscending(v);
  EXPECT_EQ(v, (std::vector<std::string>{"e", "f", "e\xCC\x81", "\xC3\xA9"}));
  EXPECT_FALSE(text::isValidUTF8("\xC0\xAF"));
  EXPECT_FALSE(text::isValidUTF8("\xED\xA0\x80"));
  EXPECT_TRUE(text::isValidUTF8("h\xC3\xA9llo"));
}
