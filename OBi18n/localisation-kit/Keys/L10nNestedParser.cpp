#include "OBi18n/localisation-kit/Keys/L10nNestedParser.h"

#include <vector>

#include "OBi18n/localisation-kit/Parsers/JSONReading.h"

namespace ob::i18n {

namespace {

const char* describe(L10nNestedParser::ParseError::Code c) {
  using C = L10nNestedParser::ParseError::Code;
  switch (c) {
    case C::invalidJSON: return "Invalid JSON format";
    case C::emptyFile: return "JSON file is empty";
    case C::missingMeta: return "Missing _meta section";
    case C::invalidMetaFormat: return "Invalid _meta format";
  }
  return "";
}

bool flattenInto(const nlohmann::json& object, const std::string& prefix, int depth, TranslationTable& out) {
  if (depth > json::kMaxDepth) return false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (L10nNestedParser::isReserved(it.key())) continue;
    const std::string full = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_string()) {
      out.insert_or_assign(full, it->get<std::string>());
    } else if (it->is_object()) {
      if (!flattenInto(*it, full, depth + 1, out)) return false;
    }
  }
  return true;
}

std::optional<std::string> textMember(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

L10nNestedParser::ParseError::ParseError(Code code) : LocalizedError(describe(code)), code_(code) {}

bool L10nNestedParser::flatten(const nlohmann::json& object, TranslationTable& out) {
  return flattenInto(object, "", 1, out);
}

L10nNestedParser::ParseResult L10nNestedParser::parse(std::string_view data, bool requireMeta) {
  auto doc = json::read(data);
  if (!doc || !doc->is_object()) throw ParseError(ParseError::Code::invalidJSON);
  return parseObject(*doc, requireMeta);
}

L10nNestedParser::ParseResult L10nNestedParser::parseObject(const nlohmann::json& object, bool requireMeta) {
  if (!object.is_object()) throw ParseError(ParseError::Code::invalidJSON);
  if (object.empty()) throw ParseError(ParseError::Code::emptyFile);
  ParseResult r;
  auto meta = object.find("_meta");
  if (meta != object.end() && meta->is_object()) {
    L10nFileMeta m;
    m.language = textMember(*meta, "language").value_or("");
    m.version = textMember(*meta, "version");
    m.updatedAt = textMember(*meta, "updated_at");
    r.meta = std::move(m);
  } else if (requireMeta) {
    throw ParseError(ParseError::Code::missingMeta);
  }
  if (!flatten(object, r.translations)) throw ParseError(ParseError::Code::invalidJSON);
  return r;
}

nlohmann::json L10nNestedParser::unflatten(const TranslationTable& flat) {
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [key, value] : flat) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= key.size()) {
      const auto dot = key.find('.', start);
      const auto piece = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (!piece.empty()) pieces.push_back(piece);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (pieces.empty()) continue;
    nlohmann::json* node = &root;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      nlohmann::json& child = (*node)[pieces[i]];
      if (!child.is_object()) child = nlohmann::json::object();
      node = &child;
    }
    (*node)[pieces.back()] = value;
  }
  return root;
}

}  // namespace ob::i18n
