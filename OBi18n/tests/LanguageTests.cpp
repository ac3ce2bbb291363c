// The language manager on a fake bundle tree and the localisation start-up in both modes.
#include <any>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Localization/Localized.h"
#include "OBCore/tests/TestSupport.h"
#include "OBi18n/Language/OBLanguageManager.h"
#include "OBi18n/Startup/OBi18nManager.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "OBi18n/tests/RemoteSupport.h"

namespace ob::i18n {
namespace {

namespace fs = std::filesystem;
using platform::MapEnvironment;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A bundle with the folders Base, base, de, en, en-GB and vi, standard defaults of its own and
// English display names.
class LanguageTest : public ::testing::Test {
 protected:
  LanguageTest() : standard(tmp.path()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en"), status);
    for (const char* folder : {"Base", "base", "de", "en", "en-GB", "vi"})
      fs::create_directories(resources() / (std::string(folder) + ".lproj"));
    write(resources() / "en.lproj/Localizable.json", R"({"hello": "Hello", "only.en": "English only", "nl": "a\\nb"})");
    write(resources() / "vi.lproj/Localizable.json", R"({"hello": "Xin chào"})");
    write(resources() / "de.lproj/Localizable.json", R"({"hello": "Hallo"})");
    OBTranslationProvider::setResourceDirectory(resources());
    OBTranslationProvider::reset();
  }
  ~LanguageTest() override {
    OBTranslationProvider::reset();
    OBTranslationProvider::setResourceDirectory(std::nullopt);
  }
  fs::path resources() const { return tmp.path() / "Resources"; }

  std::unique_ptr<OBLanguageManager> manager(std::map<std::string, std::string> env) {
    OBLanguageManager::Options o;
    o.environment = std::make_shared<MapEnvironment>(std::move(env));
    o.notifications = &center;
    return std::make_unique<OBLanguageManager>(OBCrossPlatformDefaults::shared(), o);
  }
  std::optional<std::string> stored() const { return standard->stringForKey("ob.core.currentLanguage"); }

