#pragma once
// Finishes file rows that the download left at WAITING although every chunk is stored.
//
// A pull keeps a file row at WAITING until its chunks are fetched; work that stops between
// the last chunk and that step strands the row. `recover` finds such rows (not synced, not
// deleted, older than a minute) whose chunk hashes rebuild the row's Merkle root, or empty
// files, and flips them to PULLED/active. Stateless; runs on the caller's thread; never
// throws: each failure is logged and the other rows are still handled. Every value reaches
// SQL as a bound parameter.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::sync {

struct StrandedLocalRowRecovery {
  static constexpr auto kMinimumAge = std::chrono::seconds(60);
  static constexpr std::size_t kMaxHashes = 2048;

  /// The ids of the rows flipped, in the order of the candidate query.
  static std::vector<std::string> recover(SQLCipherRepositoryProtocol& repository,
                                          std::chrono::system_clock::time_point now);

  /// Whether the row's stored chunks make the whole file (exposed for tests).
  static bool isComplete(const FileManifest& row, std::vector<ChunkMetadata> chunks);
};

}  // namespace ob::sync
