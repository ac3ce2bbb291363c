#pragma once
// The in-memory translation tables of the kit, one per language code.
//
// Any thread may call any operation at any time. Writers (load, clear) are serialised by the
// store's lock and publish a new immutable set of tables; readers take the published set
// and never wait for a writer's merge, so a reader sees all or none of a concurrent load,
// including a whole document loaded with `loadAll`. A merge copies only the languages it
// changes. A load adds keys or replaces their texts and never removes one; only `clear`
// removes. Results are copies.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OBi18n/localisation-kit/Store/LocalizationStore.h"

namespace ob::i18n {

class DictionaryStore final : public LocalizationStore {
 public:
  /// Language code to table. Immutable once published.
  using Tables = std::unordered_map<std::string, std::shared_ptr<const TranslationTable>>;

  DictionaryStore();

  void load(const TranslationTable& table, const LanguageTag& language);
  /// `LanguageTag::parse(language)`, then as above.
  void load(const TranslationTable& table, const std::string& language);
  /// Merges several languages in order, published at once.
  void loadAll(const std::vector<std::pair<LanguageTag, const TranslationTable*>>& tables);

  std::optional<std::string> string(const std::string& key, const LanguageTag& language) const override;
  std::size_t keyCount(const LanguageTag& language) const;
  /// Ascending by code.
  std::vector<LanguageTag> availableLanguages() const override;
  /// Ascending.
  std::vector<std::string> allKeys(const LanguageTag& language) const override;
  void clear();
  void clear(const LanguageTag& language);

  /// The published tables (for readers that keep a view across lookups).
  std::shared_ptr<const Tables> snapshot() const;
  /// Grows with every change; a reader whose view carries the same version is current.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  void publish(std::shared_ptr<const Tables> tables);
  mutable std::mutex writeLock_;     // serialises writers
  mutable std::mutex publishLock_;   // guards `tables_` for the instant of a swap or a copy
  std::shared_ptr<const Tables> tables_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace ob::i18n
