#pragma once
// Keeps the preferred language's translations in step with a translation server without
// delaying start: the disk cache serves at once, then a conditional manifest request says
// whether the language's table changed; a changed table is downloaded, kept on disk,
// installed into the facade's store and views are asked to redraw. With neither cache nor
// network a translation file shipped in the bundle ("base_<lang>.json") serves.
//
// Threads: every step that touches the sync's fields runs on the main queue; the two
// downloads run on the task pool and post their results back. Public operations may be
// called from any thread; they hand their work to the main queue. Update checks run one at a
// time: a request during a check queues one more, so an older table can never be installed
// over a newer one. Tracked fields are `Observable`s; a write of an equal value notifies
// nobody.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBi18n/localisation-kit/Events/L10nEvent.h"
#include "OBi18n/localisation-kit/Remote/L10nCaches.h"
#include "OBi18n/localisation-kit/Remote/L10nHTTPClient.h"
#include "OBi18n/localisation-kit/Remote/S3Manifest.h"
#include "OBi18n/localisation-kit/Remote/SyncScheduler.h"

namespace ob::i18n {

class L10n;

inline constexpr const char* kApplicationDidBecomeActive = "ApplicationDidBecomeActive";
inline constexpr const char* kApplicationDidResignActive = "ApplicationDidResignActive";

/// What the application sees of the remote sync.
class L10nSyncProvider {
 public:
  using Done = std::function<void()>;
  virtual ~L10nSyncProvider() = default;
  virtual L10nSyncState state() const = 0;
  virtual bool isReady() const {
    auto k = state().kind();
    return k == L10nSyncState::Kind::ready || k == L10nSyncState::Kind::updating;
  }
  virtual std::int64_t keyCount() const = 0;
  virtual std::vector<std::string> availableLanguages() const = 0;
  virtual std::string preferredLanguage() const = 0;
  virtual void setPreferredLanguage(const std::string& code) = 0;
  virtual std::optional<Clock::WallTime> lastSyncDate() const = 0;
  std::function<void()> onReady;
  std::function<void(std::int64_t)> onUpdated;
  std::function<void(const std::exception_ptr&)> onError;
  std::function<void(const std::vector<std::string>&)> onMissingKeys;
  virtual void load() = 0;
  virtual void loadAsync(Done done = {}) = 0;
  virtual void sync(Done done = {}) = 0;
  virtual void switchLanguage(const std::string& code, Done done = {}) = 0;
  virtual void startAutoSync(double interval) = 0;
  virtual void stopAutoSync() = 0;
  virtual bool isAutoSyncActive() const = 0;
  virtual bool hasCache() const = 0;
  virtual void clearCache() = 0;
};

struct L10nS3SyncOptions {
  double timeout = 30;                           // connect and idle time-out, seconds
  std::shared_ptr<L10nHTTPClient> client;        // default: libcurl
  L10n* facade = nullptr;                        // default: L10n::shared()
  MainQueue* mainQueue = nullptr;                // default: MainQueue::shared()
  Executor* pool = nullptr;                      // default: TaskPool::shared()
  Clock* clock = nullptr;                        // default: SystemClock::shared()
  NotificationCenter* notifications = nullptr;   // default: the default center
  std::size_t maxManifestBytes = 1u << 20;
  std::size_t maxTranslationBytes = 16u << 20;
};

class L10nS3Sync final : public L10nSyncProvider, public std::enable_shared_from_this<L10nS3Sync> {
 public:
  using Options = L10nS3SyncOptions;

  /// Creates the cache folder and registers the lifecycle observers; loads nothing. A base
  /// URL that is not https (or http on this machine) is kept but never contacted: every
  /// download then fails with `L10nError::invalidURL`.
  static std::shared_ptr<L10nS3Sync> create(const std::string& baseURL, const std::string& preferredLanguage,
                                            Options options = {});
  ~L10nS3Sync() override;

  const std::string& s3BaseURL() const { return baseURL_; }
  /// The identifier of the cache folder ("l10n_s3_<id>") derived from the URL's host.
  static std::string cacheIdentifier(const std::string& baseURL);

  // Tracked fields.
  Observable<std::int64_t>& keyCountObservable() { return keyCount_; }
  Observable<std::optional<Clock::WallTime>>& lastSyncDateObservable() { return lastSyncDate_; }
  Observable<std::vector<std::string>>& availableLanguagesObservable() { return availableLanguages_; }
  Observable<L10nSyncState>& stateObservable() { return state_; }

