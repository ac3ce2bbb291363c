#include "OBSync/Metadata/FileMetadata.h"

#include <cctype>
#include <limits>
#include <stdexcept>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob {

namespace {

using JsonValue = nlohmann::json;

struct IllTyped {};

// The reading form: each key optional, JSON null counting as absent.
struct Raw {
  std::optional<std::string> fileName, type, fileOwnerUserId, parentId;
  std::optional<Timestamp> lastUpdatedTime, createdTime;
  std::optional<std::int64_t> originalSize;
};

std::optional<std::string> readText(const JsonValue& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw IllTyped{};
  return v.get<std::string>();
}

std::optional<Timestamp> readTime(const JsonValue& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) throw IllTyped{};
  auto t = checkedFromSecondsSinceReferenceDate(v.get<double>());
  if (!t) throw IllTyped{};
  return t;
}

std::optional<std::int64_t> readSize(const JsonValue& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw IllTyped{};
    return static_cast<std::int64_t>(u);
  }
  throw IllTyped{};
}

// Reads the seven keys from `object` after mapping each key through `mapKey`. The first
// occurrence of a key wins; every occurrence must be well typed.
template <class MapKey>
Raw readRaw(const nlohmann::ordered_json& object, MapKey mapKey) {
  Raw raw;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = mapKey(it.key());
    const JsonValue value = it.value();
    auto take = [](auto& slot, auto parsed) {
      if (!slot) slot = std::move(parsed);
    };
    if (key == "fileName") take(raw.fileName, readText(value));
    else if (key == "lastUpdatedTime") take(raw.lastUpdatedTime, readTime(value));
    else if (key == "createdTime") take(raw.createdTime, readTime(value));
    else if (key == "type") take(raw.type, readText(value));
    else if (key == "fileOwnerUserId") take(raw.fileOwnerUserId, readText(value));
    else if (key == "originalSize") take(raw.originalSize, readSize(value));
    else if (key == "parentId") take(raw.parentId, readText(value));
  }
  return raw;
}

std::string normalisedType(const std::optional<std::string>& raw) {
  if (!raw) return "file";
  std::string upper = *raw;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return (upper == "FOLDER" || upper == "DIRECTORY") ? "directory" : "file";
}

bool isTopLevelParent(const std::string& parentId) {
  std::string upper = parentId;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.empty() || upper == "ROOT";
}

}  // namespace

std::string convertFromSnakeCase(std::string_view key) {
  const auto first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view inner = key.substr(first, last - first + 1);
  if (inner.find('_') == std::string_view::npos) return std::string(key);

  std::string out(key.substr(0, first));
  bool firstWord = true;
  std::size_t pos = 0;
  while (pos <= inner.size()) {
    const auto end = std::min(inner.find('_', pos), inner.size());
    const std::string_view word = inner.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const auto c = static_cast<unsigned char>(word[i]);
      out += static_cast<char>((i == 0 && !firstWord) ? std::toupper(c) : std::tolower(c));
    }
    firstWord = false;
  }
  out += key.substr(last + 1);
  return out;
}

const std::array<std::string_view, 7>& FileMetadata::codingKeys() {
  static const std::array<std::string_view, 7> keys{"fileName", "lastUpdatedTime", "createdTime", "type",
                                                    "fileOwnerUserId", "originalSize", "parentId"};
  return keys;
}

nlohmann::json FileMetadata::toJson() const {
  nlohmann::json j = nlohmann::json::object();
  j["fileName"] = fileName;
  j["lastUpdatedTime"] = secondsSinceReferenceDate(lastUpdatedTime);
  j["createdTime"] = secondsSinceReferenceDate(createdTime);
  j["type"] = type;
  j["fileOwnerUserId"] = fileOwnerUserId;
  j["originalSize"] = originalSize;
  if (parentId) j["parentId"] = *parentId;
  return j;
}

