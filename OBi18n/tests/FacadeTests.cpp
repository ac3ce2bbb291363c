#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "I18nTestSupport.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"

using namespace ob::i18n;

namespace {

class FacadeTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedStandardDefaults defaults{folder.path()};
  ScopedBundle bundle{nlohmann::json::object()};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

  L10nConfiguration config() {
    L10nConfiguration c;
    c.logger = logger;
    return c;
  }
};

}  // namespace

TEST_F(FacadeTest, LookupAlongTheChain) {
  L10n l10n(config());
  l10n.loadDictionary({{"greeting", "Hello"}, {"empty", ""}}, "en");
  l10n.loadDictionary({{"greeting", "Bonjour"}, {"only_fr", "Seulement"}}, "fr");
  l10n.setCurrentLanguage(LanguageTag::parse("fr-CA"));
  EXPECT_EQ(l10n.string("greeting"), "Bonjour");
  EXPECT_EQ(l10n["only_fr"], "Seulement");
  EXPECT_EQ(l10n.string("empty"), "");  // an empty text is a hit
  auto d = l10n.diagnostics();
  EXPECT_EQ(d.successfulLookups, 3);
  EXPECT_EQ(d.fallbackLookups, 3);
  EXPECT_EQ(d.missingKeyCount, 0);

  l10n.setCurrentLanguage(LanguageTag::english());
  EXPECT_EQ(l10n.string("greeting"), "Hello");
  EXPECT_EQ(l10n.diagnostics().fallbackLookups, 3);
}

TEST_F(FacadeTest, MissingKeyPathRunsEveryStepEachTime) {
  std::vector<std::string> callbacks;
  std::atomic<int> analytics{0};
  auto c = config();
  c.onMissingKey = [&](const std::string& key, const LanguageTag& tag) { callbacks.push_back(key + "@" + tag.code()); };
  c.analyticsHandler = [&](const std::string&, const std::string& code) {
    if (code == "de") ++analytics;
  };
  L10n l10n(c);
  l10n.setCurrentLanguage(LanguageTag::german());
  auto events = l10n.observer().events();
  EXPECT_EQ(l10n.string("settings.dark_mode"), "Settings Dark Mode");
  EXPECT_EQ(l10n.string("settings.dark_mode"), "Settings Dark Mode");
  ob::TaskPool::shared().waitIdle();
  EXPECT_EQ(analytics.load(), 2);
  EXPECT_EQ(callbacks, (std::vector<std::string>{"settings.dark_mode@de", "settings.dark_mode@de"}));
  EXPECT_EQ(l10n.diagnostics().missingKeyCount, 2);
  EXPECT_EQ(l10n.diagnostics().missingKeys.back().language, "de");
  EXPECT_TRUE(logger->contains("warning: Missing key 'settings.dark_mode' for 'de'"));
  int missingEvents = 0;
  while (auto e = events.tryNext()) missingEvents += std::holds_alternative<event::MissingKey>(*e);
  EXPECT_EQ(missingEvents, 2);
}

TEST_F(FacadeTest, MissingKeyBehaviourFollowsConfiguration) {
  L10n l10n(config());
  l10n.setCurrentLanguage(LanguageTag::french());
  l10n.reconfigure([](L10nConfiguration& c) {
    c.missingKeyBehavior = missing::ReturnLocalizedFallback{{{"en", "Missing"}}};
    c.logMissingKeys = false;
  });
  EXPECT_EQ(l10n.string("a.b"), "Missing");
  l10n.reconfigure([](L10nConfiguration& c) { c.missingKeyBehavior = missing::ReturnKeyWithMarker{}; });
  EXPECT_EQ(l10n.string("a.b"), "❌ [a.b]");
  EXPECT_FALSE(logger->contains("warning: Missing key 'a.b' for 'fr'"));
}