  TempFolder tmp;
  ScopedStandardDefaults standard;
  NotificationCenter center;
};

TEST(LanguageCodes, NormalisationFolderCodesAndCandidates) {
  const std::pair<const char*, const char*> cases[] = {
      {"ZH-CN", "zh-hans"}, {"zh-SG", "zh-hans"}, {"zh", "zh-hans"},     {"zh_SG", "zh"},      {"zh-TW", "zh"},
      {"zh-HK", "zh"},      {"zh-Hant-TW", "zh"}, {"zh-Hant", "zh-hant"}, {"sr-Latn", "sr-latn"}, {"sr_Latn", "sr"},
      {"pt_BR", "pt"},      {"en-US", "en"},      {"-x", "-x"},          {"_Ab", "_ab"},       {"EN", "en"}};
  for (const auto& [raw, want] : cases) EXPECT_EQ(normalizeLanguageCode(raw), want) << raw;
  EXPECT_EQ(lprojFolderCode("zh-hans"), "zh-Hans");
  EXPECT_EQ(lprojFolderCode("ZH-HANT"), "zh-Hant");
  EXPECT_EQ(lprojFolderCode("pt"), "pt");

  using V = std::vector<std::string>;
  EXPECT_EQ(OBi18nManager::bundleCandidateCodes("en"), V({"en"}));
  EXPECT_EQ(OBi18nManager::bundleCandidateCodes("zh-hans"), V({"zh-Hans", "zh-hans"}));
  EXPECT_EQ(OBi18nManager::bundleCandidateCodes("pt-BR"), V({"pt-br", "pt"}));
  EXPECT_EQ(OBi18nManager::bundleCandidateCodes("zh"), V({"zh", "zh-Hans", "zh-hans"}));
  EXPECT_EQ(OBi18nManager::kitLanguageCode("ZH-Hans"), "zh");
  EXPECT_EQ(OBi18nManager::kitLanguageCode("zh-hant"), "zh-hant");
}

TEST(LanguageCodes, SystemPreferencesFromLocaleVariables) {
  using V = std::vector<std::string>;
  auto env = [](std::map<std::string, std::string> vars) { return MapEnvironment(std::move(vars)); };
  EXPECT_EQ(systemPreferredLanguages(env({{"LANG", "pt_BR.UTF-8"}})), V({"pt-BR"}));
  EXPECT_EQ(systemPreferredLanguages(env({{"LANGUAGE", "de_AT:fr::de_AT"}, {"LC_MESSAGES", "sr_RS@latin"}, {"LANG", "vi_VN.UTF-8"}})),
            V({"de-AT", "fr", "sr-RS"}));
  EXPECT_EQ(systemPreferredLanguages(env({{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE"}})), V());
  EXPECT_EQ(systemPreferredLanguages(MapEnvironment()), V());
}

TEST_F(LanguageTest, LanguageValueNamesFolderAndJSON) {
  auto de = OBLanguage::create("de", resources());
  ASSERT_TRUE(de);
  EXPECT_EQ(de->displayName, "German");
  EXPECT_EQ(de->nativeDisplayName, "Deutsch");
  EXPECT_FALSE(de->isRTL);
  EXPECT_EQ(de->bundlePath, resources() / "de.lproj");
  EXPECT_TRUE(OBLanguage::create("ar", resources())->isRTL);
  EXPECT_EQ(OBLanguage::create("qx", resources())->displayName, "qx");
  EXPECT_FALSE(OBLanguage::create("", resources()));
  // Codes name folders: nothing that is not a plain code builds a language.
  for (const char* hostile : {"../de", "de/..", "de.lproj/../x", "a b", "de\n"}) EXPECT_FALSE(OBLanguage::create(hostile, resources())) << hostile;

  // "en-US" tries "en-US.lproj" before "en.lproj"; "en-GB" finds its own folder.
  EXPECT_EQ(OBLanguage::create("en-US", resources())->bundlePath, resources() / "en.lproj");
  EXPECT_EQ(OBLanguage::create("en-GB", resources())->bundlePath, resources() / "en-GB.lproj");
  fs::create_directories(resources() / "zh-Hans.lproj");
  EXPECT_EQ(OBLanguage::create("zh", resources())->bundlePath, resources() / "zh-Hans.lproj");
  EXPECT_FALSE(OBLanguage::create("ja", resources())->bundlePath);

  EXPECT_EQ(de->localizedString("hello"), "Hallo");
  EXPECT_EQ(de->localizedString(""), "");
  EXPECT_EQ(de->localizedString("", std::nullopt, std::string("d")), "d");
  EXPECT_EQ(de->localizedString("nope", std::nullopt, std::string("d")), "d");
  EXPECT_EQ(de->localizedString("nope"), "nope");
  EXPECT_EQ(de->localizedString("hello", std::string("Other")), "hello");
  EXPECT_EQ(OBLanguage::create("ja", resources())->localizedString("hello"), "Hello");  // the bundle's own lookup

  const auto encoded = de->encode();
  EXPECT_EQ(encoded.dump(), R"({"id":")" + de->id +
                                R"(","languageCode":"de","displayName":"German","nativeDisplayName":"Deutsch","locale":"de","isRTL":false,"bundlePath":")" +
                                (resources() / "de.lproj").string() + "\"}");
  const auto decoded = OBLanguage::decode(nlohmann::json::parse(encoded.dump()));
  EXPECT_NE(decoded.id, de->id);
  EXPECT_EQ(decoded, *de);
  EXPECT_EQ(decoded.bundlePath, de->bundlePath);
  auto noPath = nlohmann::json::parse(encoded.dump());
  noPath.erase("bundlePath");
  EXPECT_FALSE(OBLanguage::decode(noPath).bundlePath);
  noPath.erase("isRTL");
  EXPECT_THROW(OBLanguage::decode(noPath), nlohmann::json::exception);
}

TEST_F(LanguageTest, DiscoveryAndDetection) {
  auto m = manager({{"LANGUAGE", "fr_FR:ja"}});
  EXPECT_EQ(m->discoverLanguageCodes(), std::vector<std::string>({"base", "de", "en", "en-GB", "vi"}));
  const auto available = m->availableLanguages();
  ASSERT_EQ(available.size(), 5u);
  EXPECT_EQ(available[2].languageCode, "en");
  EXPECT_EQ(available[2].bundlePath, resources() / "en.lproj");
  EXPECT_EQ(available[3].languageCode, "en");  // "en-GB" normalises alike and is kept
  EXPECT_EQ(available[3].bundlePath, resources() / "en-GB.lproj");
  // No preference matches: the first available language.
  EXPECT_EQ(m->currentLanguage().languageCode, "base");
  EXPECT_EQ(stored(), "base");

  standard->removeObject("ob.core.currentLanguage");
  m = manager({{"LANGUAGE", "ja:vi_VN"}, {"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(m->currentLanguage().languageCode, "vi");
  EXPECT_EQ(standard->object("AppleLanguages"), nlohmann::json::array({"vi"}));

  // Without a resources folder: "en" only.
  OBLanguageManager::Options o;
  o.resourceDirectory = tmp.path() / "missing";
  o.environment = std::make_shared<MapEnvironment>();
  EXPECT_EQ(OBLanguageManager(OBCrossPlatformDefaults::shared(), o).discoverLanguageCodes(), std::vector<std::string>({"en"}));
}

TEST_F(LanguageTest, StoredChoiceAndPersistence) {
  // Nothing stored, system prefers en-US: "en", stored.
  auto m = manager({{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(m->currentLanguage().languageCode, "en");
  EXPECT_EQ(stored(), "en");
  // A stored "en-US" yields "en" and is rewritten.
  standard->set("ob.core.currentLanguage", "en-US");
  m = manager({{"LANG", "de_DE"}});
  EXPECT_EQ(m->currentLanguage().languageCode, "en");
  EXPECT_EQ(stored(), "en");
  // A stored choice wins over the system's.
  standard->set("ob.core.currentLanguage", "vi");
  EXPECT_EQ(manager({{"LANG", "de_DE"}})->currentLanguage().languageCode, "vi");
  // A stored code that could name a path builds nothing: "en" is used and stored.
  for (const char* bad : {"", "../../etc"}) {
    standard->set("ob.core.currentLanguage", bad);
    m = manager({{"LANG", "vi_VN"}});
    EXPECT_EQ(m->currentLanguage().languageCode, "en") << bad;
    EXPECT_EQ(stored(), "en");
    EXPECT_EQ(standard->object("AppleLanguages"), nlohmann::json::array({"en"}));
  }
}

TEST_F(LanguageTest, ChangingTheLanguageStoresSendsThenPosts) {
  auto m = manager({{"LANG", "en_US"}});
  std::vector<std::string> events;
  auto sub = OBLanguageManager::languageDidChange().subscribe([&](const OBLanguage& l) { events.push_back("subject " + l.languageCode); });
  auto obs = center.addObserver(kLanguageDidChangeNotification, [&](const Notification& n) {
    const auto* l = n.payloadAs<OBLanguage>();
    events.push_back("posted " + (l ? l->languageCode : std::string("?")));
  });
  int willChange = 0;
  auto wc = m->objectWillChange().subscribe([&](const std::monostate&) { ++willChange; });

  m->setLanguage(std::string("en-GB"));  // same code: nothing at all
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(willChange, 0);

  m->setLanguage(std::string("ja"));  // no folder: still accepted
  EXPECT_EQ(events, std::vector<std::string>({"subject ja", "posted ja"}));
  EXPECT_EQ(m->currentLanguage().languageCode, "ja");
  EXPECT_FALSE(m->currentLanguage().bundlePath);
  EXPECT_EQ(stored(), "ja");
  EXPECT_EQ(standard->object("AppleLanguages"), nlohmann::json::array({"ja"}));
  EXPECT_EQ(willChange, 1);

  m->setLanguage(std::string(""));
  m->setLanguage(std::string("../vi"));
  EXPECT_EQ(m->currentLanguage().languageCode, "ja");

  m = manager({{"LANGUAGE", "de_CH"}});
  m->resetToSystemLanguage();
  EXPECT_EQ(m->currentLanguage().languageCode, "de");
  m->refreshLocalizedContent();
}

// Start-up with remote localisation off: the stored language's folders, then English's, then
// the key; the kit is not touched.
TEST_F(LanguageTest, StartUpDisabledUsesTheBundleFolders) {
  CapturedLog log;
  int configured = 0;
  auto obs = NotificationCenter::defaultCenter().addObserver(kLocalizationConfiguredNotification,
                                                             [&](const Notification&) { ++configured; });
  const auto debugBefore = L10n::shared().config().debugMode;
  OBi18nManager::configure("http://127.0.0.1:1/l10n", false, "vi", {}, 300);
  EXPECT_EQ(configured, 1);
  EXPECT_EQ(L10n::shared().config().debugMode, debugBefore);
  EXPECT_FALSE(L10nS3Sync::shared());
  EXPECT_TRUE(log.contains("🌐 [OBi18nManager] configure() START — isEnabled=false"));
  EXPECT_TRUE(log.contains("🌐 [OBi18nManager] Remote localization DISABLED — using selected bundle fallback"));

  standard->set("ob.core.currentLanguage", "vi");
  EXPECT_EQ(localized("hello"), "Xin chào");
  EXPECT_EQ(localized("only.en"), "English only");
  EXPECT_EQ(localized("nl"), "a\\nb");  // bundle texts keep the two characters
  EXPECT_EQ(localized("missing"), "missing");
  standard->set("ob.core.currentLanguage", "de");  // read at each lookup
  EXPECT_EQ(localized("hello"), "Hallo");
  standard->set("ob.core.currentLanguage", "../../x");
  EXPECT_EQ(localized("hello"), "Hello");
}

TEST_F(LanguageTest, ApplicationStartUpWithoutAUsableURLOnlyPosts) {
  CapturedLog log;
  int configured = 0;
  auto obs = NotificationCenter::defaultCenter().addObserver(kLocalizationConfiguredNotification,
                                                             [&](const Notification&) { ++configured; });
  OBTranslationProvider::set([](const std::string&) { return std::string("earlier"); });
  for (const char* url : {"", "$(I18N_BASE_URL)", "ftp://translations.example/", "http://translations.example/"}) {
    ScopedBundle bundle({{"I18N_BASE_URL", url}}, resources());
    OBi18nManager::configureForApplication();
  }
  EXPECT_EQ(configured, 4);
  EXPECT_EQ(localized("hello"), "earlier");  // no closure was installed
  EXPECT_TRUE(log.contains("I18N_BASE_URL is missing or not a usable URL"));
  EXPECT_FALSE(L10nS3Sync::shared());
}

// Start-up with remote localisation on, the translation server unreachable: the shipped file
// serves; kit texts get line breaks, keys the kit lacks come from the folders.
TEST_F(LanguageTest, StartUpEnabledWiresTheKitAndReconfigures) {
  TempCaches caches;
  CapturedLog log;
  Log().setMinimumLevel(LogLevel::debug);
  auto& main = dynamic_cast<ManualMainQueue&>(MainQueue::shared());
  write(resources() / "base_en.json", R"({"greeting": "Hi\\nthere", "hello": "Hello from kit"})");
  write(resources() / "base_vi.json", R"({"greeting": "Chào"})");
  int configured = 0;
  auto obs = NotificationCenter::defaultCenter().addObserver(kLocalizationConfiguredNotification,
                                                             [&](const Notification&) { ++configured; });

  OBi18nManager::configure("http://127.0.0.1:1/l10n", true, "en", {{"en", "base_en"}, {"vi", "base_vi"}}, 299.9);
  EXPECT_EQ(configured, 1);
  EXPECT_TRUE(log.contains("🌐 [OBi18nManager] Phase 1 DONE — OBTranslationProvider wired to L10n"));
  EXPECT_TRUE(log.contains("🌐 [OBi18nManager] Phase 2 started — S3 auto-sync every 299s"));
  const auto config = L10n::shared().config();
  EXPECT_TRUE(config.debugMode);
  EXPECT_TRUE(std::holds_alternative<missing::ReturnKey>(config.missingKeyBehavior));
  auto sync = L10nS3Sync::shared();
  ASSERT_TRUE(sync);
  EXPECT_TRUE(sync->isAutoSyncActive());
  ASSERT_TRUE(pumpUntil(main, [&] { return log.contains("🌐 [OBi18nManager] S3 sync ready - switching L10n to: en"); }));

  EXPECT_EQ(localized("greeting"), "Hi\nthere");
  EXPECT_EQ(localized("hello"), "Hello from kit");
  EXPECT_EQ(localized("only.en"), "English only");  // from the folders
  EXPECT_EQ(localized("missing"), "missing");

  // A second call: the sync gets the code unchanged, the kit "zh"; one subscription remains.
  OBi18nManager::configure("http://127.0.0.1:1/l10n", true, "zh-Hans", {}, 300);
  EXPECT_EQ(configured, 2);
  EXPECT_EQ(L10nS3Sync::shared()->preferredLanguage(), "zh-Hans");
  EXPECT_NE(L10nS3Sync::shared(), sync);
  sync.reset();
  EXPECT_EQ(OBLanguageManager::languageDidChange().subscriberCount(), 1u);
  L10n::shared().loadJSONData(R"({"greeting": "Chào"})", std::string("vi"));
  auto vi = OBLanguage::create("vi", resources());
  OBLanguageManager::languageDidChange().send(*vi);
  main.drain();
  int handled = 0;
  {
    std::lock_guard g(log.lock);
    for (const auto& l : log.lines) handled += l.find("Language changed to: vi, updating L10n...") != std::string::npos;
  }
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(L10n::shared().currentLanguage().code(), "vi");
  EXPECT_EQ(localized("greeting"), "Chào");

  // An interval that is not a number of seconds starts no periodic sync.
  OBi18nManager::configure("http://127.0.0.1:1/l10n", true, "en", {}, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(L10nS3Sync::shared()->isAutoSyncActive());
  OBi18nManager::configure("http://127.0.0.1:1/l10n", false, "en", {}, 300);
  EXPECT_EQ(OBLanguageManager::languageDidChange().subscriberCount(), 0u);
  L10nS3Sync::shared()->stop();
  main.drain();
}

}  // namespace
}  // namespace ob::i18n
