#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <set>

#include <curl/curl.h>

#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Keys/L10nNestedParser.h"
#include "OBi18n/localisation-kit/Remote/L10nSyncLog.h"
#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::i18n {

namespace {

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return localizedDescriptionOf(e);
  } catch (...) {
    return "unknown error";
  }
}

std::vector<std::string> codesOf(const S3Manifest& m) {
  std::vector<std::string> codes;
  for (const auto& [code, info] : m) codes.push_back(code);  // std::map: ascending
  return codes;
}

std::string listNotation(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) out += (i ? ", \"" : "\"") + codes[i] + "\"";
  return out + "]";
}

std::shared_ptr<L10nS3Sync>& sharedSlot() {
  static std::shared_ptr<L10nS3Sync> slot;
  return slot;
}
std::mutex& sharedLock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path mainResources() {
  auto bundle = platform::BundleInfo::main();
  return bundle ? bundle->resourceDirectory() : std::filesystem::path();
}

}  // namespace

std::string L10nS3Sync::cacheIdentifier(const std::string& baseURL) {
  std::string host;
  if (CURLU* u = curl_url()) {
    if (curl_url_set(u, CURLUPART_URL, baseURL.c_str(), 0) == CURLUE_OK) {
      char* h = nullptr;
      if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
      curl_free(h);
    }
    curl_url_cleanup(u);
  }
  std::string id = host.empty() ? "s3" : host;
  std::replace(id.begin(), id.end(), '.', '_');
  return id.substr(0, 30);
}

L10nS3Sync::L10nS3Sync(const std::string& baseURL, const std::string& preferredLanguage, Options options)
    : baseURL_(baseURL),
      urlRefusal_(refuseTranslationURL(baseURL)),
      options_(std::move(options)),
      facade_(options_.facade ? *options_.facade : L10n::shared()),
      main_(options_.mainQueue ? *options_.mainQueue : MainQueue::shared()),
      pool_(options_.pool ? *options_.pool : TaskPool::shared()),
      clock_(options_.clock ? *options_.clock : SystemClock::shared()),
      notifications_(options_.notifications ? *options_.notifications : NotificationCenter::defaultCenter()),
      cache_(cacheIdentifier(baseURL)),
      scheduler_(clock_),
      preferredLanguage_(preferredLanguage) {
  if (!options_.client) options_.client = CurlL10nHTTPClient::shared();
  bundledResourceDirectory = mainResources();
}

std::shared_ptr<L10nS3Sync> L10nS3Sync::create(const std::string& baseURL, const std::string& preferredLanguage,
                                               Options options) {
  std::shared_ptr<L10nS3Sync> sync(new L10nS3Sync(baseURL, preferredLanguage, std::move(options)));
  sync->registerLifecycleObservers();
  return sync;
}

L10nS3Sync::~L10nS3Sync() {
  lifecycleObservers_.clear();
  scheduler_.stop();
}

std::string L10nS3Sync::preferredLanguage() const {
  std::lock_guard g(preferredLock_);
  return preferredLanguage_;
}

void L10nS3Sync::setPreferredLanguage(const std::string& code) {
  std::lock_guard g(preferredLock_);
  preferredLanguage_ = code;
}

void L10nS3Sync::onMain(std::function<void()> fn) { main_.post(std::move(fn)); }

// ---- Downloads

