#include "OBi18n/localisation-kit/Text/L10nText.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ob::i18n::text {

namespace {

icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  int32_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view dropByteOrderMark(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimSpace(char32_t c) {
  if (c == '\t' || c == ' ') return true;
  if (c < 0x80) return false;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmed(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t start = 0, end = static_cast<int32_t>(s.size());
  while (start < end) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    if (c < 0 || !isTrimSpace(static_cast<char32_t>(c))) break;
    start = i;
  }
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (c < 0 || !isTrimSpace(static_cast<char32_t>(c))) break;
    end = i;
  }
  return std::string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::vector<std::string> nonEmptyLines(std::string_view s) {
  std::vector<std::string> lines;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t lineStart = 0, i = 0;
  auto flush = [&](int32_t end) {
    std::string line = trimmed(s.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(end - lineStart)));
    if (!line.empty()) lines.push_back(std::move(line));
  };
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    if (p[i] < 0x80) {
      c = p[i++];
    } else {
      U8_NEXT(p, i, n, c);
    }
    if (c >= 0 && isLineBreak(static_cast<char32_t>(c))) {
      flush(at);
      lineStart = i;
    }
  }
  flush(n);
  return lines;
}

std::string lowerCased(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto u = toUnicode(s);
  u.toLower(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string upperCased(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  auto u = toUnicode(s);
  u.toUpper(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string nfc(std::string_view s) {
  if (isAscii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  auto u = norm->normalize(toUnicode(s), status);
  return U_FAILURE(status) ? std::string(s) : toUTF8(u);
}

void sortAscending(std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(values.size());
  for (auto& v : values) keyed.emplace_back(nfc(v), std::move(v));
  std::sort(keyed.begin(), keyed.end());  // UTF-8 byte order is code-point order
  values.clear();
  for (auto& [k, v] : keyed) values.push_back(std::move(v));
}

std::string humanized(std::string_view key) {
  std::string spaced(key);
  std::replace(spaced.begin(), spaced.end(), '.', ' ');
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  const icu::UnicodeString u = toUnicode(spaced);
  icu::UnicodeString out;
  const icu::Locale& root = icu::Locale::getRoot();
  int32_t i = 0;
  const int32_t n = u.length();
  while (i < n) {
    const UChar32 c = u.char32At(i);
    const int32_t len = U16_LENGTH(c);
    if (c == ' ' || c == '\t' || isLineBreak(static_cast<char32_t>(c))) {
      out.append(c);
      i += len;
      continue;
    }
    int32_t wordEnd = i + len;
    while (wordEnd < n) {
      const UChar32 d = u.char32At(wordEnd);
      if (d == ' ' || d == '\t' || isLineBreak(static_cast<char32_t>(d))) break;
      wordEnd += U16_LENGTH(d);
    }
    icu::UnicodeString first(u, i, len), rest(u, i + len, wordEnd - i - len);
    first.toUpper(root);
    rest.toLower(root);
    out.append(first).append(rest);
    i = wordEnd;
  }
  return toUTF8(out);
}

std::size_t characterCount(std::string_view s) {
  if (isAscii(s)) return s.size();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return s.size();
  const auto u = toUnicode(s);
  it->setText(u);
  std::size_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace ob::i18n::text
