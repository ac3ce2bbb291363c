#pragma once
// The translation-set model: the schema identifier of the kit's files, the manifest of a
// set's languages, a nested file's "_meta" description and the kinds of interface elements.
// JSON decoding is strict on types: a required member missing or any member of the wrong
// type throws `DecodingError`; a missing or null optional member is absent; other members
// are ignored. Absent optionals are not written.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ob::i18n {

enum class L10nSchemaVersion { v1 };
std::string rawValue(L10nSchemaVersion v);
std::optional<L10nSchemaVersion> schemaVersionFromRaw(const std::string& raw);
inline constexpr L10nSchemaVersion kCurrentSchemaVersion = L10nSchemaVersion::v1;

struct L10nManifest {
  std::optional<std::string> schema;
  std::string version;
  std::string defaultLanguage;
  std::vector<std::string> languages;
  std::optional<std::string> updatedAt;
  bool operator==(const L10nManifest&) const = default;
};
void to_json(nlohmann::json& j, const L10nManifest& m);
void from_json(const nlohmann::json& j, L10nManifest& m);

struct L10nFileMeta {
  std::string language;
  std::optional<std::string> version;
  std::optional<std::string> updatedAt;
  bool operator==(const L10nFileMeta&) const = default;
};
void to_json(nlohmann::json& j, const L10nFileMeta& m);
void from_json(const nlohmann::json& j, L10nFileMeta& m);

enum class L10nElementType { title, subtitle, label, placeholder, hint, error, success, warning, button, link, loading, empty, message };
std::string rawValue(L10nElementType t);
std::string description(L10nElementType t);
std::optional<L10nElementType> elementTypeFromRaw(const std::string& raw);
/// The thirteen kinds, `title` first, `message` last.
const std::vector<L10nElementType>& allElementTypes();

}  // namespace ob::i18n
