#pragma once
// Strict JSON reading for the kit's readers (RFC 8259 on nlohmann-json), with nesting refused
// beyond `kMaxDepth` while parsing, so a hostile file cannot exhaust the stack of a later
// recursive walk. Typed reading checks each member's JSON type before taking it (no
// implicit conversion) and reports a `DecodingError` naming the path.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"

namespace ob::i18n::json {

inline constexpr int kMaxDepth = 64;

/// The document, or nothing when the bytes are not JSON or nest deeper than `kMaxDepth`.
/// `error` receives the reason.
std::optional<nlohmann::json> read(std::string_view data, std::string* error = nullptr);

/// Throws `DecodingError` when the bytes are not JSON (or too deep).
nlohmann::json readOrThrow(std::string_view data);

/// `DecodingError` for a value of the wrong type at `path`.
DecodingError typeMismatch(const std::string& expected, const nlohmann::json& found, const std::string& path);
DecodingError keyNotFound(const std::string& key, const std::string& path);
std::string typeName(const nlohmann::json& v);

/// The member `key` of `object` (an object), which must be a text.
std::string requireText(const nlohmann::json& object, const std::string& key, const std::string& path);

/// A flat object of texts, member name to text; throws `DecodingError` otherwise.
std::map<std::string, std::string> textTable(const nlohmann::json& value, const std::string& path);

/// True when `value` is an object whose members are all texts.
bool isTextObject(const nlohmann::json& value);

}  // namespace ob::i18n::json
