// Reading what the server sent (dates, identifiers, error bodies) and choosing and signing the
// rows a push sends.
// The date library's seconds parser trips GCC's maybe-uninitialized check on a value it always
// sets before use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <charconv>
#include <date/date.h>

#include <regex>
#include <sstream>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"
#include "OBVault/Format/SlotData.h"

namespace ob::sync {

using detail::syncLog;

namespace {

// RFC 3339 date-time: a zone is required, fractional seconds are optional.
const std::regex& internetDateTime() {
  static const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2}))");
  return shape;
}

// Logged bodies stay short: a large answer is cut, never logged whole.
constexpr std::size_t kLoggedBodyLimit = 4096;

std::string capped(std::string text) {
  if (text.size() <= kLoggedBodyLimit) return text;
  const std::size_t more = text.size() - kLoggedBodyLimit;
  text.resize(kLoggedBodyLimit);
  // Do not end inside a UTF-8 sequence.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
  return text + "… (" + std::to_string(more) + " more bytes)";
}

// Presigned transfer targets carry their credentials in these entries.
void redactTransferTargets(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "url" || it.key() == "headers" || it.key() == "fields") {
        const std::string text = it.value().dump();
        it.value() = LogRedaction::redacted(std::optional<std::string_view>(text), it.key());
      } else {
        redactTransferTargets(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) redactTransferTargets(element);
  }
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> SyncEngine::parseServerDate(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  if (!std::regex_match(*text, internetDateTime())) return std::nullopt;
  // The clock counts nanoseconds, which reach only from 1677 to 2262: years outside that
  // would overflow while parsing, so they count as unparsable.
  int year = 0;
  const auto yearEnd = text->data() + std::min<std::size_t>(4, text->size());
  if (std::from_chars(text->data(), yearEnd, year).ptr != yearEnd || year < 1678 || year > 2261) return std::nullopt;
  std::string normalized = *text;
  if (normalized.back() == 'Z') normalized.replace(normalized.size() - 1, 1, "+00:00");
  std::istringstream in(normalized);
  date::sys_time<std::chrono::nanoseconds> parsed;
  in >> date::parse("%Y-%m-%dT%H:%M:%S%Ez", parsed);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed);
}

bool SyncEngine::isSafeIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool SyncEngine::batchContainsManifest(const std::vector<ManifestRecordDTO>& batch, const ManifestRecordDTO& change) {
  for (const auto& c : batch) {
    if (c.manifestId == change.manifestId) return true;
  }
  return false;
}

std::optional<std::string> SyncEngine::encodeUserSigning(const std::optional<UserSigningObject>& signing) {
  if (!signing) return std::nullopt;
  try {
    return nlohmann::json(*signing).dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> SyncEngine::parseErrorCode(const std::optional<Bytes>& body) {
  if (!body) return std::nullopt;
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body->begin(), body->end());
  } catch (const std::exception& e) {
    syncLog("⚠️ [SyncEngine] Failed to parse error response: " + localizedDescriptionOf(e), __func__);
    return std::nullopt;
  }
  return errorCode(parsed);
}

void SyncEngine::logResponseData(ByteView body, const std::string& context) {
  const std::string prefix = "📄 [SyncEngine] " + context;
  syncLog(prefix + " Response Data (" + std::to_string(body.size()) + " bytes):", __func__);
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    redactTransferTargets(parsed);
    std::string pretty;
    try {
      pretty = parsed.dump(2);
    } catch (const std::exception&) {
      // Not valid UTF-8 once written again: nothing more is logged.
      return;
    }
    syncLog(prefix + " JSON Response:\n" + capped(std::move(pretty)), __func__);
    return;
  }
  if (vault::isValidUtf8(text)) {
    syncLog(prefix + " Raw Response: " + capped(std::string(text)), __func__);
  } else {
    syncLog(prefix + " Binary Response: " + std::to_string(body.size()) + " bytes", __func__);
  }
}

std::optional<UserSigningObject> SyncEngine::signManifestForPush(ManifestSigningIntent intent, const FileManifest& item,
                                                                 const std::string& userId) {
  const auto now = std::chrono::system_clock::now();
  try {
    if (intent == ManifestSigningIntent::deletion) {
      return network::SigningObjectFactory::createDeleteSigningObject(userId, item.id, now);
    }
    const std::string checksum = item.type == FileType::file ? item.merkleRoot.value_or("") : std::string();
    return network::SigningObjectFactory::createManifestSigningObject(userId, item.id, checksum, now);
  } catch (const std::exception& e) {
    syncLog("⛔️ [SyncEngine] Signing failed for " + item.id + " (" + std::string(rawValue(intent)) +
                ") — skipping push: " + localizedDescriptionOf(e),
            __func__);
    return std::nullopt;
  }
}

std::vector<ChunkMetadata> SyncEngine::uploadedChunks(const std::vector<ChunkMetadata>& chunks) {
  std::vector<ChunkMetadata> out;
  for (const auto& c : chunks) {
    if (c.uploadStatus == ChunkUploadStatus::uploaded) out.push_back(c);
  }
  return out;
}

std::vector<ChunkMetadata> SyncEngine::chunksNeedingUpload(const std::vector<ChunkMetadata>& chunks) {
  std::vector<ChunkMetadata> out;
  for (const auto& c : chunks) {
    if (c.uploadStatus != ChunkUploadStatus::uploaded) out.push_back(c);
  }
  return out;
}

}  // namespace ob::sync
