#include "OBi18n/localisation-kit/Parsers/L10nCSVParser.h"

#include <algorithm>
#include <memory>
#include <set>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"

namespace ob::i18n {

namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) b.reset();
    return b;
  }();
  return it.get();
}

struct FieldSplitter {
  std::vector<std::string> fields;
  std::string current;
  bool inQuotes = false;
  // One user-perceived character.
  void take(std::string_view ch) {
    if (ch == "\"") {
      inQuotes = !inQuotes;
    } else if (ch == "," && !inQuotes) {
      fields.push_back(text::trimmed(current));
      current.clear();
    } else {
      current.append(ch);
    }
  }
  std::vector<std::string> finish() {
    fields.push_back(text::trimmed(current));
    return std::move(fields);
  }
};

}  // namespace

std::vector<std::string> L10nCSVParser::parseLine(std::string_view line) {
  FieldSplitter splitter;
  if (isAscii(line)) {
    // Outside ASCII only CR LF forms a two-byte character, and neither byte is a quote or comma.
    for (std::size_t i = 0; i < line.size(); ++i) splitter.take(line.substr(i, 1));
    return splitter.finish();
  }
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  icu::BreakIterator* it = characterIterator();
  if (!it) {
    for (std::size_t i = 0; i < line.size(); ++i) splitter.take(line.substr(i, 1));
    return splitter.finish();
  }
  it->setText(u);
  std::string ch;
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    ch.clear();
    u.tempSubStringBetween(start, end).toUTF8String(ch);
    splitter.take(ch);
  }
  return splitter.finish();
}

namespace csv {

Table readTable(std::string_view content) {
  Table table;
  const auto lines = text::nonEmptyLines(content);
  if (lines.size() < 2) {
    table.failure = Failure::emptyFile;
    return table;
  }
  auto header = L10nCSVParser::parseLine(lines[0]);
  for (auto& h : header) h = text::lowerCased(h);

  std::vector<std::pair<std::size_t, std::string>> columns;
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i].rfind("value_", 0) == 0) columns.emplace_back(i, header[i].substr(6));
  if (columns.empty()) {
    table.failure = Failure::noLanguageColumns;
    return table;
  }
  auto position = [&header](const char* name) -> std::optional<std::size_t> {
    auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? std::nullopt : std::optional<std::size_t>(it - header.begin());
  };
  const auto screenAt = position("screen_id");
  const auto keyAt = position("key_name");
  if (!screenAt || !keyAt) {
    table.failure = Failure::missingRequiredColumns;
    return table;
  }
  const auto projectAt = position("project_id");

  for (const auto& [pos, code] : columns) {
    table.languages.push_back(code);
    table.translations[code];
  }
  const std::size_t needed = std::max(*screenAt, *keyAt);
  for (std::size_t row = 1; row < lines.size(); ++row) {
    const auto fields = L10nCSVParser::parseLine(lines[row]);
    if (fields.size() <= needed) continue;
    if (row == 1 && projectAt && *projectAt < fields.size()) table.projectId = fields[*projectAt];
    const auto& screen = fields[*screenAt];
    const auto& name = fields[*keyAt];
    if (screen.empty() || name.empty()) continue;
    const std::string key = screen + "." + name;
    for (const auto& [pos, code] : columns)
      if (pos < fields.size() && !fields[pos].empty()) table.translations[code].insert_or_assign(key, fields[pos]);
  }
  return table;
}

}  // namespace csv

L10nCSVParser::ParseResult L10nCSVParser::parse(std::string_view data) {
  data = text::dropByteOrderMark(data);
  if (!text::isValidUTF8(data)) throw L10nError::invalidCSV("Unable to decode CSV as UTF-8");
  return parseContent(data);
}

L10nCSVParser::ParseResult L10nCSVParser::parseContent(std::string_view content) {
  auto table = csv::readTable(content);
  switch (table.failure) {
    case csv::Failure::emptyFile: throw L10nError::invalidCSV("CSV must have header and at least one row");
    case csv::Failure::noLanguageColumns:
      throw L10nError::invalidCSV("No language columns found. Expected: value_en, value_vi, ...");
    case csv::Failure::missingRequiredColumns: throw L10nError::invalidCSV("Missing required columns: screen_id, key_name");
    case csv::Failure::none: break;
  }
  ParseResult r;
  r.projectId = table.projectId.value_or("unknown");
  r.languages = std::move(table.languages);
  r.translations = std::move(table.translations);
  return r;
}

const TranslationTable* L10nCSVParser::ParseResult::firstTable() const {
  for (const auto& code : languages)
    if (auto it = translations.find(code); it != translations.end()) return &it->second;
  return translations.empty() ? nullptr : &translations.begin()->second;
}

std::int64_t L10nCSVParser::ParseResult::keyCount() const {
  const auto* t = firstTable();
  return t ? static_cast<std::int64_t>(t->size()) : 0;
}

std::vector<std::string> L10nCSVParser::ParseResult::keys() const {
  std::vector<std::string> out;
  if (const auto* t = firstTable())
    for (const auto& [k, v] : *t) out.push_back(k);
  text::sortAscending(out);
  return out;
}

std::vector<std::string> L10nCSVParser::ParseResult::screens() const {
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

}  // namespace ob::i18n
