#pragma once
// Decoy identifiers and folder sizes.
//
// A decoy identifier is a version-4 UUID text whose last bits carry the first 28 bits of
// HMAC-SHA256 over its first 12 bytes, keyed with the decoy marker key (a setting:
// `AppConfiguration::decoyMarkerKey()`), so decoys are recognised without a list. A file is a
// decoy when its own name, less ".enc" and cut at "_", starts with a decoy identifier.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ob {

struct FolderSizeDetails {
  std::uint64_t totalSize = 0;
  int realFileCount = 0;
  int decoyFileCount = 0;
  bool operator==(const FolderSizeDetails&) const = default;
};

struct HelperUtils {
  static std::string generateDecoyUUID();
  static std::string generateDecoyUUID(const std::string& markerKey);
  static bool isDecoyUUID(const std::string& text);
  static bool isDecoyUUID(const std::string& text, const std::string& markerKey);
  static std::optional<std::string> extractUUIDFromFilename(const std::string& fileName);
  static bool isDecoyFileName(const std::string& fileName);
  static std::uint64_t calculateFolderSize(const std::filesystem::path& path, bool skipDecoyFiles);
  static FolderSizeDetails calculateFolderSizeDetailed(const std::filesystem::path& path);
  /// Binary units: "1.5 GB", "2 GB", "1024 KB".
  static std::string formatBytes(std::int64_t bytes, bool roundedToWhole);
};

}  // namespace ob