  L10nSyncState state() const override { return state_.value(); }
  std::int64_t keyCount() const override { return keyCount_.value(); }
  std::vector<std::string> availableLanguages() const override { return availableLanguages_.value(); }
  std::string preferredLanguage() const override;
  void setPreferredLanguage(const std::string& code) override;
  std::optional<Clock::WallTime> lastSyncDate() const override { return lastSyncDate_.value(); }

  /// Bundle resources folder holding the fallback files; default: the main bundle's.
  std::filesystem::path bundledResourceDirectory;
  std::map<std::string, std::string> bundledFileNames;
  bool lifecycleAwarenessEnabled = true;

  /// Starts from the cache (then checks in the background) or downloads in full; returns at once.
  void load() override;
  /// As `load()` without callbacks; `done` runs on the main queue once ready or failed.
  void loadAsync(Done done = {}) override;
  /// One update check; `done` runs on the main queue when it (and any check queued before) ended.
  void sync(Done done = {}) override;
  void switchLanguage(const std::string& code, Done done = {}) override;

  void startAutoSync(double interval) override;
  void stopAutoSync() override;
  /// `stopAutoSync()` without the log line.
  void stop();
  bool isAutoSyncActive() const override { return scheduler_.isActive(); }
  bool hasCache() const override { return cache_.exists(); }
  void clearCache() override;

  std::vector<std::string> missingKeys() const;
  void reportMissingKeys();
  void resetMissingKeys();

  /// Lifecycle handlers (the observers call them on the main queue).
  void handleAppForeground();
  void handleAppBackground();

  /// The shared sync made by `L10n::setupS3Sync`.
  static std::shared_ptr<L10nS3Sync> shared();
  static void setShared(std::shared_ptr<L10nS3Sync> sync);

 private:
  struct ManifestResult {
    std::exception_ptr error;
    bool notModified = false;
    S3Manifest manifest;
    std::optional<std::string> etag;
  };
  struct TableResult {
    std::exception_ptr error;
    bool notModified = false;
    TranslationTable table;
    std::optional<std::string> etag;
  };

  L10nS3Sync(const std::string& baseURL, const std::string& preferredLanguage, Options options);
  void registerLifecycleObservers();

  void fetchManifest(std::function<void(ManifestResult)> then);
  void fetchTranslation(const std::string& file, std::function<void(TableResult)> then);

  void install(const TranslationTable& table, const std::string& language);
  void triggerUIReload();
  bool loadFromCache();
  void saveToCache(const TranslationTable& table, const std::string& language, const std::string& etag);
  bool loadBundledFallback();
  void setManifest(const S3Manifest& manifest);

  // Serialised checks (main queue only).
  void checkForUpdates(Done done);
  void runCheck(Done done);
  void performFullSync(Done done);
  void runFullSync(Done done);
  void failFullSync(const std::exception_ptr& error, const Done& done);
  void beginGated(std::function<void(Done)> work, Done done);
  void endGated();
  void onMain(std::function<void()> fn);

  void startScheduler(double interval);

  const std::string baseURL_;
  const std::optional<std::string> urlRefusal_;
  Options options_;
  L10n& facade_;
  MainQueue& main_;
  Executor& pool_;
  Clock& clock_;
  NotificationCenter& notifications_;
  S3SyncCache cache_;
  SyncScheduler scheduler_;

  mutable std::mutex preferredLock_;
  std::string preferredLanguage_ = "en";

  std::optional<S3Manifest> cachedManifest_;
  std::map<std::string, std::string> cachedEtags_;
  std::optional<std::string> manifestHttpEtag_;
  std::map<std::string, std::string> fileHttpEtags_;

  Observable<std::int64_t> keyCount_{0};
  Observable<std::optional<Clock::WallTime>> lastSyncDate_{std::nullopt};
  Observable<std::vector<std::string>> availableLanguages_{{}};
  Observable<L10nSyncState> state_{L10nSyncState::idle()};

  bool gateBusy_ = false;
  bool gateQueued_ = false;
  std::vector<Done> gateWaiters_;
  double currentAutoSyncInterval_ = 0;

  std::vector<Observation> lifecycleObservers_;
};

/// Sets an observable only when the value differs, so equal writes notify nobody.
template <class T>
void setIfChanged(Observable<T>& o, const T& v) {
  if (!(o.value() == v)) o.set(v);
}

}  // namespace ob::i18n
