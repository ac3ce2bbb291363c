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

namespace ob {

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
};

/// The text of `key`; the empty key gives the empty text without any lookup.
std::string localized(const std::string& key);
/// As `OBTranslationProvider::translate`; the table name and default value change nothing.
std::string localized(const std::string& key, const std::optional<std::string>& tableName,
                      const std::optional<std::string>& defaultValue);

}  // namespace ob
