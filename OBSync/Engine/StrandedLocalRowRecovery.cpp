#include "OBSync/Engine/StrandedLocalRowRecovery.h"

#include <algorithm>

#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

using detail::syncLog;

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool StrandedLocalRowRecovery::isComplete(const FileManifest& row, std::vector<ChunkMetadata> chunks) {
  if (!row.merkleRoot || row.merkleRoot->empty()) return row.originalSize && *row.originalSize == 0;
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ChunkMetadata& a, const ChunkMetadata& b) { return a.index < b.index; });
  std::vector<std::string> hashes;
  for (const auto& chunk : chunks) {
    if (chunk.index != static_cast<std::int64_t>(hashes.size()) || !chunk.chunkHash || chunk.chunkHash->empty()) break;
    hashes.push_back(*chunk.chunkHash);
  }
  if (hashes.empty() || hashes.size() > kMaxHashes) return false;
  // More chunk rows than the file needs are tolerated: any prefix whose root matches will do.
  for (std::size_t k = hashes.size(); k >= 1; --k) {
    try {
      const std::vector<std::string> prefix(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(k));
      if (equalsIgnoringCase(MerkleTree::computeRootFromHexStrings(prefix), *row.merkleRoot)) return true;
    } catch (const std::exception&) {
      // A hash that is not hexadecimal: this prefix cannot match.
    }
  }
  return false;
}

std::vector<std::string> StrandedLocalRowRecovery::recover(SQLCipherRepositoryProtocol& repository,
                                                           std::chrono::system_clock::time_point now) {
  const std::string cutoff = iso8601Seconds(now - kMinimumAge);
  const std::string nowText = iso8601Seconds(now);
  std::vector<FileManifest> candidates;
  try {
    // A local deletion is never a candidate, so a sweep cannot revive it.
    candidates = repository.getAllWithWhere<FileManifest>(
        "is_sync = 0 AND pull_status = ? AND type = ? AND COALESCE(status, '') <> ? AND "
        "COALESCE(last_updated_time, '') < ?",
        Bindings{"WAITING", "file", "deleted", cutoff});
  } catch (const std::exception& e) {
    syncLog("⚠️ [StrandedLocalRowRecovery] Query failed: " + localizedDescriptionOf(e), __func__);
    return {};
  }

  std::vector<std::string> flipped;
  for (const auto& row : candidates) {
    const std::string& id = row.id;
    try {
      const auto chunks = repository.getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{id});
      if (!isComplete(row, chunks)) {
        syncLog("⏳ [StrandedLocalRowRecovery] " + id + " stranded at WAITING but chunks incomplete (" +
                    std::to_string(chunks.size()) + " rows) — left alone",
                __func__);
        continue;
      }
      repository.executeSQL(
          "UPDATE " + FileManifest::tableName() +
              " SET pull_status = ?, status = ?, last_updated_time = ? WHERE id = ? AND is_sync = 0 AND "
              "pull_status = ? AND COALESCE(status, '') <> ?",
          Bindings{"PULLED", "active", nowText, id, "WAITING", "deleted"});
      flipped.push_back(id);
      syncLog("🩹 [StrandedLocalRowRecovery] " + id + " had all " + std::to_string(chunks.size()) +
                  " chunk(s) but was stranded at WAITING — flipped to PULLED/active",
              __func__);
    } catch (const std::exception& e) {
      syncLog("⚠️ [StrandedLocalRowRecovery] " + id + " recovery failed: " + localizedDescriptionOf(e), __func__);
    }
  }
  return flipped;
}

}  // namespace ob::sync
