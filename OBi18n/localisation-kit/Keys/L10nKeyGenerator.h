#pragma once
// Turns a parse result into a C++ header declaring one constant per translation key, grouped
// by screen (the part before the first dot), each documented with its English text, plus the
// `t(key)` lookup shortcut. Keys come from the result's first table; the English texts from
// its "en" table (else the first table).
//
// Texts and keys are outside input, so nothing reaches the source unescaped: documentation
// texts stay on one line (line breaks and backslashes are escaped), every literal is escaped,
// and a key whose type or constant name is not an identifier, or whose constant name collides
// with an earlier one of the same screen, is left out with a warning comment line in its
// place. The count reported by `generateAndSave` stays the key source's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

struct L10nKeyGenerator {
  struct Output {
    std::string text;
    /// One line per key left out for its name.
    std::vector<std::string> warnings;
  };

  static std::string generate(const TranslationParseResult& result, const std::string& enumName);
  static Output generateWithWarnings(const TranslationParseResult& result, const std::string& enumName);
  /// Writes the text (namespace "Keys") atomically to `path`, prints
  /// "✅ L10nKeyGenerator: Generated <n> keys to <path>" and returns n. Write errors propagate
  /// and nothing is printed.
  static std::int64_t generateAndSave(const TranslationParseResult& result, const std::filesystem::path& path);
  /// Prints the text between two banner lines.
  static void printGenerated(const TranslationParseResult& result);

  /// sign_in gives SignIn; DASHBOARD gives Dashboard.
  static std::string typeName(const std::string& screen);
  /// error.password_empty gives errorPasswordEmpty; SIGN_IN_BUTTON gives signInButton.
  static std::string constantName(const std::string& remainder);
};

}  // namespace ob::i18n
