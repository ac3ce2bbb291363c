#include "OBi18n/localisation-kit/Facade/L10n.h"

#include <array>
#include <chrono>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/TaskPool.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::i18n {

namespace {
std::atomic<std::uint64_t> gNextInstanceId{1};
std::atomic<std::size_t> gNextCounterSlot{0};

std::size_t counterSlot(std::size_t slots) {
  thread_local const std::size_t slot = gNextCounterSlot.fetch_add(1, std::memory_order_relaxed);
  return slot % slots;
}
}  // namespace

// One thread's view of a facade: the snapshot and the store's tables it was built from, and
// the table of every chain element resolved once.
struct L10n::View {
  std::uint64_t owner = 0;
  std::uint64_t stateVersion = 0;
  std::uint64_t storeVersion = 0;
  std::shared_ptr<const State> state;
  std::shared_ptr<const DictionaryStore::Tables> tables;
  std::array<const TranslationTable*, 5> chainTables{};
  std::size_t chainLength = 0;
};

L10n::L10n(L10nConfiguration config) : id_(gNextInstanceId.fetch_add(1)) {
  auto s = std::make_shared<State>();
  s->resolver = FallbackResolver(config.fallbackLanguage);
  s->current = config.defaultLanguage;
  if (config.persistLanguage) {
    if (auto stored = platform::UserDefaults::standard()->stringForKey(config.persistenceKey))
      s->current = LanguageTag::parse(*stored);
  }
  s->config = std::move(config);
  s->chain = s->resolver.chain(s->current);
  state_ = std::move(s);
}

L10n::~L10n() = default;

L10n& L10n::shared() {
  static NeverDestroyed<L10n> instance{L10nConfiguration{}};
  return instance.get();
}

void L10n::configure(const std::function<void(L10nConfiguration&)>& edit) { shared().reconfigure(edit); }

void L10n::reconfigure(const std::function<void(L10nConfiguration&)>& edit) {
  // The caller's closure runs without the lock, so it may read the facade.
  L10nConfiguration edited = state()->config;
  edit(edited);
  std::shared_ptr<const State> installed;
  {
    std::lock_guard g(stateLock_);
    auto next = std::make_shared<State>(*state_);
    next->config = std::move(edited);
    next->resolver = FallbackResolver(next->config.fallbackLanguage);
    next->chain = next->resolver.chain(next->current);
    installed = next;
    publish(std::move(next));
  }
  if (installed->config.debugMode) installed->config.logger->info("Configuration updated");
}

std::shared_ptr<const L10n::State> L10n::state() const {
  std::lock_guard g(stateLock_);
  return state_;
}

void L10n::publish(std::shared_ptr<const State> next) {
  // Called with stateLock_ held.
  state_ = std::move(next);
  stateVersion_.fetch_add(1, std::memory_order_acq_rel);
}

const L10n::View& L10n::view() const {
  thread_local View tl;
  const auto sv = stateVersion_.load(std::memory_order_acquire);
  const auto dv = store_.version();
  if (tl.owner == id_ && tl.stateVersion == sv && tl.storeVersion == dv) return tl;
  // Versions are read before the data, so a change that lands in between only makes the
  // next lookup refresh again; a view is never marked newer than its data.
  View fresh;
  fresh.owner = id_;
  fresh.storeVersion = dv;
  fresh.tables = store_.snapshot();
  {
    std::lock_guard g(stateLock_);
    fresh.state = state_;
    fresh.stateVersion = stateVersion_.load(std::memory_order_acquire);
  }
  for (const auto& tag : fresh.state->chain) {
    if (fresh.chainLength == fresh.chainTables.size()) break;
    auto it = fresh.tables->find(tag.code());
    fresh.chainTables[fresh.chainLength++] = it == fresh.tables->end() ? nullptr : it->second.get();
  }
  tl = std::move(fresh);
  return tl;
}

L10nConfiguration L10n::config() const { return state()->config; }

L10nDiagnostics L10n::diagnostics() const {
  L10nDiagnostics d;
  {
    std::lock_guard g(diagnosticsLock_);
    d = records_;
  }
  d.successfulLookups = 0;
  d.fallbackLookups = 0;
  for (const auto& h : hits_) {
    d.successfulLookups += h.successful.load(std::memory_order_relaxed);
    d.fallbackLookups += h.fallback.load(std::memory_order_relaxed);
  }
  d.missingKeyCount = missingKeyCount_.load(std::memory_order_relaxed);
  return d;
}

std::string L10n::string(const std::string& key) const {
  const View& v = view();
  for (std::size_t i = 0; i < v.chainLength; ++i) {
    const TranslationTable* table = v.chainTables[i];
    if (!table) continue;
    auto it = table->find(key);
    if (it == table->end()) continue;
    auto& h = hits_[counterSlot(kCounterSlots)];
    h.successful.fetch_add(1, std::memory_order_relaxed);
    if (i != 0) h.fallback.fetch_add(1, std::memory_order_relaxed);
    return it->second;
  }
  // The view may be replaced by a re-entrant lookup from a callback; keep the snapshot.
  const auto state = v.state;
  return missingKey(key, *state);
}

