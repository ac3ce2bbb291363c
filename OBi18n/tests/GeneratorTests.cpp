#include <gtest/gtest.h>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Keys/L10nKeyGenerator.h"
#include "OBi18n/Runners/I18nRunners.h"
#include "Platform/Files/FileUtilities.h"

// The golden header is compiled here, so it is proven to be valid C++ as well.
#include "OBi18n/tests/fixtures/keys_golden.h"

using namespace ob::i18n;

namespace {

TranslationParseResult sample() {
  const auto en = LanguageTag::english(), vi = LanguageTag::parse("vi");
  return TranslationParseResult(
      {en, vi},
      {{en,
        {{"sign_in.title", "Sign in"},
         {"sign_in.sign_in_button", "Sign in now"},
         {"sign_in.error.password_empty", "Say \"hi\"\nthen \\ go\xE2\x80\xA8now"},
         {"appName", "Ombrix"},
         {"DASHBOARD.SIGN_IN_BUTTON", "Sign in"},
         {"home.empty.title", "Nothing here"},
         {"home.empty_title", "Nothing here either"},
         {"9lives.x", "x"},
         {"__.x", "x"},
         {"bad.key\"quote", "q"}}},
       {vi, {{"sign_in.title", "Đăng nhập"}, {"vi_only.key", "Chỉ tiếng Việt"}}}},
      std::nullopt, "test");
}

}  // namespace

TEST(L10nKeyGenerator, GoldenText) {
  const auto out = L10nKeyGenerator::generateWithWarnings(sample(), "Keys");
  EXPECT_EQ(out.text, readFixture("keys_golden.h"));
  EXPECT_EQ(out.warnings.size(), 4u);
  EXPECT_EQ(L10nKeyGenerator::generate(TranslationParseResult(), "Keys"), readFixture("keys_empty.h"));
  EXPECT_STREQ(Keys::SignIn::title, "sign_in.title");
  EXPECT_STREQ(Keys::Dashboard::signInButton, "DASHBOARD.SIGN_IN_BUTTON");
}

TEST(L10nKeyGenerator, Names) {
  EXPECT_EQ(L10nKeyGenerator::typeName("sign_in"), "SignIn");
  EXPECT_EQ(L10nKeyGenerator::typeName("DASHBOARD"), "Dashboard");
  EXPECT_EQ(L10nKeyGenerator::typeName("___"), "");
  EXPECT_EQ(L10nKeyGenerator::constantName("title"), "title");
  EXPECT_EQ(L10nKeyGenerator::constantName("error.password_empty"), "errorPasswordEmpty");
  EXPECT_EQ(L10nKeyGenerator::constantName("SIGN_IN_BUTTON"), "signInButton");
  EXPECT_EQ(L10nKeyGenerator::constantName("._."), "._.");
}

TEST(L10nKeyGenerator, EnglishFallsBackToTheKeySource) {
  const auto vi = LanguageTag::parse("vi");
  const TranslationParseResult r({vi}, {{vi, {{"a.b", "Việt"}}}}, std::nullopt, "t");
  EXPECT_NE(L10nKeyGenerator::generate(r, "Keys").find("/// \"Việt\"\n            inline constexpr const char* b = \"a.b\";"),
            std::string::npos);
}

TEST(L10nKeyGenerator, SaveCountsTheKeySourceAndPropagatesWriteErrors) {
  TempFolder folder;
  const auto path = folder.path() / "Keys.h";
  EXPECT_EQ(L10nKeyGenerator::generateAndSave(sample(), path), 10);
  EXPECT_EQ(ob::platform::readWholeFile(path), std::optional<std::string>(readFixture("keys_golden.h")));
  EXPECT_EQ(L10nKeyGenerator::generateAndSave(TranslationParseResult(), folder.path() / "Empty.h"), 0);
  EXPECT_ANY_THROW(L10nKeyGenerator::generateAndSave(sample(), folder.path() / "missing" / "deeper" / "Keys.h"));
}

TEST(L10nKeyGenerator, RunnerReadsCSVAndJSON) {
  TempFolder folder;
  const auto out = folder.path() / "Keys.h";
  EXPECT_EQ(ob::i18n::runL10nKeys({fixturePath("translations.csv").string(), out.string()}), 0);
  const auto text = ob::platform::readWholeFile(out);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("inline constexpr const char* errorPasswordEmpty = \"sign_in.error.password_empty\";"), std::string::npos);
  EXPECT_NE(text->find("/// \"Enter your password, please\""), std::string::npos);
  EXPECT_EQ(ob::i18n::runL10nKeys({fixturePath("figma.json").string(), out.string()}), 0);
  EXPECT_NE(ob::platform::readWholeFile(out)->find("namespace SignIn {"), std::string::npos);
  EXPECT_EQ(ob::i18n::runL10nKeys({fixturePath("absent.csv").string()}), 1);
  EXPECT_EQ(ob::i18n::runL10nKeys({}), 2);
}