FileMetadata FileMetadata::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("FileMetadata: expected a JSON object");
  Raw raw;
  try {
    raw = readRaw(nlohmann::ordered_json(json), [](const std::string& k) { return k; });
  } catch (const IllTyped&) {
    throw std::invalid_argument("FileMetadata: a key holds a value of the wrong type");
  }
  auto require = [](const auto& v, const char* key) {
    if (!v) throw std::invalid_argument(std::string("FileMetadata: missing key \"") + key + "\"");
    return *v;
  };
  return FileMetadata{require(raw.fileName, "fileName"),   require(raw.lastUpdatedTime, "lastUpdatedTime"),
                      require(raw.createdTime, "createdTime"), require(raw.type, "type"),
                      require(raw.fileOwnerUserId, "fileOwnerUserId"), require(raw.originalSize, "originalSize"),
                      raw.parentId};
}

FileMetadata FileMetadata::decodeMetadata(ByteView bytes, Timestamp now) {
  Raw raw;
  try {
    const auto parsed = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    if (parsed.is_object()) raw = readRaw(parsed, [](const std::string& k) { return convertFromSnakeCase(k); });
  } catch (const IllTyped&) {
    raw = Raw{};
  } catch (const nlohmann::json::exception&) {
    raw = Raw{};
  }
  return FileMetadata{raw.fileName.value_or(""),
                      raw.lastUpdatedTime.value_or(now),
                      raw.createdTime.value_or(now),
                      normalisedType(raw.type),
                      raw.fileOwnerUserId.value_or(""),
                      raw.originalSize.value_or(0),
                      raw.parentId};
}

FileMetadata FileMetadata::decodeMetadata(ByteView bytes) {
  return decodeMetadata(bytes, std::chrono::system_clock::now());
}

FileMetadata FileMetadata::updated(Timestamp now, std::optional<std::string> newFileName,
                                   std::optional<Timestamp> newLastUpdatedTime, std::string_view newType,
                                   std::optional<std::string> newFileOwnerUserId,
                                   std::optional<std::int64_t> newOriginalSize,
                                   std::optional<std::string> newParentId) const {
  FileMetadata copy = *this;
  if (newFileName) copy.fileName = std::move(*newFileName);
  copy.lastUpdatedTime = newLastUpdatedTime.value_or(now);
  if (!newType.empty()) copy.type = std::string(newType);
  if (newFileOwnerUserId) copy.fileOwnerUserId = std::move(*newFileOwnerUserId);
  if (newOriginalSize) copy.originalSize = *newOriginalSize;
  if (newParentId) copy.parentId = std::move(newParentId);
  return copy;
}

FileMetadata::PathFields FileMetadata::resolvePathFields(const std::string& fileId, const std::string& parentId,
                                                         SQLCipherRepositoryProtocol& dataRepository) {
  if (isTopLevelParent(parentId)) return {fileId, ""};
  try {
    const auto parent = dataRepository.get<FileManifest>(parentId);
    if (!parent) {
      OB_LOG_INFO(AppLogCategory::sync, "⚠️ FileMetadata.resolvePathFields: parent " + parentId +
                                            " not in DB — root-style fallback for " + fileId);
      return {fileId, ""};
    }
    if (!parent->path || parent->path->empty()) return {fileId, ""};
    return {*parent->path + "/" + fileId, *parent->path};
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::sync, "⚠️ FileMetadata.resolvePathFields: parent lookup failed for " + parentId +
                                          ": " + localizedDescriptionOf(e));
    return {fileId, ""};
  }
}

std::size_t FileMetadataHash::operator()(const FileMetadata& m) const noexcept {
  std::size_t h = 0;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(m.fileName));
  mix(std::hash<Timestamp::rep>{}(m.lastUpdatedTime.time_since_epoch().count()));
  mix(std::hash<Timestamp::rep>{}(m.createdTime.time_since_epoch().count()));
  mix(std::hash<std::string>{}(m.type));
  mix(std::hash<std::string>{}(m.fileOwnerUserId));
  mix(std::hash<std::int64_t>{}(m.originalSize));
  mix(m.parentId ? 1 : 0);
  if (m.parentId) mix(std::hash<std::string>{}(*m.parentId));
  return h;
}

}  // namespace ob
