#include <gtest/gtest.h>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/MultiLanguageJSONTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/SimpleJSONTranslationParser.h"

using namespace ob::i18n;

namespace {

class LoadingTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedStandardDefaults defaults{folder.path()};
  ScopedBundle bundle{nlohmann::json::object(), fixturePath("")};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<L10n> l10n;

  void SetUp() override {
    L10nConfiguration c;
    c.logger = logger;
    c.debugMode = true;
    c.defaultLanguage = LanguageTag::parse("vi");
    l10n = std::make_unique<L10n>(c);
  }
};

}  // namespace

TEST_F(LoadingTest, BundleJSONFileByNameWithOrWithoutExtension) {
  l10n->loadJSONFile("ui.json");
  l10n->loadJSONFile("ui");
  // A flat object without a language goes under the default language.
  EXPECT_EQ(l10n->allKeys("vi"), (std::vector<std::string>{"common.cancel", "common.ok"}));
  EXPECT_EQ(l10n->diagnostics().loadedLanguages, (std::vector<std::string>{"vi", "vi"}));
  EXPECT_TRUE(logger->contains("info: Loaded 2 keys for 'vi' (nested-json format)"));
  try {
    l10n->loadJSONFile("absent.json");
    ADD_FAILURE();
  } catch (const L10nError& e) {
    EXPECT_EQ(e.code(), L10nError::Code::fileNotFound);
    EXPECT_EQ(e.localizedDescription(), "L10n: File not found: absent.json");
  }
  l10n->loadJSONData(R"({"a":"A"})", std::string("ja"));
  EXPECT_EQ(l10n->allKeys("ja"), std::vector<std::string>{"a"});
}

TEST_F(LoadingTest, CSVFileBookkeepingAndLog) {
  auto events = l10n->observer().events();
  EXPECT_EQ(l10n->loadCSVFile("translations.csv"), 4);
  EXPECT_EQ(l10n->loadCSVFile("translations"), 4);
  const auto d = l10n->diagnostics();
  EXPECT_EQ(d.loadedLanguages, (std::vector<std::string>{"en", "vi", "zh-hans", "en", "vi", "zh-hans"}));
  EXPECT_EQ(d.keyCountPerLanguage.at("en"), 4);
  EXPECT_EQ(d.keyCountPerLanguage.at("zh-hans"), 1);
  EXPECT_TRUE(logger->contains("info: CSV loaded: 4 keys, languages: [\"en\", \"vi\", \"zh-hans\"]"));
  EXPECT_TRUE(logger->contains("info: Loaded 4 keys for 'en' (csv format)"));
  int loaded = 0;
  while (auto e = events.tryNext())
    if (auto* t = std::get_if<event::TranslationsLoaded>(&*e)) loaded += t->keyCount > 0;
  EXPECT_EQ(loaded, 6);
  EXPECT_EQ(l10n->revisionValue(), 0);  // loading does not bump the revision
  l10n->setCurrentLanguage(LanguageTag::parse("zh-hans"));
  EXPECT_EQ(l10n->string("sign_in.title"), "登录");
  EXPECT_EQ(l10n->string("home.empty_title"), "No vaults yet");  // zh-hans → zh → en
}

TEST_F(LoadingTest, BadDocumentsLeaveTheStoreUntouched) {
  l10n->loadDictionary({{"keep", "kept"}}, "en");
  const auto version = l10n->store().version();
  // Invalid UTF-8 in CSV bytes and text.
  EXPECT_THROW(l10n->loadCSVData("screen_id,key_name,value_en\na,b,\xFF"), CSVTranslationParser::ParseError);
  try {
    l10n->loadCSVString("screen_id,key_name,value_en\na,b,\xC3");
    ADD_FAILURE();
  } catch (const L10nError& e) {
    EXPECT_EQ(e.localizedDescription(), "L10n: Invalid CSV: Invalid CSV encoding");
  }
  EXPECT_THROW(l10n->loadCSVString("screen_id,value_en\na,b"), CSVTranslationParser::ParseError);
  // The second language is bad: nothing of the document is merged.
  EXPECT_THROW(l10n->loadData(R"({"en":{"a":"A"},"vi":{"b":2}})", MultiLanguageJSONTranslationParser()),
               MultiLanguageJSONTranslationParser::ParseError);
  EXPECT_THROW(l10n->loadJSONData("[\"not\", \"translations\"]"), L10nError);
  EXPECT_EQ(l10n->store().version(), version);
  EXPECT_EQ(l10n->availableLanguageCodes(), std::vector<std::string>{"en"});
  EXPECT_TRUE(l10n->diagnostics().loadedLanguages.empty());
}

TEST_F(LoadingTest, DictionaryLoadsQuietlyAndStringFormsWork) {
  auto events = l10n->observer().events();
  l10n->loadDictionary({{"a", "A"}}, "EN-us");
  EXPECT_FALSE(events.tryNext());
  EXPECT_TRUE(logger->lines().empty());
  EXPECT_TRUE(l10n->diagnostics().loadedLanguages.empty());
  EXPECT_EQ(l10n->allKeys(LanguageTag::parse("en-US")), std::vector<std::string>{"a"});

  EXPECT_EQ(l10n->loadCSVString("\xEF\xBB\xBFscreen_id,key_name,value_en\na,b,c"), 1);
  EXPECT_FALSE(logger->contains("info: CSV loaded: 1 keys, languages: [\"en\"]"));  // only the bytes form logs it
  l10n->loadData(R"({"x":"y"})", SimpleJSONTranslationParser(LanguageTag::german()));
  EXPECT_EQ(l10n->allKeys("de"), std::vector<std::string>{"x"});
  const auto path = fixturePath("ui.json");
  l10n->loadJSONURL(path);
  EXPECT_EQ(l10n->loadCSVURL(fixturePath("translations.csv")), 4);
  EXPECT_THROW(l10n->loadCSVURL(fixturePath("absent.csv")), std::filesystem::filesystem_error);
}
