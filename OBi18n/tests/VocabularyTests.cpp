#include <gtest/gtest.h>

#include <thread>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Configuration/L10nConfiguration.h"
#include "OBi18n/localisation-kit/Diagnostics/L10nDiagnostics.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Events/L10nEnvironment.h"
#include "OBi18n/localisation-kit/Events/L10nObserver.h"

using namespace ob::i18n;

TEST(L10nError, Descriptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {L10nError::fileNotFound("ui.json").localizedDescription(), "L10n: File not found: ui.json"},
      {L10nError::invalidJSON("x").localizedDescription(), "L10n: Invalid JSON: x"},
      {L10nError::invalidCSV("y").localizedDescription(), "L10n: Invalid CSV: y"},
      {L10nError::networkError("offline").localizedDescription(), "L10n: Network error: offline"},
      {L10nError::invalidURL("u").localizedDescription(), "L10n: Invalid URL: u"},
      {L10nError::languageNotLoaded(LanguageTag::english()).localizedDescription(), "L10n: Language 'en' not loaded"},
      {L10nError::keyNotFound("a.b", LanguageTag::parse("zh-Hans")).localizedDescription(),
       "L10n: Key 'a.b' not found for 'zh-Hans'"},
      {L10nError::missingLanguage().localizedDescription(), "L10n: Language parameter required for simple JSON format"},
      {L10nRemoteError::networkError("down").localizedDescription(), "Network error: down"},
      {L10nRemoteError::httpError(404).localizedDescription(), "HTTP error: 404"},
      {L10nRemoteError::invalidManifest("m").localizedDescription(), "Invalid manifest format: m"},
      {L10nRemoteError::invalidTranslationFile("f").localizedDescription(), "Invalid translation file: f"},
      {L10nRemoteError::languageNotSupported("xx").localizedDescription(), "Language 'xx' is not supported"},
      {L10nRemoteError::invalidResponse().localizedDescription(), "Invalid server response"},
      {L10nRemoteError::emptyResponse().localizedDescription(), "Server returned empty response"},
      {L10nRemoteError::noDataAvailable().localizedDescription(), "No cached data available"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(L10nConfiguration, DefaultsAndBehaviours) {
  const L10nConfiguration c;
  EXPECT_EQ(c.defaultLanguage, LanguageTag::english());
  EXPECT_EQ(c.fallbackLanguage, LanguageTag::english());
  EXPECT_EQ(c.cachePolicy, CachePolicy::memoryOnly);
  EXPECT_FALSE(c.cacheDirectory);
  EXPECT_FALSE(c.debugMode);
  EXPECT_TRUE(c.logMissingKeys);
  EXPECT_FALSE(c.onMissingKey);
  EXPECT_NE(dynamic_cast<DefaultL10nLogger*>(c.logger.get()), nullptr);
  EXPECT_EQ(c.missingKeyBehavior, MissingKeyBehavior(missing::Smart{}));
  EXPECT_TRUE(c.trackMissingKeysToAnalytics);
  EXPECT_EQ(c.persistenceKey, "L10n.currentLanguage");
  EXPECT_TRUE(c.persistLanguage);

  EXPECT_EQ(cachePolicyFromRaw("memoryAndDisk"), CachePolicy::memoryAndDisk);
  EXPECT_EQ(cachePolicyFromRaw("none"), CachePolicy::none);
  EXPECT_FALSE(cachePolicyFromRaw("MemoryOnly"));
  EXPECT_EQ(rawValue(CachePolicy::memoryOnly), "memoryOnly");

  EXPECT_EQ(MissingKeyBehavior(missing::ReturnFallback{"x"}), MissingKeyBehavior(missing::ReturnFallback{"x"}));
  EXPECT_NE(MissingKeyBehavior(missing::ReturnFallback{"x"}), MissingKeyBehavior(missing::ReturnFallback{"y"}));
  EXPECT_NE(MissingKeyBehavior(missing::ReturnKey{}), MissingKeyBehavior(missing::ReturnHumanized{}));
}

TEST(MissingKeyBehavior, Texts) {
  ScopedBundle bundle(nlohmann::json::object());
  const auto fr = LanguageTag::french();
  struct Case {
    MissingKeyBehavior behavior;
    std::string key, expected;
  };
  const std::vector<Case> cases = {
      {missing::ReturnFallback{"—"}, "a.b", "—"},
      {missing::ReturnLocalizedFallback{{{"en", "Missing"}}}, "a.b", "Missing"},
      {missing::ReturnLocalizedFallback{{{"en", "Missing"}, {"fr", "Manquant"}}}, "a.b", "Manquant"},
      {missing::ReturnLocalizedFallback{{{"de", "Fehlt"}}}, "a.b", "a.b"},
      {missing::ReturnLocalizedFallback{}, "a.b", "a.b"},
      {missing::ReturnKey{}, "a.b", "a.b"},
      {missing::ReturnHumanized{}, "settings.dark_mode", "Settings Dark Mode"},
      {missing::ReturnKeyWithMarker{}, "a.b", "❌ [a.b]"},
      {missing::ReturnHumanizedWithMarker{}, "login.userID", "⚠️ Login Userid"},
      {missing::Smart{}, "login.userID", "Login Userid"},
  };
  for (const auto& c : cases) EXPECT_EQ(missingKeyText(c.behavior, c.key, fr), c.expected) << c.key;
}

TEST(L10nEnvironment, TierFromBundle) {
  {
    ScopedBundle bundle(nlohmann::json::object());
    EXPECT_FALSE(L10nEnvironment::isTestFlight());
    EXPECT_TRUE(L10nEnvironment::isAppStore());
    EXPECT_EQ(L10nEnvironment::current(), L10nEnvironment::Tier::appStore);
    EXPECT_EQ(L10nEnvironment::description(), "App Store (Production)");
  }
  {
    ScopedBundle bundle(nlohmann::json{{"DISTRIBUTION_TIER", "TESTFLIGHT"}});
    EXPECT_TRUE(L10nEnvironment::isTestFlight());
    EXPECT_EQ(L10nEnvironment::current(), L10nEnvironment::Tier::testFlight);
    EXPECT_EQ(L10nEnvironment::description(), "TestFlight (Sandbox)");
    EXPECT_EQ(missingKeyText(missing::Smart{}, "a.b", LanguageTag::english()), "⚠️ A B");
  }
  EXPECT_FALSE(L10nEnvironment::isDebug());
  EXPECT_EQ(L10nEnvironment::tierFromRaw("DEBUG"), L10nEnvironment::Tier::debug);
  EXPECT_FALSE(L10nEnvironment::tierFromRaw("debug"));
  EXPECT_EQ(L10nEnvironment::rawValue(L10nEnvironment::Tier::appStore), "APPSTORE");
}

TEST(L10nSyncState, Equality) {
  EXPECT_EQ(L10nSyncState::error("x"), L10nSyncState::error("x"));
  EXPECT_NE(L10nSyncState::error("x"), L10nSyncState::error("y"));
  EXPECT_NE(L10nSyncState::error("x"), L10nSyncState::idle());
  EXPECT_TRUE(L10nSyncState::updating().isReady());
  EXPECT_FALSE(L10nSyncState::loading().isReady());
}

TEST(L10nDiagnostics, RingAndReset) {
  L10nDiagnostics d;
  for (int i = 0; i < 150; ++i) d.recordMissingKey("k" + std::to_string(i), LanguageTag::english());
  EXPECT_EQ(d.missingKeyCount, 150);
  ASSERT_EQ(d.missingKeys.size(), 100u);
  EXPECT_EQ(d.missingKeys.front().key, "k50");
  EXPECT_EQ(d.missingKeys.back().key, "k149");
  d.recordSuccessfulLookup(true);
  d.recordSuccessfulLookup(false);
  EXPECT_EQ(d.successfulLookups, 2);
  EXPECT_EQ(d.fallbackLookups, 1);
  d.loadedLanguages = {"en"};
  d.reset();
  EXPECT_EQ(d.missingKeyCount, 0);
  EXPECT_TRUE(d.missingKeys.empty());
  EXPECT_EQ(d.successfulLookups, 0);
  EXPECT_EQ(d.loadedLanguages, std::vector<std::string>{"en"});
}

TEST(L10nDiagnostics, ReportGoldenTexts) {
  EXPECT_EQ(L10nDiagnostics().report(), readFixture("report_fresh.txt"));
  L10nDiagnostics d;
  d.loadedLanguages = {"en", "vi", "en"};
  d.keyCountPerLanguage = {{"en", 12}, {"vi", 10}};
  d.successfulLookups = 7;
  d.fallbackLookups = 2;
  for (int i = 1; i <= 12; ++i) d.recordMissingKey("screen.key" + std::to_string(i), i % 2 ? LanguageTag::english() : LanguageTag::parse("vi"));
  EXPECT_EQ(d.report(), readFixture("report_busy.txt"));
}

TEST(L10nObserver, PublishersDoNotReplay) {
  L10nObserver o;
  o.emitLanguageChange(LanguageTag::english(), LanguageTag::french());
  std::vector<std::string> seen;
  auto sub = o.languagePublisher().subscribe([&](const LanguageTag& t) { seen.push_back(t.code()); });
  std::vector<int> kinds;
  auto events = o.eventPublisher().subscribe([&](const L10nEvent& e) { kinds.push_back(static_cast<int>(e.index())); });
  o.emitLanguageChange(LanguageTag::french(), LanguageTag::german());
  o.emitTranslationsLoaded(LanguageTag::german(), 3);
  o.emitMissingKey("a.b", LanguageTag::german());
  o.emitError(L10nError::invalidJSON("x"));
  EXPECT_EQ(seen, std::vector<std::string>{"de"});
  EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2, 3}));
}

