#pragma once
// Looking up user-visible texts by key.
//
// While no translator is installed (always in the extension), texts come from the bundle's
// string tables: "<resources>/<language>.lproj/Localizable.json", a JSON object from key to
// text. The language is the standard user default "ob.core.currentLanguage" ("en" when
// absent), read on every lookup; a key missing in that language falls back to English, then
// to the key itself. A language without a table falls back to the system's preferred
// language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Language codes that are not plain codes
// (letters, digits, "-", "_") are never used as folder names. Thread-safe; the translator
// may be replaced at any time and readers see the old or the new one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Environment/Environment.h"

namespace ob {

/// The standard user default holding the chosen language code (the language manager writes
/// it; the bundle lookup and date formatting read it).
inline constexpr const char* kCurrentLanguageDefaultsKey = "ob.core.currentLanguage";

/// A code that may name a language folder or file: 1 to 35 of letters, digits, "-" and "_".
bool isPlainLanguageCode(const std::string& code);

/// The system's preferred languages from the locale variables, best first: every entry of
/// LANGUAGE (":"-separated), then the first set one of LC_ALL, LC_MESSAGES, LANG. Codeset and
/// modifier are dropped and "_" becomes "-" ("pt_BR.UTF-8" gives "pt-BR"); "C", "POSIX" and
/// repeats are skipped. Empty when nothing is set.
std::vector<std::string> systemPreferredLanguages(
    const platform::Environment& env = platform::ProcessEnvironment::shared());

class OBTranslationProvider {
 public:
  using Translator = std::function<std::string(const std::string& key)>;
  static void set(Translator translator);
  static std::string translate(const std::string& key);
  /// Removes the translator (tests).
  static void reset();
  /// The bundle lookup alone.
  static std::string bundleLookup(const std::string& key);
  /// Where string tables are read from (default: the main bundle's resources).
  static void setResourceDirectory(std::optional<std::filesystem::path> directory);
  static std::filesystem::path resourceDirectory();
  /// The text of `key` in the table "<table>.json" of one language folder (".lproj"); nothing
  /// when the folder, the table or the key is missing, or the table name is not plain.
  static std::optional<std::string> lookupInFolder(const std::filesystem::path& folder, const std::string& key,
                                                   const std::string& table = "Localizable");
};

/// The text of `key`; the empty key gives the empty text without any lookup.
std::string localized(const std::string& key);
/// As `OBTranslationProvider::translate`; the table name and default value change nothing.
std::string localized(const std::string& key, const std::optional<std::string>& tableName,
                      const std::optional<std::string>& defaultValue);

}  // namespace ob
