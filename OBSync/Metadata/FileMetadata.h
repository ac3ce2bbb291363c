#pragma once
// The plaintext behind a manifest's encrypted metadata: name, times, kind, owner, size and
// parent folder of one item.
//
// Writing gives one JSON object whose times are seconds since 2001-01-01T00:00:00Z. Reading
// is done two ways: the strict form (fromJson) throws on a missing or ill-typed required key;
// the lenient form (decodeMetadata) never fails: one ill-typed key, bytes that are not JSON
// or a top level that is not an object make every key count as absent, and each absent key
// takes its default. snake_case keys are accepted by the lenient form.
//
// A time a Timestamp cannot hold (years outside 1678-2262) or a size outside int64 counts as
// ill-typed, never as an overflowing conversion.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Records/RecordDates.h"

namespace ob {

class SQLCipherRepositoryProtocol;

struct FileMetadata {
  std::string fileName{};
  Timestamp lastUpdatedTime{};
  Timestamp createdTime{};
  std::string type{};  // "file" or "directory"
  std::string fileOwnerUserId{};
  std::int64_t originalSize = 0;
  std::optional<std::string> parentId{};

  bool operator==(const FileMetadata&) const = default;

  /// The seven JSON keys, in record order.
  static const std::array<std::string_view, 7>& codingKeys();

  /// The JSON form; "parentId" is left out when absent.
  nlohmann::json toJson() const;
  /// Strict reading: throws std::invalid_argument for a missing or ill-typed required key.
  static FileMetadata fromJson(const nlohmann::json& json);

  /// Lenient reading of decrypted bytes; never fails. Absent times become `now`.
  static FileMetadata decodeMetadata(ByteView bytes, Timestamp now);
  static FileMetadata decodeMetadata(ByteView bytes);

  /// A copy with the given fields changed; `lastUpdatedTime` becomes `now` unless given, an
  /// empty `type` keeps the kind, `createdTime` always stays.
  FileMetadata updated(Timestamp now, std::optional<std::string> fileName = std::nullopt,
                       std::optional<Timestamp> lastUpdatedTime = std::nullopt, std::string_view type = {},
                       std::optional<std::string> fileOwnerUserId = std::nullopt,
                       std::optional<std::int64_t> originalSize = std::nullopt,
                       std::optional<std::string> parentId = std::nullopt) const;

  struct PathFields {
    std::string path;
    std::string parentPath;
    bool operator==(const PathFields&) const = default;
  };
  /// The stored path of `fileId` from its parent's row, one level up; the root-style answer
  /// (file id, empty parent path) for a top-level parent, a missing parent row or a failed read.
  static PathFields resolvePathFields(const std::string& fileId, const std::string& parentId,
                                      SQLCipherRepositoryProtocol& dataRepository);
};

/// Hash over the seven fields, in record order, the parent id with a presence marker.
struct FileMetadataHash {
  std::size_t operator()(const FileMetadata& m) const noexcept;
};

/// snake_case to camelCase as the lenient reader matches keys ("original_size" → "originalSize").
std::string convertFromSnakeCase(std::string_view key);

}  // namespace ob
