#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

#include <algorithm>
#include <set>

#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

TranslationParseResult::TranslationParseResult(std::vector<LanguageTag> l, std::unordered_map<LanguageTag, TranslationTable> t,
                                               std::optional<ParserMetadata> m, std::string id)
    : languages(std::move(l)), translations(std::move(t)), metadata(std::move(m)), parserIdentifier(std::move(id)) {}

TranslationParseResult TranslationParseResult::fromCodes(const std::vector<std::string>& languageCodes,
                                                         const std::map<std::string, TranslationTable>& byCode,
                                                         std::optional<ParserMetadata> metadata, std::string parserIdentifier) {
  TranslationParseResult r;
  r.metadata = std::move(metadata);
  r.parserIdentifier = std::move(parserIdentifier);
  for (const auto& c : languageCodes) r.languages.push_back(LanguageTag::parse(c));
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const auto& c : languageCodes)
    if (byCode.count(c) && seen.insert(c).second) order.push_back(c);
  std::vector<std::string> rest;
  for (const auto& [c, t] : byCode)
    if (!seen.count(c)) rest.push_back(c);
  text::sortAscending(rest);
  order.insert(order.end(), rest.begin(), rest.end());
  for (const auto& c : order) {
    auto& merged = r.translations[LanguageTag::parse(c)];
    for (const auto& [k, v] : byCode.at(c)) merged.insert_or_assign(k, v);
  }
  return r;
}

std::vector<std::string> TranslationParseResult::languageCodes() const {
  std::vector<std::string> out;
  for (const auto& t : languages) out.push_back(t.code());
  return out;
}

const TranslationTable* TranslationParseResult::firstTable() const {
  for (const auto& tag : languages)
    if (auto it = translations.find(tag); it != translations.end()) return &it->second;
  const TranslationTable* best = nullptr;
  const std::string* bestCode = nullptr;
  for (const auto& [tag, table] : translations)
    if (!bestCode || tag.code() < *bestCode) {
      best = &table;
      bestCode = &tag.code();
    }
  return best;
}

std::int64_t TranslationParseResult::keyCount() const {
  const auto* t = firstTable();
  return t ? static_cast<std::int64_t>(t->size()) : 0;
}

std::vector<std::string> TranslationParseResult::keys() const {
  std::vector<std::string> out;
  if (const auto* t = firstTable())
    for (const auto& [k, v] : *t) out.push_back(k);
  text::sortAscending(out);
  return out;
}

std::vector<std::string> TranslationParseResult::screens() const {
  std::set<std::string> unique;
  if (const auto* t = firstTable())
    for (const auto& [k, v] : *t) {
      const auto start = k.find_first_not_of('.');
      if (start == std::string::npos) continue;
      const auto end = k.find('.', start);
      unique.insert(k.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
  std::vector<std::string> out(unique.begin(), unique.end());
  text::sortAscending(out);
  return out;
}

std::vector<LanguageTag> TranslationParseResult::mergeOrder() const {
  std::vector<LanguageTag> order;
  auto has = [&order](const LanguageTag& t) {
    for (const auto& o : order)
      if (o == t) return true;
    return false;
  };
  for (const auto& t : languages)
    if (translations.count(t) && !has(t)) order.push_back(t);
  std::vector<std::pair<std::string, LanguageTag>> rest;
  for (const auto& [t, table] : translations)
    if (!has(t)) rest.emplace_back(text::nfc(t.code()) + '\0' + t.code(), t);
  std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [c, t] : rest) order.push_back(t);
  return order;
}

bool TranslationParser::canParse(std::string_view data) const noexcept {
  try {
    (void)parse(data);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ob::i18n
