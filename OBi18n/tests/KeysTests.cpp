#include <gtest/gtest.h>

#include <map>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Keys/L10nFormatter.h"
#include "OBi18n/localisation-kit/Keys/L10nKeyValidator.h"
#include "OBi18n/localisation-kit/Keys/L10nManifest.h"
#include "OBi18n/localisation-kit/Keys/L10nNestedParser.h"
#include "OBi18n/localisation-kit/Keys/LocalizedKey.h"

using namespace ob::i18n;
using VE = L10nKeyValidator::ValidationError;

TEST(L10nKeyValidator, Table) {
  struct Case {
    std::string key;
    std::optional<VE::Code> code;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"home.title", std::nullopt, ""},
      {"a.b_2.c", std::nullopt, ""},
      {"a.b.c.d", std::nullopt, ""},
      {"", VE::Code::emptyKey, "Key cannot be empty"},
      {"home", VE::Code::tooFewSegments, "Key 'home' has 1 segments, minimum is 2"},
      {"a.b.c.d.e", VE::Code::tooManySegments, "Key 'a.b.c.d.e' has 5 segments, maximum is 4"},
      {"a..b", VE::Code::emptySegment, "Key 'a..b' has empty segment"},
      {".a", VE::Code::emptySegment, "Key '.a' has empty segment"},
      {"home.", VE::Code::emptySegment, "Key 'home.' has empty segment"},
      {"a.b.c.d.e.", VE::Code::emptySegment, "Key 'a.b.c.d.e.' has empty segment"},
      {"Home.title", VE::Code::invalidSegment, "Key 'Home.title' has invalid segment 'Home'. Use lowercase, numbers, underscore only."},
      {"home.1st", VE::Code::invalidSegment, "Key 'home.1st' has invalid segment '1st'. Use lowercase, numbers, underscore only."},
      {"home._x", VE::Code::invalidSegment, "Key 'home._x' has invalid segment '_x'. Use lowercase, numbers, underscore only."},
      {"home.a-b", VE::Code::invalidSegment, "Key 'home.a-b' has invalid segment 'a-b'. Use lowercase, numbers, underscore only."},
      {"home.caf\xC3\xA9", VE::Code::invalidSegment, "Key 'home.caf\xC3\xA9' has invalid segment 'caf\xC3\xA9'. Use lowercase, numbers, underscore only."},
      {"home.title\n", VE::Code::invalidSegment, "Key 'home.title\n' has invalid segment 'title\n'. Use lowercase, numbers, underscore only."},
  };
  for (const auto& c : cases) {
    const auto e = L10nKeyValidator::validate(c.key);
    EXPECT_EQ(e.has_value(), c.code.has_value()) << c.key;
    if (e && c.code) {
      EXPECT_EQ(e->code(), *c.code) << c.key;
      EXPECT_EQ(e->localizedDescription(), c.description);
    }
    EXPECT_EQ(L10nKeyValidator::isValid(c.key), !c.code.has_value());
  }
  L10nKeyValidator::maxSegments = 5;
  EXPECT_TRUE(L10nKeyValidator::isValid("a.b.c.d.e"));
  L10nKeyValidator::maxSegments = 4;

  EXPECT_EQ(L10nKeyValidator::segments("a..b.c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(L10nKeyValidator::dictionary("home"), "home");
  EXPECT_EQ(L10nKeyValidator::element("home"), "home");
  EXPECT_EQ(L10nKeyValidator::dictionary(""), "");
  EXPECT_EQ(L10nKeyValidator::element(".a.b."), "b");
}

TEST(L10nNestedParser, ParseCases) {
  using E = L10nNestedParser::ParseError;
  const auto r = L10nNestedParser::parse(readFixture("nested.json"), true);
  ASSERT_TRUE(r.meta);
  EXPECT_EQ(r.meta->language, "vi");
  EXPECT_EQ(r.meta->version, std::optional<std::string>("3"));
  EXPECT_EQ(r.keyCount(), 3);

  const auto emptyGroup = L10nNestedParser::parse(R"({"_meta":{"version":"1"},"group":{}})", false);
  EXPECT_TRUE(emptyGroup.translations.empty());
  EXPECT_EQ(emptyGroup.meta->language, "");

  auto codeOf = [](const std::string& data, bool requireMeta) -> std::optional<E::Code> {
    try {
      L10nNestedParser::parse(data, requireMeta);
    } catch (const E& e) {
      return e.code();
    }
    return std::nullopt;
  };
  EXPECT_EQ(codeOf(R"({"_meta":"vi","a":"b"})", true), E::Code::missingMeta);
  EXPECT_EQ(codeOf(R"({"_meta":"vi","a":"b"})", false), std::nullopt);
  EXPECT_EQ(codeOf("{}", false), E::Code::emptyFile);
  EXPECT_EQ(codeOf("[]", false), E::Code::invalidJSON);
  EXPECT_EQ(codeOf("{\"a\":", false), E::Code::invalidJSON);
  std::string tooDeep(70, '{');
  EXPECT_EQ(codeOf(tooDeep, false), E::Code::invalidJSON);
  EXPECT_EQ(E(E::Code::missingMeta).localizedDescription(), "Missing _meta section");
  EXPECT_EQ(E(E::Code::invalidMetaFormat).localizedDescription(), "Invalid _meta format");

  // The object form refuses a tree built elsewhere that nests too deep.
  nlohmann::json tree = "leaf";
  for (int i = 0; i < 80; ++i) tree = nlohmann::json{{"a", tree}};
  EXPECT_EQ([&] {
    try {
      L10nNestedParser::parseObject(tree, false);
    } catch (const E& e) {
      return e.code();
    }
    return E::Code::emptyFile;
  }(), E::Code::invalidJSON);
}

TEST(L10nNestedParser, UnflattenRoundTrips) {
  const std::vector<TranslationTable> tables = {
      {{"a.b", "1"}, {"a.c", "2"}},
      {{"x", "top"}},
      {{"sign_in.title", "Sign in"}, {"sign_in.error.empty", "Empty"}, {"home.title", "Home"}, {"solo", "S"}},
      {},
  };
  for (const auto& t : tables) {
    const auto nested = L10nNestedParser::unflatten(t);
    TranslationTable back;
    ASSERT_TRUE(L10nNestedParser::flatten(nested, back));
    EXPECT_EQ(back, t);
  }
  EXPECT_EQ(L10nNestedParser::unflatten({{"a.b", "1"}, {"a.c", "2"}}).dump(), R"({"a":{"b":"1","c":"2"}})");
  EXPECT_EQ(L10nNestedParser::unflatten({{"..", "skip"}, {".x.", "y"}}).dump(), R"({"x":"y"})");
}

TEST(L10nManifest, JSONForms) {
  const auto m = nlohmann::json::parse(R"({"version":"2","default_language":"en","languages":["en","vi"],"extra":1})").get<L10nManifest>();
  EXPECT_FALSE(m.schema);
  EXPECT_FALSE(m.updatedAt);
  EXPECT_EQ(nlohmann::json(m).dump(), R"({"default_language":"en","languages":["en","vi"],"version":"2"})");
  const auto other = nlohmann::json::parse(R"({"$schema":"other/v9","version":"1","default_language":"vi","languages":[],"updated_at":null})").get<L10nManifest>();
  EXPECT_EQ(other.schema, std::optional<std::string>("other/v9"));
  for (const char* bad : {R"({"version":"1","default_language":"en","languages":"en"})", R"({"version":1,"default_language":"en","languages":[]})",
                          R"({"default_language":"en","languages":[]})", R"({"version":"1","default_language":"en","languages":[1]})",
                          R"({"version":"1","default_language":"en","languages":[],"updated_at":5})"})
    EXPECT_THROW(nlohmann::json::parse(bad).get<L10nManifest>(), ob::DecodingError) << bad;

  EXPECT_EQ(nlohmann::json::parse(R"({"language":"vi"})").get<L10nFileMeta>(), (L10nFileMeta{"vi", std::nullopt, std::nullopt}));
  EXPECT_THROW(nlohmann::json::parse(R"({"version":"1"})").get<L10nFileMeta>(), ob::DecodingError);
  EXPECT_EQ(nlohmann::json(L10nFileMeta{"en", "1", std::nullopt}).dump(), R"({"language":"en","version":"1"})");

  EXPECT_EQ(schemaVersionFromRaw("viruzadirivuvizi/v1"), L10nSchemaVersion::v1);
  EXPECT_FALSE(schemaVersionFromRaw("Viruzadirivuvizi/v1"));
  EXPECT_EQ(rawValue(kCurrentSchemaVersion), "viruzadirivuvizi/v1");
  EXPECT_EQ(elementTypeFromRaw("title"), L10nElementType::title);
  EXPECT_FALSE(elementTypeFromRaw("Title"));
  ASSERT_EQ(allElementTypes().size(), 13u);
  EXPECT_EQ(allElementTypes().front(), L10nElementType::title);
  EXPECT_EQ(allElementTypes().back(), L10nElementType::message);
  EXPECT_EQ(description(L10nElementType::hint), "Helper/hint text");
}

TEST(L10nFormatter, Table) {
  struct Case {
    std::string text;
    std::vector<FormatArgument> args;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"No placeholders", {1, "x"}, "No placeholders"},
      {"%@ has %d files", {"Anna", 3}, "Anna has 3 files"},
      {"%ld / %lld / %u", {-5L, 7LL, 9U}, "-5 / 7 / 9"},
      {"%.2f%% done", {99.5}, "99.50% done"},
      {"%f", {1.5}, "1.500000"},
      {"%2$@ before %1$@", {"one", "two"}, "two before one"},
      {"%s and %@", {"text", 2.5}, "text and 2.5"},
      {"1,234.5 stays %@", {1234.5}, "1,234.5 stays 1234.5"},
      {"%d", {}, std::nullopt},                    // missing argument
      {"%d", {"x"}, std::nullopt},                 // type mismatch
      {"%u", {-1}, std::nullopt},
      {"%f", {3}, std::nullopt},
      {"%n %d", {1}, std::nullopt},                // never a printf directive
      {"%1$@ %@", {"a", "b"}, std::nullopt},       // mixed positional and sequential
      {"%3$@", {"a"}, std::nullopt},
      {"trailing %", {}, std::nullopt},
      {"%x", {1}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(L10nFormatter::format(c.text, c.args, &problem), c.expected) << c.text;
    EXPECT_EQ(problem.empty(), c.expected.has_value()) << c.text;
  }
}

namespace {
class LocalizedKeyTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedStandardDefaults defaults{folder.path()};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  void SetUp() override {
    L10n::configure([this](L10nConfiguration& c) {
      c = L10nConfiguration{};
      c.logger = logger;
      c.missingKeyBehavior = missing::ReturnKey{};
      c.persistLanguage = false;
      c.logMissingKeys = false;
    });
    L10n::shared().store().clear();
    L10n::setCurrentLanguageTag(LanguageTag::english());
    L10n::shared().loadDictionary({{"files.count", "%@ has %d files"}, {"self.key", "self.key"}, {"markup", "<b>%@</b>"}}, "en");
  }
  void TearDown() override { L10n::shared().store().clear(); }
};
}  // namespace

TEST_F(LocalizedKeyTest, LookupsThroughTheSharedFacade) {
  const LocalizedKey count("files.count"), missingKey("nope.nothing"), selfKey("self.key");
  EXPECT_EQ(count.localized(), "%@ has %d files");
  EXPECT_EQ(L10n::shared()[count], "%@ has %d files");
  EXPECT_EQ(missingKey.localized(), "nope.nothing");
  EXPECT_EQ(missingKey.localized("Default"), "Default");
  EXPECT_EQ(selfKey.localized("Default"), "Default");  // a text equal to its key counts as missing
  EXPECT_EQ(count.formatted("Anna", 3), "Anna has 3 files");
  EXPECT_EQ(LocalizedKey("markup").formatted("x"), "<b>x</b>");
  EXPECT_TRUE(logger->lines().empty());
  // A mismatch gives the text unfilled, with one warning.
  EXPECT_EQ(count.formatted(3, "Anna"), "%@ has %d files");
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].rfind("warning: Format mismatch for key 'files.count'", 0), 0u);
}