void L10nS3Sync::fetchManifest(std::function<void(ManifestResult)> then) {
  auto self = shared_from_this();
  L10nHTTPRequest request;
  request.url = appendPathSegments(baseURL_, {"manifest.json"});
  request.connectTimeout = request.idleTimeout =
      std::chrono::seconds(std::max<long long>(1, std::llround(std::min(options_.timeout, 3600.0))));
  request.maxBodyBytes = options_.maxManifestBytes;
  if (manifestHttpEtag_) {
    request.headers.emplace_back("If-None-Match", *manifestHttpEtag_);
    l10nSyncLog("📤 L10nS3Sync: Manifest request with If-None-Match: " + *manifestHttpEtag_);
  }
  auto refusal = urlRefusal_;
  auto client = options_.client;
  pool_.post([self, request, refusal, client, then = std::move(then)]() mutable {
    ManifestResult r;
    try {
      if (refusal) throw L10nError::invalidURL(self->baseURL_);
      auto response = client->get(request);
      if (response.bodyTooLarge) throw L10nRemoteError::invalidResponse();
      if (response.status == 304) {
        l10nSyncLog("📥 L10nS3Sync: Manifest 304 Not Modified - using cache");
        r.notModified = true;
      } else if (response.status >= 200 && response.status <= 299) {
        r.etag = response.header("ETag");
        if (r.etag) l10nSyncLog("📥 L10nS3Sync: Manifest ETag: " + *r.etag);
        auto decoded = decodeS3Manifest(response.body);
        for (const auto& code : decoded.dropped)
          l10nSyncLog("⚠️ L10nS3Sync: Ignoring manifest entry '" + code + "' - unsafe language code or file name");
        r.manifest = std::move(decoded.manifest);
      } else {
        throw L10nRemoteError::httpError(response.status);
      }
    } catch (...) {
      r = ManifestResult{};
      r.error = std::current_exception();
    }
    self->onMain([self, r = std::move(r), then = std::move(then)]() mutable { then(std::move(r)); });
  });
}

void L10nS3Sync::fetchTranslation(const std::string& file, std::function<void(TableResult)> then) {
  auto self = shared_from_this();
  L10nHTTPRequest request;
  auto segments = safeFileSegments(file);
  if (segments) request.url = appendPathSegments(baseURL_, *segments);
  request.connectTimeout = request.idleTimeout =
      std::chrono::seconds(std::max<long long>(1, std::llround(std::min(options_.timeout, 3600.0))));
  request.maxBodyBytes = options_.maxTranslationBytes;
  auto tag = fileHttpEtags_.find(file);
  if (tag != fileHttpEtags_.end()) {
    request.headers.emplace_back("If-None-Match", tag->second);
    l10nSyncLog("📤 L10nS3Sync: Translation request with If-None-Match: " + tag->second);
  }
  const bool refused = urlRefusal_.has_value() || !segments;
  if (!refused) l10nSyncLog("🌐 L10nS3Sync: Fetching " + request.url);
  auto client = options_.client;
  pool_.post([self, request, refused, file, client, then = std::move(then)]() mutable {
    TableResult r;
    try {
      if (refused) throw L10nError::invalidURL(self->urlRefusal_ ? self->baseURL_ : file);
      auto response = client->get(request);
      if (response.bodyTooLarge) throw L10nRemoteError::invalidResponse();
      if (response.status == 304) {
        l10nSyncLog("📥 L10nS3Sync: Translation 304 Not Modified - using cache");
        r.notModified = true;
      } else if (response.status >= 200 && response.status <= 299) {
        r.etag = response.header("ETag");
        if (r.etag) l10nSyncLog("📥 L10nS3Sync: Translation ETag: " + *r.etag);
        r.table = L10nNestedParser::parse(response.body, false).translations;
      } else {
        throw L10nRemoteError::httpError(response.status);
      }
    } catch (...) {
      r = TableResult{};
      r.error = std::current_exception();
    }
    self->onMain([self, r = std::move(r), then = std::move(then)]() mutable { then(std::move(r)); });
  });
}

// ---- Steps shared by every path

void L10nS3Sync::install(const TranslationTable& table, const std::string& language) {
  facade_.store().load(table, LanguageTag::parse(language));
  setIfChanged(keyCount_, static_cast<std::int64_t>(table.size()));
}

void L10nS3Sync::triggerUIReload() {
  notifications_.post(notification_name::l10nTranslationsUpdated);
  facade_.incrementRevision();
  l10nSyncLog("🔄 L10nS3Sync: Triggered UI reload (revision: " + std::to_string(facade_.revisionValue()) + ")");
}

void L10nS3Sync::setManifest(const S3Manifest& manifest) {
  cachedManifest_ = manifest;
  setIfChanged(availableLanguages_, codesOf(manifest));
}

bool L10nS3Sync::loadFromCache() {
  auto manifest = cache_.loadManifest();
  if (!manifest) return false;
  setManifest(*manifest);
  cachedEtags_ = cache_.loadDownloadedEtags();
  const auto language = preferredLanguage();
  auto table = cache_.loadTranslations(language);
  if (!table) return false;
  install(*table, language);
  l10nSyncLog("📦 L10nS3Sync: Loaded " + std::to_string(keyCount()) + " keys for '" + language + "' from cache");
  return true;
}

