#include "OBCore/Utilities/HelperUtils.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Utilities/Hex.h"

namespace ob {

namespace fs = std::filesystem;

namespace {
void tag(const std::uint8_t* first12, const std::string& key, std::uint8_t out[4]) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), first12, 12, mac, &len);
  std::copy(mac, mac + 4, out);
}

std::string uuidText(const std::uint8_t b[16]) {
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string formatUnit(double value, bool roundedToWhole, const char* unit) {
  if (roundedToWhole) return fmt::format("{:.0f} {}", std::round(value), unit);
  if (value != std::floor(value)) return fmt::format("{:.1f} {}", value, unit);
  return fmt::format("{:.0f} {}", value, unit);
}
}  // namespace

std::string HelperUtils::generateDecoyUUID() { return generateDecoyUUID(AppConfiguration::decoyMarkerKey()); }

std::string HelperUtils::generateDecoyUUID(const std::string& markerKey) {
  std::uint8_t b[16];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no entropy: nothing safe to return
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  std::uint8_t t[4];
  tag(b, markerKey, t);
  b[12] = t[0];
  b[13] = t[1];
  b[14] = static_cast<std::uint8_t>((b[14] & 0xF0) | (t[2] & 0x0F));
  b[15] = t[3];
  return uuidText(b);
}

bool HelperUtils::isDecoyUUID(const std::string& text) { return isDecoyUUID(text, AppConfiguration::decoyMarkerKey()); }

bool HelperUtils::isDecoyUUID(const std::string& text, const std::string& markerKey) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32 || hex.find(' ') != std::string::npos) return false;
  auto bytes = bytesFromHexString(hex);
  if (!bytes || bytes->size() != 16) return false;
  std::uint8_t t[4];
  tag(bytes->data(), markerKey, t);
  const auto& b = *bytes;
  return b[12] == t[0] && b[13] == t[1] && (b[14] & 0x0F) == (t[2] & 0x0F) && b[15] == t[3];
}

std::optional<std::string> HelperUtils::extractUUIDFromFilename(const std::string& fileName) {
  std::string name = fileName;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".enc") == 0) name.resize(name.size() - 4);
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find('_', start);
    const auto piece = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) return piece;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

bool HelperUtils::isDecoyFileName(const std::string& fileName) {
  auto id = extractUUIDFromFilename(fileName);
  return id && isDecoyUUID(*id);
}

std::uint64_t HelperUtils::calculateFolderSize(const fs::path& path, bool skipDecoyFiles) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return 0;
  const std::string key = skipDecoyFiles ? AppConfiguration::decoyMarkerKey() : std::string();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st;
    if (!it->is_regular_file(st)) continue;
    // The file's own name decides, wherever the file lies below the folder.
    if (skipDecoyFiles) {
      auto id = extractUUIDFromFilename(it->path().filename().string());
      if (id && isDecoyUUID(*id, key)) continue;
    }
    const auto size = it->file_size(st);
    if (!st) total += size;
  }
  return total;
}

FolderSizeDetails HelperUtils::calculateFolderSizeDetailed(const fs::path& path) {
  FolderSizeDetails d;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return d;
  const std::string key = AppConfiguration::decoyMarkerKey();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st;
    if (!it->is_regular_file(st)) continue;
    auto id = extractUUIDFromFilename(it->path().filename().string());
    if (id && isDecoyUUID(*id, key)) {
      ++d.decoyFileCount;
      continue;
    }
    const auto size = it->file_size(st);
    if (st) continue;
    d.totalSize += size;
    ++d.realFileCount;
  }
  return d;
}

std::string HelperUtils::formatBytes(std::int64_t bytes, bool roundedToWhole) {
  const double value = static_cast<double>(bytes);
  constexpr double KB = 1024.0, MB = KB * 1024.0, GB = MB * 1024.0;
  if (value >= GB) return formatUnit(value / GB, roundedToWhole, "GB");
  if (value >= MB) return formatUnit(value / MB, roundedToWhole, "MB");
  return fmt::format("{:.0f} KB", value / KB);
}

}  // namespace ob
