#include "OBStorage/Search/SearchQuery.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace ob {
namespace {

bool isWhite(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool isLetterOrNumber(UChar32 c) {
  const int8_t type = u_charType(c);
  switch (type) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// A whole character counts as a letter or number by its first scalar (as the platform's
// character properties do); so "e" followed by a combining accent is a letter.
bool characterIsLetterOrNumber(const icu::UnicodeString& ch) {
  const UChar32 first = ch.char32At(0);
  return u_isalpha(first) || u_charType(first) == U_DECIMAL_DIGIT_NUMBER || u_charType(first) == U_LETTER_NUMBER ||
         u_charType(first) == U_OTHER_NUMBER;
}

std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {  // fall back to code points
    for (int32_t i = 0; i < text.length();) {
      const int32_t next = text.moveIndex32(i, 1);
      out.emplace_back(text, i, next - i);
      i = next;
    }
    return out;
  }
  it->setText(text);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.emplace_back(text, start, end - start);
  return out;
}

bool isPlainWord(const icu::UnicodeString& word) {
  for (const auto& ch : characters(word)) {
    if (ch.countChar32() != 1 || !isLetterOrNumber(ch.char32At(0))) return false;
  }
  return true;
}

bool isOperatorWord(const std::string& word) { return word == "AND" || word == "OR" || word == "NOT" || word == "NEAR"; }

std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += "\"\"";
    else out += c;
  }
  return out + "\"";
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string SearchQuery::trimmed(std::string_view query) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), int32_t(query.size())));
  int32_t start = 0, end = text.length();
  while (start < end && isWhite(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const int32_t prev = text.moveIndex32(end, -1);
    if (!isWhite(text.char32At(prev))) break;
    end = prev;
  }
  return toUtf8(text.tempSubStringBetween(start, end));
}

std::string SearchQuery::sanitizeFTS5Query(std::string_view query) {
  const auto text = icu::UnicodeString::fromUTF8(trimmed(query));
  std::string result;
  int32_t i = 0;
  while (i < text.length()) {
    while (i < text.length() && isWhite(text.char32At(i))) i = text.moveIndex32(i, 1);
    const int32_t start = i;
    while (i < text.length() && !isWhite(text.char32At(i))) i = text.moveIndex32(i, 1);
    if (i == start) break;
    const icu::UnicodeString word(text, start, i - start);
    const std::string utf8 = toUtf8(word);
    std::string term;
    if (isPlainWord(word)) term = isOperatorWord(utf8) ? quoted(utf8) + "*" : utf8 + "*";
    else term = quoted(utf8);
    if (!result.empty()) result += ' ';
    result += term;
  }
  return result;
}

bool SearchQuery::isSymbolQuery(std::string_view trimmedQuery) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmedQuery.data(), int32_t(trimmedQuery.size())));
  for (const auto& ch : characters(text)) {
    if (isWhite(ch.char32At(0))) continue;
    if (!characterIsLetterOrNumber(ch)) return true;
  }
  return false;
}

std::string SearchQuery::likePattern(std::string_view trimmedQuery) {
  std::string out = "%";
  for (char c : trimmedQuery) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out + "%";
}

}  // namespace ob