void L10nS3Sync::saveToCache(const TranslationTable& table, const std::string& language, const std::string& etag) {
  // The tag is recorded only once its table is on disk: a table that failed to save must be
  // fetched again, never paired with a newer tag.
  if (!cache_.saveTranslations(table, language)) return;
  cachedEtags_[language] = etag;
  cache_.saveDownloadedEtags(cachedEtags_);
}

bool L10nS3Sync::loadBundledFallback() {
  const auto language = preferredLanguage();
  auto mapped = bundledFileNames.find(language);
  const std::string name = mapped != bundledFileNames.end() ? mapped->second : "base_" + language;
  const std::filesystem::path file = bundledResourceDirectory / (name + ".json");
  std::error_code ec;
  if (!isSingleFileName(name + ".json") || !std::filesystem::is_regular_file(file, ec)) {
    l10nSyncLog("ℹ️ L10nS3Sync: No bundled file '" + name + ".json' found");
    return false;
  }
  TranslationTable table;
  try {
    auto text = platform::readWholeFile(file);
    if (!text) throw L10nError::fileNotFound(name + ".json");
    table = L10nNestedParser::parse(*text, false).translations;
  } catch (const std::exception& e) {
    l10nSyncLog("⚠️ L10nS3Sync: Failed to load bundled file - " + localizedDescriptionOf(e));
    return false;
  }
  install(table, language);
  l10nSyncLog("📦 L10nS3Sync: Loaded " + std::to_string(keyCount()) + " keys from bundled '" + name + ".json'");
  return true;
}

// ---- One at a time

void L10nS3Sync::beginGated(std::function<void(Done)> work, Done done) {
  if (gateBusy_) {
    gateQueued_ = true;
    if (done) gateWaiters_.push_back(std::move(done));
    return;
  }
  gateBusy_ = true;
  auto self = shared_from_this();
  work([self, done = std::move(done)] {
    if (done) done();
    self->endGated();
  });
}

void L10nS3Sync::endGated() {
  gateBusy_ = false;
  if (!gateQueued_) return;
  gateQueued_ = false;
  auto waiters = std::move(gateWaiters_);
  gateWaiters_.clear();
  auto self = shared_from_this();
  beginGated([self](Done d) { self->runCheck(std::move(d)); },
             [waiters = std::move(waiters)] {
               for (const auto& w : waiters) w();
             });
}

void L10nS3Sync::checkForUpdates(Done done) {
  auto self = shared_from_this();
  beginGated([self](Done d) { self->runCheck(std::move(d)); }, std::move(done));
}

void L10nS3Sync::performFullSync(Done done) {
  auto self = shared_from_this();
  beginGated([self](Done d) { self->runFullSync(std::move(d)); }, std::move(done));
}

// ---- Update check

void L10nS3Sync::runCheck(Done done) {
  auto self = shared_from_this();
  fetchManifest([self, done = std::move(done)](ManifestResult m) {
    if (m.error) {
      l10nSyncLog("⚠️ L10nS3Sync: Background update failed - " + describe(m.error));
      return done();
    }
    S3Manifest manifest;
    if (!m.notModified) {
      self->manifestHttpEtag_ = m.etag;
      self->setManifest(m.manifest);
      self->cache_.saveManifest(m.manifest);
      l10nSyncLog("📋 L10nS3Sync: Manifest updated");
      manifest = std::move(m.manifest);
    } else {
      if (!self->cachedManifest_) {
        l10nSyncLog("⚠️ L10nS3Sync: 304 but no cached manifest");
        return done();
      }
      l10nSyncLog("ℹ️ L10nS3Sync: Manifest not modified (304) - verifying current language");
      manifest = *self->cachedManifest_;
    }
    const std::string language = self->preferredLanguage();
    auto entry = manifest.find(language);
    if (entry == manifest.end()) {
      l10nSyncLog("⚠️ L10nS3Sync: Language '" + language + "' not in manifest");
      return done();
    }
    const S3LanguageInfo info = entry->second;
    auto installed = self->cachedEtags_.find(language);
    if (installed != self->cachedEtags_.end() && installed->second == info.etag) {
      l10nSyncLog("ℹ️ L10nS3Sync: No changes for '" + language + "' (etag: " + info.etag + ")");
      self->lastSyncDate_.set(self->clock_.wallNow());
      return done();
    }
    l10nSyncLog("🔄 L10nS3Sync: Changes detected for '" + language + "'!");
    l10nSyncLog("   Old etag: " + (installed != self->cachedEtags_.end() ? installed->second : std::string("none")));
    l10nSyncLog("   New etag: " + info.etag);
    self->fetchTranslation(info.file, [self, done, language, info](TableResult t) {
      if (t.error) {
        l10nSyncLog("⚠️ L10nS3Sync: Background update failed - " + describe(t.error));
        return done();
      }
      TranslationTable table;
      if (!t.notModified) {
        if (t.etag) self->fileHttpEtags_[info.file] = *t.etag;
        else self->fileHttpEtags_.erase(info.file);
        table = std::move(t.table);
      } else {
        l10nSyncLog("⚠️ L10nS3Sync: Translation 304 but manifest etag changed - using cache");
        auto cached = self->cache_.loadTranslations(language);
        if (!cached) return done();
        table = std::move(*cached);
      }
      self->saveToCache(table, language, info.etag);
      self->install(table, language);
      self->lastSyncDate_.set(self->clock_.wallNow());
      l10nSyncLog("✅ L10nS3Sync: Updated " + std::to_string(self->keyCount()) + " keys for '" + language + "'");
      self->triggerUIReload();
      if (self->onUpdated) self->onUpdated(self->keyCount());
      done();
    });
  });
}

