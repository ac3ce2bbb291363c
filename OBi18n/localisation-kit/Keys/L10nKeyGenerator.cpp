#include "OBi18n/localisation-kit/Keys/L10nKeyGenerator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "OBi18n/localisation-kit/Configuration/L10nLogger.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::i18n {

namespace {

std::vector<std::string> splitDropEmpty(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    auto piece = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!piece.empty()) out.push_back(std::move(piece));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// First character upper-cased, the rest lower-cased.
std::string capitalised(const std::string& word) {
  if (word.empty()) return word;
  // The first character may be several bytes long.
  std::size_t len = 1;
  const auto lead = static_cast<unsigned char>(word[0]);
  if (lead >= 0xF0) len = 4;
  else if (lead >= 0xE0) len = 3;
  else if (lead >= 0xC0) len = 2;
  len = std::min(len, word.size());
  return text::upperCased(word.substr(0, len)) + text::lowerCased(word.substr(len));
}

bool isKeyword(const std::string& s) {
  static const std::set<std::string> keywords = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
      "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit",
      "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double",
      "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
      "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
      "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires", "return", "short", "signed",
      "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw",
      "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "xor", "xor_eq", "t"};  // "t" is the shortcut's name
  return keywords.count(s) != 0;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  if (s.size() >= 2 && s[0] == '_' && (s[1] == '_' || std::isupper(static_cast<unsigned char>(s[1])))) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80 || !(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return !isKeyword(s);
}

void appendCodePointEscape(std::string& out, std::string_view seq) {
  // U+0085, U+2028, U+2029 are line breaks to some readers of source text.
  if (seq == "\xC2\x85") out += "\\u0085";
  else if (seq == "\xE2\x80\xA8") out += "\\u2028";
  else out += "\\u2029";
}

// For a // comment: one line, no line splice, quotes escaped.
std::string docText(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else if (s.compare(i, 2, "\xC2\x85") == 0) {
      appendCodePointEscape(out, "\xC2\x85");
      i += 1;
    } else if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      appendCodePointEscape(out, std::string_view(s).substr(i, 3));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// For a narrow string literal.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '?') out += "\\?";  // no trigraph or digraph surprises
    else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(u));  // octal stops after three digits
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

const TranslationTable* englishTable(const TranslationParseResult& r) {
  if (auto it = r.translations.find(LanguageTag::parse("en")); it != r.translations.end()) return &it->second;
  return r.firstTable();
}

}  // namespace

std::string L10nKeyGenerator::typeName(const std::string& screen) {
  std::string out;
  for (const auto& w : splitDropEmpty(screen, '_')) out += capitalised(w);
  return out;
}

std::string L10nKeyGenerator::constantName(const std::string& remainder) {
  std::vector<std::string> words;
  for (const auto& seg : splitDropEmpty(remainder, '.'))
    for (auto& w : splitDropEmpty(seg, '_')) words.push_back(std::move(w));
  if (words.empty()) return remainder;
  std::string out = text::lowerCased(words[0]);
  for (std::size_t i = 1; i < words.size(); ++i) out += capitalised(words[i]);
  return out;
}

L10nKeyGenerator::Output L10nKeyGenerator::generateWithWarnings(const TranslationParseResult& result, const std::string& enumName) {
  Output output;
  std::vector<std::string> keys;
  if (const auto* source = result.firstTable())
    for (const auto& [k, v] : *source) keys.push_back(k);
  text::sortAscending(keys);

  std::map<std::string, std::vector<std::string>> byScreen;
  for (const auto& key : keys) {
    const auto start = key.find_first_not_of('.');
    if (start == std::string::npos) continue;
    const auto dot = key.find('.', start);
    if (dot == std::string::npos || dot + 1 >= key.size()) continue;
    byScreen[key.substr(start, dot - start)].push_back(key.substr(dot + 1));
  }
  std::vector<std::string> screens;
  for (auto& [screen, rest] : byScreen) {
    text::sortAscending(rest);
    screens.push_back(screen);
  }
  text::sortAscending(screens);

  const TranslationTable empty;
  const TranslationTable* english = englishTable(result);
  if (!english) english = &empty;

  std::vector<std::string> lines = {
      "// Auto-generated by L10nKeyGenerator",
      "// DO NOT EDIT MANUALLY",
      "",
      "#pragma once",
      "",
      "#include <string>",
      "",
      "#include \"OBi18n/localisation-kit/Facade/L10n.h\"",
      "",
      "namespace ob::i18n {",
      "    namespace " + enumName + " {",
  };
  // Constant names already used per type name (screens that give one type name share a scope).
  std::map<std::string, std::set<std::string>> used;
  for (const auto& screen : screens) {
    const auto& remainders = byScreen.at(screen);
    const std::string type = typeName(screen);
    if (!isIdentifier(type)) {
      for (const auto& r : remainders) {
        const std::string warning = "skipped \"" + docText(screen + "." + r) + "\"" + ": screen name is not an identifier";
        output.warnings.push_back(warning);
        lines.push_back("        // ⚠️ " + warning);
      }
      continue;
    }
    lines.push_back("        namespace " + type + " {");
    for (const auto& r : remainders) {
      const std::string full = screen + "." + r;
      const std::string name = constantName(r);
      std::string why;
      if (!isIdentifier(name)) why = "constant name is not an identifier";
      else if (!used[type].insert(name).second) why = "constant name " + name + " is already used";
      if (!why.empty()) {
        const std::string warning = "skipped \"" + docText(full) + "\"" + ": " + why;
        output.warnings.push_back(warning);
        lines.push_back("            // ⚠️ " + warning);
        continue;
      }
      auto en = english->find(full);
      lines.push_back("            /// \"" + docText(en == english->end() ? std::string() : en->second) + "\"");
      lines.push_back("            inline constexpr const char* " + name + " = " + literal(full) + ";");
    }
    lines.push_back("        }");
  }
  for (const char* l : {"    }", "}", "", "// MARK: - Convenience", "", "namespace ob::i18n {",
                        "    /// Shortcut: t(Keys::SignIn::title)", "    inline std::string t(const std::string& key) {",
                        "        return L10n::shared().string(key);", "    }", "}"})
    lines.emplace_back(l);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) output.text += "\n";
    output.text += lines[i];
  }
  return output;
}

std::string L10nKeyGenerator::generate(const TranslationParseResult& result, const std::string& enumName) {
  return generateWithWarnings(result, enumName).text;
}

std::int64_t L10nKeyGenerator::generateAndSave(const TranslationParseResult& result, const std::filesystem::path& path) {
  const auto out = generateWithWarnings(result, "Keys");
  platform::writeFileAtomically(path, out.text, 0644);
  const std::int64_t count = result.keyCount();
  for (const auto& w : out.warnings) writeConsoleLine("⚠️ L10nKeyGenerator: " + w);
  writeConsoleLine("✅ L10nKeyGenerator: Generated " + std::to_string(count) + " keys to " + path.string());
  return count;
}

void L10nKeyGenerator::printGenerated(const TranslationParseResult& result) {
  writeConsoleLine("========== Generated L10n Keys ==========");
  writeConsoleLine(generate(result, "Keys"));
  writeConsoleLine("==========================================");
}

}  // namespace ob::i18n