TEST(L10nObserver, StreamsDeliverLaterChangesAndEndOnCancel) {
  L10nObserver o;
  o.emitLanguageChange(LanguageTag::english(), LanguageTag::french());  // before any stream
  auto a = o.languageChanges();
  auto b = o.languageChanges();
  auto events = o.events();
  EXPECT_TRUE(events.sameStream(o.events()));
  o.emitLanguageChange(LanguageTag::french(), LanguageTag::german());
  EXPECT_EQ(a.next()->code(), "de");
  EXPECT_EQ(b.next()->code(), "de");
  EXPECT_FALSE(a.tryNext());
  auto first = events.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<event::LanguageChanged>(*first).to.code(), "de");

  // After the events consumer cancels, the publishers and language streams still work, and
  // the ended stream is what later accesses return.
  events.cancel();
  std::vector<std::string> seen;
  auto sub = o.languagePublisher().subscribe([&](const LanguageTag& t) { seen.push_back(t.code()); });
  o.emitLanguageChange(LanguageTag::german(), LanguageTag::spanish());
  EXPECT_EQ(seen, std::vector<std::string>{"es"});
  EXPECT_EQ(a.next()->code(), "es");
  EXPECT_TRUE(o.events().isTerminated());
  EXPECT_FALSE(o.events().next());

  // A cancelled language stream lets go of its subscription.
  a.cancel();
  b.cancel();
  EXPECT_EQ(o.languagePublisher().subscriberCount(), 1u);
}

TEST(L10nObserver, DroppedLanguageStreamUnsubscribes) {
  L10nObserver o;
  { auto s = o.languageChanges(); }
  EXPECT_EQ(o.languagePublisher().subscriberCount(), 0u);
}

// A stalled consumer costs at most the buffer limit; the emitter never blocks.
TEST(L10nObserver, EventsBufferIsBounded) {
  L10nObserver o;
  auto events = o.events();
  const int total = static_cast<int>(L10nObserver::kEventBufferLimit) + 10;
  for (int i = 0; i < total; ++i) o.emitMissingKey("k" + std::to_string(i), LanguageTag::english());
  EXPECT_EQ(events.buffered(), L10nObserver::kEventBufferLimit);
  EXPECT_EQ(events.dropped(), 10u);
  EXPECT_EQ(std::get<event::MissingKey>(*events.next()).key, "k10");
}

TEST(L10nObserver, NextReturnsWhenStopped) {
  L10nObserver o;
  auto events = o.events();
  std::stop_source stop;
  std::thread t([&] { EXPECT_FALSE(events.next(stop.get_token())); });
  stop.request_stop();
  t.join();
  EXPECT_FALSE(events.isTerminated());
}
