#include "OBi18n/localisation-kit/Remote/S3Manifest.h"

#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "OBi18n/localisation-kit/Errors/L10nError.h"

namespace ob::i18n {

namespace {

std::string requiredText(const nlohmann::json& entry, const char* member, const std::string& code) {
  auto it = entry.find(member);
  if (it == entry.end()) throw L10nRemoteError::invalidManifest("entry '" + code + "' has no \"" + member + "\"");
  if (!it->is_string()) throw L10nRemoteError::invalidManifest("\"" + std::string(member) + "\" of '" + code + "' is not text");
  return it->get<std::string>();
}

}  // namespace

bool isSafeLanguageCode(std::string_view code) {
  if (code.empty() || code.size() > 35) return false;
  for (unsigned char ch : code)
    if (!(std::isalnum(ch) || ch == '_' || ch == '-')) return false;
  return true;
}

std::optional<std::vector<std::string>> safeFileSegments(std::string_view file) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const auto slash = file.find('/', start);
    std::string_view segment = file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    for (char ch : segment)
      if (ch == '\\' || ch == '%' || ch == '?' || ch == '#' || ch == '\0') return std::nullopt;
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

S3ManifestDecoding decodeS3Manifest(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::exception& e) {
    throw L10nRemoteError::invalidManifest(e.what());
  }
  if (!doc.is_object()) throw L10nRemoteError::invalidManifest("the manifest is not a JSON object");
  S3ManifestDecoding out;
  for (const auto& [code, entry] : doc.items()) {
    if (!entry.is_object()) throw L10nRemoteError::invalidManifest("entry '" + code + "' is not an object");
    S3LanguageInfo info;
    info.file = requiredText(entry, "file", code);
    info.version = requiredText(entry, "version", code);
    info.etag = requiredText(entry, "etag", code);
    auto keys = entry.find("keys");
    if (keys == entry.end()) throw L10nRemoteError::invalidManifest("entry '" + code + "' has no \"keys\"");
    if (keys->is_number_integer()) {
      if (keys->is_number_unsigned() && keys->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw L10nRemoteError::invalidManifest("\"keys\" of '" + code + "' is out of range");
      info.keys = keys->get<std::int64_t>();
    } else {
      throw L10nRemoteError::invalidManifest("\"keys\" of '" + code + "' is not an integer");
    }
    auto updated = entry.find("updated_at");
    if (updated != entry.end() && !updated->is_null()) {
      if (!updated->is_string()) throw L10nRemoteError::invalidManifest("\"updated_at\" of '" + code + "' is not text");
      info.updatedAt = updated->get<std::string>();
    }
    if (!isSafeLanguageCode(code) || !safeFileSegments(info.file)) {
      out.dropped.push_back(code);
      continue;
    }
    out.manifest.emplace(code, std::move(info));
  }
  return out;
}

std::string encodeS3Manifest(const S3Manifest& manifest) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [code, info] : manifest) {
    nlohmann::json entry{{"file", info.file}, {"version", info.version}, {"etag", info.etag}, {"keys", info.keys}};
    if (info.updatedAt) entry["updated_at"] = *info.updatedAt;
    doc[code] = std::move(entry);
  }
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ob::i18n