// ---- Full download

void L10nS3Sync::failFullSync(const std::exception_ptr& error, const Done& done) {
  const std::string description = describe(error);
  setIfChanged(state_, L10nSyncState::error(description));
  l10nSyncLog("❌ L10nS3Sync: " + description);
  if (onError) onError(error);
  done();
}

void L10nS3Sync::runFullSync(Done done) {
  auto self = shared_from_this();
  fetchManifest([self, done = std::move(done)](ManifestResult m) {
    if (m.error) return self->failFullSync(m.error, done);
    S3Manifest manifest;
    if (!m.notModified) {
      self->manifestHttpEtag_ = m.etag;
      manifest = std::move(m.manifest);
    } else if (self->cachedManifest_) {
      manifest = *self->cachedManifest_;
    } else {
      return self->failFullSync(std::make_exception_ptr(L10nRemoteError::noDataAvailable()), done);
    }
    self->setManifest(manifest);
    const auto codes = codesOf(manifest);
    l10nSyncLog("📋 L10nS3Sync: Manifest loaded - " + std::to_string(codes.size()) + " languages: " + listNotation(codes));
    const std::string language = self->preferredLanguage();
    auto entry = manifest.find(language);
    if (entry == manifest.end())
      return self->failFullSync(std::make_exception_ptr(L10nRemoteError::languageNotSupported(language)), done);
    const S3LanguageInfo info = entry->second;
    self->fetchTranslation(info.file, [self, done, language, info, manifest](TableResult t) {
      if (t.error) return self->failFullSync(t.error, done);
      TranslationTable table;
      if (!t.notModified) {
        if (t.etag) self->fileHttpEtags_[info.file] = *t.etag;
        else self->fileHttpEtags_.erase(info.file);
        table = std::move(t.table);
      } else {
        auto cached = self->cache_.loadTranslations(language);
        if (!cached) return self->failFullSync(std::make_exception_ptr(L10nRemoteError::noDataAvailable()), done);
        table = std::move(*cached);
      }
      self->cache_.saveManifest(manifest);
      self->saveToCache(table, language, info.etag);
      self->install(table, language);
      self->lastSyncDate_.set(self->clock_.wallNow());
      l10nSyncLog("✅ L10nS3Sync: Loaded " + std::to_string(self->keyCount()) + " keys for '" + language + "'");
      self->triggerUIReload();
      if (self->onUpdated) self->onUpdated(self->keyCount());
      done();
    });
  });
}

// ---- Loading strategies

