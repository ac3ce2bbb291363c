#include "OBi18n/localisation-kit/Keys/L10nManifest.h"

#include <utility>

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Parsers/JSONReading.h"

namespace ob::i18n {

std::string rawValue(L10nSchemaVersion) { return "viruzadirivuvizi/v1"; }
std::optional<L10nSchemaVersion> schemaVersionFromRaw(const std::string& raw) {
  if (raw == rawValue(L10nSchemaVersion::v1)) return L10nSchemaVersion::v1;
  return std::nullopt;
}

namespace {

void requireObject(const nlohmann::json& j) {
  if (!j.is_object()) throw json::typeMismatch("an object", j, "");
}

std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw json::typeMismatch("a text", *it, key);
  return it->get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& j, const L10nManifest& m) {
  j = nlohmann::json::object();
  if (m.schema) j["$schema"] = *m.schema;
  j["version"] = m.version;
  j["default_language"] = m.defaultLanguage;
  j["languages"] = m.languages;
  if (m.updatedAt) j["updated_at"] = *m.updatedAt;
}

void from_json(const nlohmann::json& j, L10nManifest& m) {
  requireObject(j);
  L10nManifest out;
  out.schema = optionalText(j, "$schema");
  out.version = json::requireText(j, "version", "");
  out.defaultLanguage = json::requireText(j, "default_language", "");
  auto langs = j.find("languages");
  if (langs == j.end()) throw json::keyNotFound("languages", "");
  if (!langs->is_array()) throw json::typeMismatch("an array", *langs, "languages");
  for (const auto& l : *langs) {
    if (!l.is_string()) throw json::typeMismatch("a text", l, "languages");
    out.languages.push_back(l.get<std::string>());
  }
  out.updatedAt = optionalText(j, "updated_at");
  m = std::move(out);
}

void to_json(nlohmann::json& j, const L10nFileMeta& m) {
  j = nlohmann::json::object();
  j["language"] = m.language;
  if (m.version) j["version"] = *m.version;
  if (m.updatedAt) j["updated_at"] = *m.updatedAt;
}

void from_json(const nlohmann::json& j, L10nFileMeta& m) {
  requireObject(j);
  L10nFileMeta out;
  out.language = json::requireText(j, "language", "");
  out.version = optionalText(j, "version");
  out.updatedAt = optionalText(j, "updated_at");
  m = std::move(out);
}

namespace {
struct ElementInfo {
  L10nElementType type;
  const char* raw;
  const char* description;
};
constexpr ElementInfo kElements[] = {
    {L10nElementType::title, "title", "Main title text"},
    {L10nElementType::subtitle, "subtitle", "Secondary title text"},
    {L10nElementType::label, "label", "Form field label"},
    {L10nElementType::placeholder, "placeholder", "Input placeholder text"},
    {L10nElementType::hint, "hint", "Helper/hint text"},
    {L10nElementType::error, "error", "Error message"},
    {L10nElementType::success, "success", "Success message"},
    {L10nElementType::warning, "warning", "Warning message"},
    {L10nElementType::button, "button", "Button text"},
    {L10nElementType::link, "link", "Clickable link text"},
    {L10nElementType::loading, "loading", "Loading state text"},
    {L10nElementType::empty, "empty", "Empty state text"},
    {L10nElementType::message, "message", "General message"},
};
}  // namespace

std::string rawValue(L10nElementType t) { return kElements[static_cast<int>(t)].raw; }
std::string description(L10nElementType t) { return kElements[static_cast<int>(t)].description; }
std::optional<L10nElementType> elementTypeFromRaw(const std::string& raw) {
  for (const auto& e : kElements)
    if (raw == e.raw) return e.type;
  return std::nullopt;
}
const std::vector<L10nElementType>& allElementTypes() {
  static const std::vector<L10nElementType> all = [] {
    std::vector<L10nElementType> v;
    for (const auto& e : kElements) v.push_back(e.type);
    return v;
  }();
  return all;
}

}  // namespace ob::i18n