TEST_F(FacadeTest, ChangeStepsPersistNotifyEmitAndBump) {
  L10n l10n(config());
  l10n.reconfigure([](L10nConfiguration& c) { c.debugMode = true; });
  std::vector<std::string> posted;
  auto obs = ob::NotificationCenter::defaultCenter().addObserver("L10n.languageDidChange", [&](const ob::Notification& n) {
    if (auto tag = n.payloadAs<LanguageTag>()) posted.push_back(tag->code());
  });
  std::vector<std::int64_t> revisions;
  auto sub = l10n.revision().subscribe([&](std::int64_t v) { revisions.push_back(v); });
  auto changes = l10n.observer().languageChanges();

  l10n.setCurrentLanguage(LanguageTag::parse("vi"));
  l10n.setCurrentLanguage(LanguageTag::parse("vi"));  // equal: nothing
  EXPECT_EQ(posted, std::vector<std::string>{"vi"});
  EXPECT_EQ(defaults->stringForKey("L10n.currentLanguage"), std::optional<std::string>("vi"));
  EXPECT_EQ(l10n.revisionValue(), 1);
  EXPECT_EQ(revisions, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(changes.next()->code(), "vi");
  EXPECT_TRUE(l10n.diagnostics().lastLanguageSwitch.has_value());
  EXPECT_TRUE(logger->contains("info: Configuration updated"));
  EXPECT_TRUE(logger->contains("info: Language changed: en → vi"));

  l10n.incrementRevision();
  EXPECT_EQ(l10n.revisionValue(), 2);
  EXPECT_TRUE(logger->contains("info: L10n revision: 2"));

  // The next facade starts in the persisted language without running the change steps.
  L10n next(config());
  EXPECT_EQ(next.currentLanguage().code(), "vi");
  EXPECT_EQ(next.revisionValue(), 0);
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(FacadeTest, PersistenceOff) {
  defaults->set("L10n.currentLanguage", "ja");
  auto c = config();
  c.persistLanguage = false;
  c.defaultLanguage = LanguageTag::korean();
  L10n l10n(c);
  EXPECT_EQ(l10n.currentLanguage().code(), "ko");
  l10n.setCurrentLanguage(LanguageTag::german());
  EXPECT_EQ(defaults->stringForKey("L10n.currentLanguage"), std::optional<std::string>("ja"));
}

TEST_F(FacadeTest, SwitchToChecksTranslations) {
  L10n l10n(config());
  l10n.switchTo("de");
  EXPECT_EQ(l10n.currentLanguage().code(), "en");
  EXPECT_TRUE(logger->contains("warning: No translations found for 'de' or its fallbacks"));
  l10n.loadDictionary({{"k", "v"}}, "en");
  l10n.switchTo("de");  // the requested tag becomes current, not the chain element that had texts
  EXPECT_EQ(l10n.currentLanguage().code(), "de");
  EXPECT_EQ(l10n.string("k"), "v");
}

TEST_F(FacadeTest, ConfigureDropsCustomFallbacksAndKeepsLanguage) {
  L10n l10n(config());
  l10n.loadDictionary({{"k", "fr"}}, "fr");
  l10n.setCurrentLanguage(LanguageTag::parse("pt-BR"));
  l10n.setResolver(FallbackResolver(LanguageTag::english(), {{LanguageTag::parse("pt-BR"), LanguageTag::french()}}));
  EXPECT_EQ(l10n.string("k"), "fr");
  l10n.reconfigure([](L10nConfiguration& c) {
    c.defaultLanguage = LanguageTag::japanese();
    c.missingKeyBehavior = missing::ReturnKey{};
  });
  EXPECT_EQ(l10n.currentLanguage().code(), "pt-BR");
  EXPECT_TRUE(l10n.resolver().customFallbacks.empty());
  EXPECT_EQ(l10n.string("k"), "k");
}

TEST_F(FacadeTest, ListingsAndResetDiagnostics) {
  L10n l10n(config());
  l10n.loadParseResult(TranslationParseResult({LanguageTag::parse("vi"), LanguageTag::english()},
                                              {{LanguageTag::parse("vi"), {{"b", "B"}, {"a", "A"}}}, {LanguageTag::english(), {{"a", "A"}}}},
                                              std::nullopt, "test"));
  EXPECT_EQ(l10n.availableLanguageCodes(), (std::vector<std::string>{"en", "vi"}));
  EXPECT_EQ(l10n.allKeys("vi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l10n.allKeys(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(l10n.allKeys("ja").empty());
  (void)l10n.string("zz");
  l10n.resetDiagnostics();
  const auto d = l10n.diagnostics();
  EXPECT_EQ(d.missingKeyCount, 0);
  EXPECT_TRUE(d.missingKeys.empty());
  EXPECT_EQ(d.loadedLanguages, (std::vector<std::string>{"vi", "en"}));  // merged in `languages` order
}

TEST_F(FacadeTest, StaticShortcutsActOnShared) {
  L10n::configure([this](L10nConfiguration& c) {
    c.logger = logger;
    c.missingKeyBehavior = missing::ReturnKey{};
    c.persistLanguage = false;
  });
  L10n::shared().loadDictionary({{"shared.key", "Shared"}}, "en");
  L10n::setCurrentLanguageCode("nl");  // no check that translations exist
  EXPECT_EQ(L10n::currentLanguageCode(), "nl");
  EXPECT_EQ(L10n::key("shared.key"), "Shared");
  L10n::setCurrentLanguageTag(LanguageTag::english());
  EXPECT_EQ(L10n::currentLanguageTag(), LanguageTag::english());
  L10n::shared().store().clear();
}

// Eight threads look up while one thread loads and switches: every text seen is one that a
// table held, and the counters add up.
TEST_F(FacadeTest, LookupsBesideLoadsAndSwitches) {
  auto c = config();
  c.logMissingKeys = false;
  c.trackMissingKeysToAnalytics = false;
  c.persistLanguage = false;  // each persisted switch syncs a file; the race is what matters here
  L10n l10n(c);
  TranslationTable en, fr;
  for (int i = 0; i < 200; ++i) {
    en["k" + std::to_string(i)] = "en" + std::to_string(i);
    fr["k" + std::to_string(i)] = "fr" + std::to_string(i);
  }
  l10n.loadDictionary(en, "en");
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> lookups{0}, bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; !stop.load() || i < 2000; ++i) {
        const int k = (i + t) % 200;
        const std::string got = l10n.string("k" + std::to_string(k));
        ++lookups;
        if (got != "en" + std::to_string(k) && got != "fr" + std::to_string(k) && got != "x" + std::to_string(k)) ++bad;
      }
    });
  for (int round = 0; round < 200; ++round) {
    l10n.loadDictionary(round % 2 ? fr : en, round % 2 ? "fr" : "en");
    l10n.setCurrentLanguage(round % 2 ? LanguageTag::french() : LanguageTag::english());
    TranslationTable x = {{"k" + std::to_string(round), "x" + std::to_string(round)}};
    l10n.loadDictionary(x, "fr");
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  const auto d = l10n.diagnostics();
  EXPECT_EQ(d.successfulLookups + d.missingKeyCount, lookups.load());
  EXPECT_EQ(d.missingKeyCount, 0);
  EXPECT_EQ(l10n.revisionValue(), 199);  // round 0 sets the current language again
}