void L10nS3Sync::load() {
  auto self = shared_from_this();
  onMain([self] {
    if (self->loadFromCache()) {
      setIfChanged(self->state_, L10nSyncState::ready());
      if (self->onReady) self->onReady();
      l10nSyncLog("📦 L10nS3Sync: Ready (" + std::to_string(self->keyCount()) + " keys from cache)");
      l10nSyncLog("🔄 L10nS3Sync: Background checking manifest...");
      setIfChanged(self->state_, L10nSyncState::updating());
      self->checkForUpdates([self] { setIfChanged(self->state_, L10nSyncState::ready()); });
      return;
    }
    setIfChanged(self->state_, L10nSyncState::loading());
    l10nSyncLog("🔄 L10nS3Sync: No cache - fetching from S3...");
    self->performFullSync([self] {
      const auto kind = self->state().kind();
      if (kind == L10nSyncState::Kind::error) {
        l10nSyncLog("⚠️ L10nS3Sync: Network failed - trying bundled fallback...");
        if (self->loadBundledFallback()) {
          setIfChanged(self->state_, L10nSyncState::ready());
          if (self->onReady) self->onReady();
          l10nSyncLog("📦 L10nS3Sync: Ready (" + std::to_string(self->keyCount()) + " keys from bundled fallback)");
        }
        return;
      }
      setIfChanged(self->state_, L10nSyncState::ready());
      if (self->onReady) self->onReady();
    });
  });
}

void L10nS3Sync::loadAsync(Done done) {
  auto self = shared_from_this();
  onMain([self, done = std::move(done)] {
    if (self->loadFromCache()) {
      setIfChanged(self->state_, L10nSyncState::ready());
      std::weak_ptr<L10nS3Sync> weak = self;
      self->onMain([weak] {
        if (auto s = weak.lock()) s->checkForUpdates({});
      });
      if (done) done();
      return;
    }
    setIfChanged(self->state_, L10nSyncState::loading());
    self->performFullSync([self, done] {
      if (self->state().kind() == L10nSyncState::Kind::error) {
        if (self->loadBundledFallback()) setIfChanged(self->state_, L10nSyncState::ready());
      } else {
        setIfChanged(self->state_, L10nSyncState::ready());
      }
      if (done) done();
    });
  });
}

void L10nS3Sync::sync(Done done) {
  auto self = shared_from_this();
  onMain([self, done = std::move(done)] { self->checkForUpdates(done); });
}

void L10nS3Sync::switchLanguage(const std::string& code, Done done) {
  auto self = shared_from_this();
  onMain([self, code, done = std::move(done)] {
    auto finish = [done] {
      if (done) done();
    };
    const auto languages = self->availableLanguages();
    if (std::find(languages.begin(), languages.end(), code) == languages.end()) {
      l10nSyncLog("⚠️ L10nS3Sync: Language '" + code + "' not available");
      return finish();
    }
    self->setPreferredLanguage(code);
    if (auto table = self->cache_.loadTranslations(code)) {
      self->install(*table, code);
      self->facade_.setCurrentLanguage(LanguageTag::parse(code));
      self->triggerUIReload();
      self->checkForUpdates({});
      return finish();
    }
    if (!self->cachedManifest_) return finish();
    auto entry = self->cachedManifest_->find(code);
    if (entry == self->cachedManifest_->end()) return finish();
    const S3LanguageInfo info = entry->second;
    self->fetchTranslation(info.file, [self, code, info, finish](TableResult t) {
      if (t.error) {
        l10nSyncLog("❌ L10nS3Sync: Failed to load '" + code + "' - " + describe(t.error));
        return finish();
      }
      if (t.notModified) {
        l10nSyncLog("⚠️ L10nS3Sync: Got 304 but no cache for '" + code + "'");
        return finish();
      }
      if (t.etag) self->fileHttpEtags_[info.file] = *t.etag;
      else self->fileHttpEtags_.erase(info.file);
      self->saveToCache(t.table, code, info.etag);
      self->install(t.table, code);
      self->facade_.setCurrentLanguage(LanguageTag::parse(code));
      self->triggerUIReload();
      finish();
    });
  });
}

// ---- Auto-sync and lifecycle