std::string L10n::key(const std::string& key) { return shared().string(key); }

std::string L10n::missingKey(const std::string& key, const State& s) const {
  missingKeyCount_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard g(diagnosticsLock_);
    records_.missingKeys.push_back({key, s.current.code(), std::chrono::system_clock::now()});
    while (records_.missingKeys.size() > L10nDiagnostics::kMissingKeyLimit) records_.missingKeys.pop_front();
  }
  observer_.emitMissingKey(key, s.current);
  if (s.config.onMissingKey) s.config.onMissingKey(key, s.current);
  if (s.config.logMissingKeys) s.config.logger->warning("Missing key '" + key + "' for '" + s.current.code() + "'");
  if (s.config.trackMissingKeysToAnalytics && s.config.analyticsHandler) {
    TaskPool::shared().post([handler = s.config.analyticsHandler, key, code = s.current.code()] {
      try {
        handler(key, code);
      } catch (...) {
        // Analytics is best effort; a failing handler must not take a pool worker down.
      }
    });
  }
  return missingKeyText(s.config.missingKeyBehavior, key, s.current);
}

LanguageTag L10n::currentLanguage() const { return state()->current; }

void L10n::setCurrentLanguage(const LanguageTag& tag) {
  std::shared_ptr<const State> installed;
  LanguageTag old;
  {
    std::lock_guard g(stateLock_);
    old = state_->current;
    if (old == tag) return;
    auto next = std::make_shared<State>(*state_);
    next->current = tag;
    next->chain = next->resolver.chain(tag);
    installed = next;
    publish(std::move(next));
  }
  runChangeSteps(*installed, old, tag);
}

void L10n::runChangeSteps(const State& s, const LanguageTag& from, const LanguageTag& to) {
  if (s.config.persistLanguage) platform::UserDefaults::standard()->set(s.config.persistenceKey, to.code());
  NotificationCenter::defaultCenter().post(notification_name::l10nLanguageDidChange, to);
  observer_.emitLanguageChange(from, to);
  {
    std::lock_guard g(diagnosticsLock_);
    records_.lastLanguageSwitch = std::chrono::system_clock::now();
  }
  bumpRevision();
  if (s.config.debugMode) s.config.logger->info("Language changed: " + from.code() + " → " + to.code());
}

void L10n::bumpRevision() {
  const auto value = revisionCounter_.fetch_add(1) + 1;
  revision_.set(value);
  // A concurrent bump may have published its smaller value after ours: settle on the newest.
  for (auto latest = revisionCounter_.load(); revision_.value() < latest; latest = revisionCounter_.load())
    revision_.set(latest);
}

void L10n::switchTo(const LanguageTag& tag) {
  const auto s = state();
  const auto tables = store_.snapshot();
  for (const auto& t : s->resolver.chain(tag)) {
    auto it = tables->find(t.code());
    if (it != tables->end() && !it->second->empty()) {
      setCurrentLanguage(tag);
      return;
    }
  }
  s->config.logger->warning("No translations found for '" + tag.code() + "' or its fallbacks");
}

std::string L10n::currentLanguageCode() { return shared().currentLanguage().code(); }
void L10n::setCurrentLanguageCode(const std::string& code) { shared().setCurrentLanguage(LanguageTag::parse(code)); }
LanguageTag L10n::currentLanguageTag() { return shared().currentLanguage(); }
void L10n::setCurrentLanguageTag(const LanguageTag& tag) { shared().setCurrentLanguage(tag); }

std::vector<std::string> L10n::availableLanguageCodes() const {
  std::vector<std::string> out;
  for (const auto& t : availableLanguages()) out.push_back(t.code());
  return out;
}

std::vector<std::string> L10n::allKeys(const std::optional<LanguageTag>& language) const {
  return store_.allKeys(language ? *language : currentLanguage());
}

void L10n::incrementRevision() {
  bumpRevision();
  const auto s = state();
  if (s->config.debugMode) s->config.logger->info("L10n revision: " + std::to_string(revision_.value()));
}

void L10n::resetDiagnostics() {
  for (auto& h : hits_) {
    h.successful = 0;
    h.fallback = 0;
  }
  missingKeyCount_ = 0;
  std::lock_guard g(diagnosticsLock_);
  records_.missingKeys.clear();
}

FallbackResolver L10n::resolver() const { return state()->resolver; }

void L10n::setResolver(FallbackResolver resolver) {
  std::lock_guard g(stateLock_);
  auto next = std::make_shared<State>(*state_);
  next->resolver = std::move(resolver);
  next->chain = next->resolver.chain(next->current);
  publish(std::move(next));
}

}  // namespace ob::i18n
