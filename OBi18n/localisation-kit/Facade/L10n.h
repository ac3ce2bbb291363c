#pragma once
// The single entry point of the localisation kit: texts by key in the current language along
// its fallback chain, the current language with its persistence and notifications, loading,
// listings and diagnostics.
//
// Threads: any thread may look up, switch, configure and load at any time. Configuration,
// resolver, current language and the current chain form one immutable snapshot that writers
// replace whole; each thread keeps a view of the latest snapshot and of the store's tables
// and refreshes it when either changed, so a lookup takes no lock and the very next lookup
// after a change sees it. Counters are atomic; the missing-key ring and the load bookkeeping
// have their own lock. No lock is held while calling out (logger, callbacks, notification,
// observer, analytics). A lookup never throws.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OBCore/Concurrency/Observable.h"
#include "OBi18n/localisation-kit/Configuration/L10nConfiguration.h"
#include "OBi18n/localisation-kit/Diagnostics/L10nDiagnostics.h"
#include "OBi18n/localisation-kit/Events/L10nObserver.h"
#include "OBi18n/localisation-kit/Facade/FallbackResolver.h"
#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"
#include "OBi18n/localisation-kit/Store/DictionaryStore.h"

namespace ob::platform {
class BundleInfo;
}

namespace ob::i18n {

class LocalizedKey;
class L10nHTTPClient;
class L10nS3Sync;

class L10n {
 public:
  explicit L10n(L10nConfiguration config = {});
  ~L10n();
  L10n(const L10n&) = delete;
  L10n& operator=(const L10n&) = delete;

  /// Created on first use with the default configuration; lives until the process ends.
  static L10n& shared();
  /// Edits a copy of the shared configuration and installs it; the resolver is rebuilt from
  /// the new fallback language (custom fallbacks are dropped).
  static void configure(const std::function<void(L10nConfiguration&)>& edit);
  /// The same on this instance.
  void reconfigure(const std::function<void(L10nConfiguration&)>& edit);

  L10nConfiguration config() const;
  DictionaryStore& store() { return store_; }
  const DictionaryStore& store() const { return store_; }
  L10nObserver& observer() { return observer_; }
  /// A copy of the counters and bookkeeping.
  L10nDiagnostics diagnostics() const;
  /// Grows by 1 at every language change and `incrementRevision()`; views redraw on it.
  Observable<std::int64_t>& revision() { return revision_; }
  std::int64_t revisionValue() const { return revision_.value(); }

  // Lookup
  std::string string(const std::string& key) const;
  std::string operator[](const std::string& key) const { return string(key); }
  std::string operator[](const LocalizedKey& key) const;
  /// `shared().string(key)`.
  static std::string key(const std::string& key);

  // Current language
  LanguageTag currentLanguage() const;
  /// A different tag (exact comparison) runs the change steps; an equal one does nothing.
  void setCurrentLanguage(const LanguageTag& tag);
  /// Makes `tag` current when it or a fallback has a non-empty table; otherwise warns.
  void switchTo(const LanguageTag& tag);
  void switchTo(std::string_view code) { switchTo(LanguageTag::parse(code)); }
  static std::string currentLanguageCode();
  static void setCurrentLanguageCode(const std::string& code);
  static LanguageTag currentLanguageTag();
  static void setCurrentLanguageTag(const LanguageTag& tag);

  // Listings
  std::vector<LanguageTag> availableLanguages() const { return store_.availableLanguages(); }
  std::vector<std::string> availableLanguageCodes() const;
  std::vector<std::string> allKeys(const std::optional<LanguageTag>& language = std::nullopt) const;
  std::vector<std::string> allKeys(std::string_view code) const { return allKeys(LanguageTag::parse(code)); }

  void incrementRevision();
  void resetDiagnostics();
  FallbackResolver resolver() const;
  void setResolver(FallbackResolver resolver);

