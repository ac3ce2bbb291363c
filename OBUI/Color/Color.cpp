#include "OBUI/Color/Color.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OBUI/Tokens/OBTokens.h"

namespace ob::ui {

namespace {

// The platform's "white space and newline" set: the separators (Zs, Zl, Zp), the controls
// U+0009 to U+000D and U+0085.
bool isWhiteOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// User-perceived characters (extended grapheme clusters) of `s`, each as its own text.
std::vector<icu::UnicodeString> graphemes(const icu::UnicodeString& s) {
  std::vector<icu::UnicodeString> out;
  // Creating a break iterator costs more than the whole parse; each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  if (!it) {  // no break data: count code points
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(s.tempSubStringBetween(i, s.moveIndex32(i, 1)));
    return out;
  }
  it->setText(s);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(s.tempSubStringBetween(start, end));
  }
  return out;
}

// The hex number at the start of `s` as a scanner reads it: blanks skipped, an optional
// 0x/0X, then hex digits up to the first other character. None without a digit. The text
// is at most 8 characters long here, so the value cannot overflow.
std::optional<std::uint64_t> scanHex(const icu::UnicodeString& s) {
  int32_t i = 0;
  while (i < s.length() && isWhiteOrNewline(s.char32At(i))) i = s.moveIndex32(i, 1);
  const int32_t n = s.length();
  if (i + 2 < n && s.charAt(i) == u'0' && (s.charAt(i + 1) == u'x' || s.charAt(i + 1) == u'X') &&
      hexDigit(s.charAt(i + 2)) >= 0) {
    i += 2;
  }
  std::uint64_t value = 0;
  int digits = 0;
  for (; i < n; ++i) {
    const int d = hexDigit(s.charAt(i));
    if (d < 0) break;
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(d);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Rgba> parseHex(std::string_view text) {
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t begin = 0, end = whole.length();
  while (begin < end && isWhiteOrNewline(whole.char32At(begin))) begin = whole.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t prev = whole.moveIndex32(end, -1);
    if (!isWhiteOrNewline(whole.char32At(prev))) break;
    end = prev;
  }
  icu::UnicodeString s = whole.tempSubStringBetween(begin, end);
  s.findAndReplace(icu::UnicodeString(u'#'), icu::UnicodeString());

  std::vector<icu::UnicodeString> chars = graphemes(s);
  if (chars.size() == 3 || chars.size() == 4) {
    icu::UnicodeString doubled;
    for (const auto& c : chars) doubled.append(c).append(c);
    s = doubled;
    chars = graphemes(s);
  }
  const std::size_t length = chars.size();
  if (length != 6 && length != 8) return std::nullopt;
  const auto value = scanHex(s);
  if (!value) return std::nullopt;
  const auto byte = [&](int shift) { return static_cast<double>((*value >> shift) & 0xFF) / 255.0; };
  if (length == 6) return Rgba{byte(16), byte(8), byte(0), 1.0};
  return Rgba{byte(24), byte(16), byte(8), byte(0)};
}

Rgba systemGrey() {
  static const Rgba grey = parseHex(gen::SystemGreyHex).value_or(Rgba{0.5, 0.5, 0.5, 1});
  return grey;
}

std::optional<Color> Color::fromHex(std::string_view text) {
  if (auto v = parseHex(text)) return Color::fixed(*v);
  return std::nullopt;
}

Color Color::fromHex(std::string_view text, Color fallback) { return fromHex(text).value_or(fallback); }

Color Color::hexOrGrey(std::string_view text) { return Color::fixed(parseHex(text).value_or(systemGrey())); }

namespace {
Rgba paletteValue(gen::BrandColorToken t) { return OBTokens::brandColor(t).light(); }
Rgba hexValue(std::string_view hex) { return parseHex(hex).value_or(systemGrey()); }
}  // namespace

Color Color::adaptive(gen::BrandColorToken light, gen::BrandColorToken dark) {
  return Color(paletteValue(light), paletteValue(dark));
}
Color Color::adaptive(std::string_view lightHex, std::string_view darkHex) {
  return Color(hexValue(lightHex), hexValue(darkHex));
}
Color Color::adaptive(gen::BrandColorToken light, std::string_view darkHex) {
  return Color(paletteValue(light), hexValue(darkHex));
}
Color Color::adaptive(std::string_view lightHex, gen::BrandColorToken dark) {
  return Color(hexValue(lightHex), paletteValue(dark));
}

Color Color::withOpacity(double factor) const {
  Rgba l = light_, d = dark_;
  l.a *= factor;
  d.a *= factor;
  return Color(l, d);
}

Rgba resolveRef(const gen::ColorRef& ref) {
  switch (ref.kind) {
    case gen::RefKind::palette:
      return paletteValue(static_cast<gen::BrandColorToken>(ref.palette));
    case gen::RefKind::hex:
      return hexValue(ref.hex);
    case gen::RefKind::systemWhite:
      return kWhite;
    case gen::RefKind::systemClear:
      return kClear;
    case gen::RefKind::systemBlack:
      return kBlack;
  }
  return systemGrey();
}

std::optional<Color> namedColor(std::string_view name) {
  for (const auto& row : gen::NamedColors) {
    if (row.name != name) continue;
    if (row.dark.empty()) {
      const Rgba base{row.rgb, row.rgb, row.rgb, row.opacity};
      return Color::fixed(base).withOpacity(row.thenOpacity);
    }
    return Color::adaptive(row.light, row.dark);
  }
  return std::nullopt;
}

}  // namespace ob::ui
