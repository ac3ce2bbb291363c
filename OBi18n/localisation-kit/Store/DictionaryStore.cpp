#include "OBi18n/localisation-kit/Store/DictionaryStore.h"

#include <algorithm>

#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

DictionaryStore::DictionaryStore() : tables_(std::make_shared<const Tables>()) {}

std::shared_ptr<const DictionaryStore::Tables> DictionaryStore::snapshot() const {
  std::lock_guard g(publishLock_);
  return tables_;
}

void DictionaryStore::publish(std::shared_ptr<const Tables> tables) {
  std::shared_ptr<const Tables> old;
  {
    std::lock_guard g(publishLock_);
    old = std::exchange(tables_, std::move(tables));
    version_.fetch_add(1, std::memory_order_acq_rel);
  }
  // `old` is released here, outside the lock.
}

void DictionaryStore::load(const TranslationTable& table, const LanguageTag& language) {
  loadAll({{language, &table}});
}

void DictionaryStore::load(const TranslationTable& table, const std::string& language) {
  load(table, LanguageTag::parse(language));
}

void DictionaryStore::loadAll(const std::vector<std::pair<LanguageTag, const TranslationTable*>>& tables) {
  std::lock_guard w(writeLock_);
  auto next = std::make_shared<Tables>(*snapshot());
  std::unordered_map<std::string, std::shared_ptr<TranslationTable>> changed;
  for (const auto& [tag, incoming] : tables) {
    auto& merged = changed[tag.code()];
    if (!merged) {
      auto held = next->find(tag.code());
      merged = held != next->end() ? std::make_shared<TranslationTable>(*held->second) : std::make_shared<TranslationTable>();
    }
    for (const auto& [k, v] : *incoming) merged->insert_or_assign(k, v);
  }
  for (auto& [code, table] : changed) (*next)[code] = std::move(table);
  publish(std::move(next));
}

std::optional<std::string> DictionaryStore::string(const std::string& key, const LanguageTag& language) const {
  const auto tables = snapshot();
  auto t = tables->find(language.code());
  if (t == tables->end()) return std::nullopt;
  auto it = t->second->find(key);
  if (it == t->second->end()) return std::nullopt;
  return it->second;
}

std::size_t DictionaryStore::keyCount(const LanguageTag& language) const {
  const auto tables = snapshot();
  auto t = tables->find(language.code());
  return t == tables->end() ? 0 : t->second->size();
}

std::vector<LanguageTag> DictionaryStore::availableLanguages() const {
  const auto tables = snapshot();
  std::vector<std::string> codes;
  for (const auto& [code, table] : *tables) codes.push_back(code);
  text::sortAscending(codes);
  std::vector<LanguageTag> tags;
  for (const auto& c : codes) tags.push_back(LanguageTag::parse(c));
  return tags;
}

std::vector<std::string> DictionaryStore::allKeys(const LanguageTag& language) const {
  const auto tables = snapshot();
  std::vector<std::string> keys;
  auto t = tables->find(language.code());
  if (t == tables->end()) return keys;
  keys.reserve(t->second->size());
  for (const auto& [k, v] : *t->second) keys.push_back(k);
  text::sortAscending(keys);
  return keys;
}

void DictionaryStore::clear() {
  std::lock_guard w(writeLock_);
  publish(std::make_shared<const Tables>());
}

void DictionaryStore::clear(const LanguageTag& language) {
  std::lock_guard w(writeLock_);
  auto current = snapshot();
  if (!current->count(language.code())) return;
  auto next = std::make_shared<Tables>(*current);
  next->erase(language.code());
  publish(std::move(next));
}

}  // namespace ob::i18n