void L10nS3Sync::startScheduler(double interval) {
  std::weak_ptr<L10nS3Sync> weak = weak_from_this();
  MainQueue* main = &main_;
  scheduler_.start(interval, [weak, main](std::stop_token stop) {
    struct Wait {
      std::mutex lock;
      std::condition_variable_any cv;
      bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    {
      auto self = weak.lock();
      if (!self) return;
      main->post([weak, wait] {
        auto finished = [wait] {
          std::lock_guard g(wait->lock);
          wait->done = true;
          wait->cv.notify_all();
        };
        if (auto s = weak.lock()) s->checkForUpdates(finished);
        else finished();
      });
    }
    // The check runs on the main queue; this loop waits for it so the pause counts from its
    // end, and gives up waiting once the loop is stopped.
    std::unique_lock l(wait->lock);
    wait->cv.wait(l, stop, [&] { return wait->done; });
  });
}

void L10nS3Sync::startAutoSync(double interval) {
  if (scheduler_.isActive()) return;
  if (!(interval > 0) || !std::isfinite(interval) || interval > 9.2e9) return;
  currentAutoSyncInterval_ = interval;
  startScheduler(interval);
  l10nSyncLog("🔄 L10nS3Sync: Auto-sync started (every " + std::to_string(static_cast<long long>(interval)) + "s)");
}

void L10nS3Sync::stopAutoSync() {
  stop();
  l10nSyncLog("⏹️ L10nS3Sync: Auto-sync stopped");
}

void L10nS3Sync::stop() {
  currentAutoSyncInterval_ = 0;
  scheduler_.stop();
}

void L10nS3Sync::clearCache() {
  cache_.clear();
  cachedManifest_.reset();
  cachedEtags_.clear();
  manifestHttpEtag_.reset();
  fileHttpEtags_.clear();
  l10nSyncLog("🗑️ L10nS3Sync: Cache cleared");
}

std::vector<std::string> L10nS3Sync::missingKeys() const {
  std::set<std::string> keys;
  for (const auto& record : facade_.diagnostics().missingKeys) keys.insert(record.key);
  return {keys.begin(), keys.end()};
}

void L10nS3Sync::reportMissingKeys() {
  const auto keys = missingKeys();
  if (keys.empty()) {
    l10nSyncLog("✅ L10nS3Sync: No missing keys!");
    return;
  }
  l10nSyncLog("⚠️ L10nS3Sync: Found " + std::to_string(keys.size()) + " missing keys:");
  for (std::size_t i = 0; i < keys.size() && i < 20; ++i) l10nSyncLog("   ⚠️ " + keys[i]);
  if (keys.size() > 20) l10nSyncLog("   ... và " + std::to_string(keys.size() - 20) + " keys khác");
  if (onMissingKeys) onMissingKeys(keys);
}

void L10nS3Sync::resetMissingKeys() { facade_.resetDiagnostics(); }

void L10nS3Sync::registerLifecycleObservers() {
  std::weak_ptr<L10nS3Sync> weak = weak_from_this();
  lifecycleObservers_.push_back(notifications_.addObserver(
      kApplicationDidBecomeActive,
      [weak](const Notification&) {
        if (auto s = weak.lock()) s->handleAppForeground();
      },
      &main_));
  lifecycleObservers_.push_back(notifications_.addObserver(
      kApplicationDidResignActive,
      [weak](const Notification&) {
        if (auto s = weak.lock()) s->handleAppBackground();
      },
      &main_));
  l10nSyncLog("\xEF\xBF\xBD\xEF\xB8\x8F L10nS3Sync: macOS lifecycle observers registered");
}

void L10nS3Sync::handleAppForeground() {
  if (!lifecycleAwarenessEnabled) return;
  l10nSyncLog("📱 L10nS3Sync: App foreground - checking for updates...");
  checkForUpdates({});
  if (currentAutoSyncInterval_ > 0 && !scheduler_.isActive()) {
    startScheduler(currentAutoSyncInterval_);
    l10nSyncLog("🔄 L10nS3Sync: Auto-sync resumed");
  }
}

void L10nS3Sync::handleAppBackground() {
  if (!lifecycleAwarenessEnabled) return;
  l10nSyncLog("📱 L10nS3Sync: App background - pausing sync");
  if (scheduler_.isActive()) {
    scheduler_.stop();
    l10nSyncLog("⏸️ L10nS3Sync: Auto-sync paused");
  }
}

std::shared_ptr<L10nS3Sync> L10nS3Sync::shared() {
  std::lock_guard g(sharedLock());
  return sharedSlot();
}

void L10nS3Sync::setShared(std::shared_ptr<L10nS3Sync> sync) {
  std::shared_ptr<L10nS3Sync> old;
  {
    std::lock_guard g(sharedLock());
    old = std::exchange(sharedSlot(), std::move(sync));
  }
}

}  // namespace ob::i18n