  // Loading. A document is read and parsed whole before anything is merged; a failure leaves
  // the store untouched.
  void loadJSONFile(const std::string& name, const platform::BundleInfo& bundle);
  void loadJSONFile(const std::string& name);  // main bundle
  void loadJSONURL(const std::filesystem::path& path);
  void loadJSONData(std::string_view data, const std::optional<std::string>& language = std::nullopt);
  void loadData(std::string_view data, const TranslationParser& parser);
  void loadParseResult(const TranslationParseResult& result);
  void loadDictionary(const TranslationTable& table, const LanguageTag& language);
  void loadDictionary(const TranslationTable& table, const std::string& language) {
    loadDictionary(table, LanguageTag::parse(language));
  }
  std::int64_t loadCSVFile(const std::string& name, const platform::BundleInfo& bundle);
  std::int64_t loadCSVFile(const std::string& name);  // main bundle
  std::int64_t loadCSVURL(const std::filesystem::path& path);
  std::int64_t loadCSVData(std::string_view data);
  std::int64_t loadCSVString(std::string_view text);

  // Remote translations (blocking; call off the main thread).
  /// Loads a translation CSV from `url`, cache first: a cached copy "L10nCache/<key>.csv"
  /// serves without network; otherwise the download is loaded and then cached. A cached copy
  /// that no longer parses is removed and fetched again. `url` must be https (or http on this
  /// machine); the body is capped at 16 MiB.
  std::int64_t loadRemoteCSV(const std::string& url, const std::optional<std::string>& cacheKey,
                             std::shared_ptr<L10nHTTPClient> client = nullptr);
  /// `loadRemoteCSV` on the shared facade with the URL's last path component as cache key,
  /// then `switchTo(defaultLanguage)`; a failure propagates and switches nothing.
  static void setup(const std::string& csvURL, const std::string& defaultLanguage);

  // The shared remote sync.
  /// Creates the sync (30 s time-out), makes it the shared one and starts `load()`.
  static std::shared_ptr<L10nS3Sync> setupS3Sync(const std::string& baseURL, const std::string& preferredLanguage,
                                                 const std::map<std::string, std::string>& bundledFileNames = {},
                                                 const std::optional<std::filesystem::path>& bundleResources = {});
  /// The same with `loadAsync()`; `done` runs on the main queue once it ended.
  static std::shared_ptr<L10nS3Sync> setupS3SyncAsync(const std::string& baseURL, const std::string& preferredLanguage,
                                                      const std::map<std::string, std::string>& bundledFileNames = {},
                                                      const std::optional<std::filesystem::path>& bundleResources = {},
                                                      std::function<void()> done = {});
  /// One update check of the shared sync; nothing (and `done` at once) without one.
  static void syncFromS3(std::function<void()> done = {});
  static void switchToS3Language(const std::string& code, std::function<void()> done = {});
  static std::shared_ptr<L10nS3Sync> s3Sync();

 private:
  struct State {
    L10nConfiguration config;
    FallbackResolver resolver;
    LanguageTag current;
    std::vector<LanguageTag> chain;
  };
  struct View;
  const View& view() const;
  std::shared_ptr<const State> state() const;
  void publish(std::shared_ptr<const State> next);
  void runChangeSteps(const State& state, const LanguageTag& from, const LanguageTag& to);
  std::string missingKey(const std::string& key, const State& state) const;
  void bumpRevision();

  const std::uint64_t id_;
  DictionaryStore store_;
  mutable L10nObserver observer_;  // emitting is thread-safe
  Observable<std::int64_t> revision_{0};
  std::atomic<std::int64_t> revisionCounter_{0};

  mutable std::mutex stateLock_;
  std::shared_ptr<const State> state_;
  std::atomic<std::uint64_t> stateVersion_{1};

  // Hit counters are spread over cache lines by thread, so readers on many threads do not
  // contend on one line; `diagnostics()` adds them up.
  struct alignas(64) HitCounters {
    std::atomic<std::int64_t> successful{0};
    std::atomic<std::int64_t> fallback{0};
  };
  static constexpr std::size_t kCounterSlots = 16;
  mutable std::array<HitCounters, kCounterSlots> hits_;
  mutable std::atomic<std::int64_t> missingKeyCount_{0};
  mutable std::mutex diagnosticsLock_;
  mutable L10nDiagnostics records_;  // missingKeys, loadedLanguages, keyCountPerLanguage, lastLanguageSwitch
};

}  // namespace ob::i18n
