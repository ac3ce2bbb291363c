#pragma once
// One user-interface language, equal by its normalised code ("en", "vi", "zh-hans"), with its
// names and writing direction from ICU and the bundle's language folder (".lproj") that
// holds its string tables. A plain value: any thread may hold and pass it.
//
// Codes come from stored defaults and the environment and name folders, so only codes of 1
// to 35 letters, digits, "-" and "_" build a language.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>

namespace ob::i18n {

/// Lower-case; "zh", "zh-cn", "zh-sg" become "zh-hans"; the script-bearing codes "zh-hans",
/// "zh-hant", "sr-latn", "sr-cyrl", "uz-latn", "uz-cyrl" stay whole; any other code keeps its
/// first piece before "-" or "_" ("pt_BR" gives "pt"); a code starting with a separator is
/// only lower-cased.
std::string normalizeLanguageCode(const std::string& code);
/// The folder name of a normalised code: "zh-Hans" and "zh-Hant" for the two Chinese scripts,
/// any other code unchanged.
std::string lprojFolderCode(const std::string& code);

class OBLanguage {
 public:
  /// An empty value (no code); real languages come from `create` and `decode`.
  OBLanguage() = default;
  /// Nothing for an empty code or one that cannot name a folder. `resourceDirectory` is where
  /// the language folders are looked for (default: the bundle's resources).
  static std::optional<OBLanguage> create(const std::string& code);
  static std::optional<OBLanguage> create(const std::string& code, const std::filesystem::path& resourceDirectory);

  std::string id;  // a random UUID of each built or decoded value; list identity only
  std::string languageCode;
  std::string displayName;        // in the current locale; the code when ICU knows no name
  std::string nativeDisplayName;  // in the language itself; the code when ICU knows no name
  icu::Locale locale;
  bool isRTL = false;
  std::optional<std::filesystem::path> bundlePath;

  /// The text of `key` in table `tableName` ("Localizable") of this language's folder, or of
  /// the bundle's own lookup without one; `defaultValue`, else the key, when it is missing.
  /// The empty key gives `defaultValue` or the empty text.
  std::string localizedString(const std::string& key, const std::optional<std::string>& tableName = std::nullopt,
                              const std::optional<std::string>& defaultValue = std::nullopt) const;

  /// Keys in order "id", "languageCode", "displayName", "nativeDisplayName", "locale" (the
  /// locale's identifier), "isRTL", "bundlePath" (only when present).
  nlohmann::ordered_json encode() const;
  /// Reads the last six keys (a missing or wrong-typed one throws nlohmann's error); "id" and
  /// other keys are ignored and the value gets a new id.
  static OBLanguage decode(const nlohmann::json& j);

  bool operator==(const OBLanguage& other) const { return languageCode == other.languageCode; }
};

}  // namespace ob::i18n

template <>
struct std::hash<ob::i18n::OBLanguage> {
  std::size_t operator()(const ob::i18n::OBLanguage& l) const noexcept { return std::hash<std::string>{}(l.languageCode); }
};
