// Lookup cost of the translation facade next to a plain hash map, and lookups while another
// thread merges tables.
#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "OBi18n/localisation-kit/Facade/L10n.h"

using namespace ob::i18n;

namespace {

constexpr int kKeys = 5000;
constexpr int kLookups = 1'000'000;

std::vector<std::string> makeKeys() {
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back("screen_" + std::to_string(i % 50) + ".element_" + std::to_string(i));
  return keys;
}

TranslationTable makeTable(const std::vector<std::string>& keys, const std::string& tag) {
  TranslationTable t;
  for (const auto& k : keys) t.emplace(k, tag + " text of " + k);
  return t;
}

L10nConfiguration quietConfig() {
  L10nConfiguration c;
  c.persistLanguage = false;
  c.logger = std::make_shared<SilentL10nLogger>();
  c.trackMissingKeysToAnalytics = false;
  return c;
}

void BM_PlainMap(benchmark::State& state) {
  const auto keys = makeKeys();
  const std::unordered_map<std::string, std::string> map = makeTable(keys, "en");
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      auto it = map.find(keys[static_cast<std::size_t>(i % kKeys)]);
      std::string s = it->second;
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_FacadeCurrentLanguage(benchmark::State& state) {
  const auto keys = makeKeys();
  L10n l10n(quietConfig());
  l10n.loadDictionary(makeTable(keys, "fr-CA"), "fr-CA");
  l10n.setCurrentLanguage(LanguageTag::parse("fr-CA"));
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      std::string s = l10n.string(keys[static_cast<std::size_t>(i % kKeys)]);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_FacadeThirdChainElement(benchmark::State& state) {
  const auto keys = makeKeys();
  L10n l10n(quietConfig());
  // fr-CA → fr → en: the texts live only in "en".
  l10n.loadDictionary(TranslationTable{{"other.a", "x"}}, "fr-CA");
  l10n.loadDictionary(TranslationTable{{"other.b", "y"}}, "fr");
  l10n.loadDictionary(makeTable(keys, "en"), "en");
  l10n.setCurrentLanguage(LanguageTag::parse("fr-CA"));
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      std::string s = l10n.string(keys[static_cast<std::size_t>(i % kKeys)]);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// Four readers (the benchmark's threads) while one extra thread keeps merging tables (or,
// with range 0, without the writer for comparison).
void BM_FacadeReadersWhileMerging(benchmark::State& state) {
  static std::vector<std::string> keys = makeKeys();
  static L10n* l10n = nullptr;
  static std::atomic<bool> stop{false};
  static std::thread writer;
  if (state.thread_index() == 0) {
    l10n = new L10n(quietConfig());
    l10n->loadDictionary(makeTable(keys, "en"), "en");
    stop = false;
    if (state.range(0) != 0) writer = std::thread([] {
      const TranslationTable update = {{"screen_1.element_1", "updated"}, {"extra.key", "more"}};
      while (!stop.load()) l10n->loadDictionary(update, "en");
    });
  }
  for (auto _ : state) {
    for (int i = 0; i < kLookups / 10; ++i) {
      std::string s = l10n->string(keys[static_cast<std::size_t>(i % kKeys)]);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * (kLookups / 10));
  if (state.thread_index() == 0) {
    stop = true;
    if (writer.joinable()) writer.join();
    delete l10n;
    l10n = nullptr;
  }
}

}  // namespace

BENCHMARK(BM_PlainMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacadeCurrentLanguage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacadeThirdChainElement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacadeReadersWhileMerging)->Arg(0)->Arg(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
