#pragma once
// The commit that swaps a verified set of staged chunks in for a file's current chunks.
//
// A kill or failure at any point leaves one whole version: before anything moves, an intent
// file in the staging directory names the new chunks and their hashes; files about to be
// replaced or dropped move aside into the staging directory; the staged files move into the
// vault data directory; the directories are fsynced; the chunk rows are replaced (together
// with the caller's own row write) in one transaction; only then do the aside files and the
// staging directory go. An intent found later is finished when the rows already hold the new
// hashes and rolled back otherwise (aside files restored, new files returned to staging).
// A failed commit rolls back at once and keeps the staging directory for the next attempt.
//
// Blocks on the file system and the database; any thread. One commit or recovery per prefix
// at a time is the caller's rule.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OBSync/Staging/ChunkStagingArea.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::sync {

class ChunkStagingCommitterError : public std::runtime_error {
 public:
  enum class Code { unsafePrefixName };
  explicit ChunkStagingCommitterError(Code code) : std::runtime_error("unsafePrefixName"), code_(code) {}
  Code code() const { return code_; }
  bool operator==(const ChunkStagingCommitterError& o) const { return code_ == o.code_; }

 private:
  Code code_;
};

struct ChunkStagingCommitter {
  ChunkStagingCommitter() = delete;

  /// Extra statements run inside the commit's transaction (on the repository it is given).
  using RowWrite = std::function<void(SQLCipherRepositoryProtocol&)>;

  /// Moves `staged` (files inside `staging`'s directory) into `vaultDataDirectory` and
  /// replaces the chunk rows whose manifest id is `prefixName` by one row per staged chunk
  /// (downloaded, upload pending). Old chunk files that the new version does not name are
  /// removed when their names are safe. Throws `unsafePrefixName` before touching anything,
  /// std::invalid_argument for a staged file outside the staging directory or two chunks of one
  /// index, and file and database errors unchanged (after rolling back).
  static void commit(const std::vector<StagedChunk>& staged, const std::string& prefixName,
                     const std::filesystem::path& vaultDataDirectory, SQLCipherRepositoryProtocol& repository,
                     const ChunkStagingArea& staging, const RowWrite& alsoWrite = {});

  enum class Recovery { none, finished, rolledBack };
  /// Settles a commit interrupted in `staging`'s directory, if its intent file is there.
  /// Throws file and database errors; an unreadable intent is removed with what it guarded
  /// left in place (rows decide nothing without it).
  static Recovery recoverInterruptedCommit(const ChunkStagingArea& staging,
                                           const std::filesystem::path& vaultDataDirectory,
                                           SQLCipherRepositoryProtocol& repository);
  /// The same for every staging directory of the vault; answers how many were settled.
  /// A failure of one is logged and the others still run.
  static std::size_t recoverInterruptedCommits(const std::filesystem::path& vaultDataDirectory,
                                               SQLCipherRepositoryProtocol& repository);

  static constexpr const char* intentFileName = ".commit-intent";
  static constexpr const char* asideFolderName = ".aside";

  /// Where a commit has got to; the test hook is called after each step (index: the chunk
  /// or file, else 0). Tests only.
  enum class Step { intentWritten, movedAside, movedIn, rowsWritten, asideRemoved };
  static void setStepHookForTesting(std::function<void(Step, std::size_t)> hook);
};

}  // namespace ob::sync
