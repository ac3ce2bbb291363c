#pragma once
// The staging directory of one manifest's download, and the naming rules of chunk files.
//
// Downloaded chunks wait in vault data directory / "staging" / sanitised manifest id until the
// whole version has been verified; only the commit (ChunkStagingCommitter.h) moves them next to
// the vault's other chunk files. The directory also records which expected content it was
// filled for, so chunks of one version are never verified together with those of another.
// Files whose names start with "." inside it belong to the staging machinery (content record,
// commit intent, files moved aside): chunk names never start with one.
// Plain values; the file operations block and may run on any thread. Nothing here locks: one
// download or commit per staging directory at a time is the caller's rule.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"

namespace ob::sync {

/// One downloaded chunk waiting in staging.
struct StagedChunk {
  std::int64_t index = 0;
  std::filesystem::path url;  // the staged file
  std::int64_t size = 0;
  Bytes hash;  // the chunk's Merkle leaf hash

  StagedChunk() = default;
  StagedChunk(std::int64_t index, std::filesystem::path url, std::int64_t size, Bytes hash)
      : index(index), url(std::move(url)), size(size), hash(std::move(hash)) {}
  bool operator==(const StagedChunk&) const = default;
};

class ChunkStagingArea {
 public:
  static constexpr const char* folderName = "staging";

  /// Touches no file. `manifestId` is kept unchanged; the directory uses its sanitised form.
  ChunkStagingArea(const std::filesystem::path& vaultDataDirectory, std::string manifestId);

  const std::string& manifestId() const { return manifestId_; }
  const std::filesystem::path& directory() const { return directory_; }

  /// directory / prefix + "_chunk_" + index + ".enc".
  std::filesystem::path chunkURL(const std::string& prefixName, std::int64_t index) const;
  /// prefix + "_chunk_" + index, without extension.
  static std::string chunkName(const std::string& prefixName, std::int64_t index);

  /// Creates the directory (and its parents) unless something is already at its path.
  /// Throws std::filesystem::filesystem_error.
  void ensureExists() const;
  /// Removes the directory with everything in it; never fails.
  void clear() const;

  /// The expected content the staged chunks were downloaded for, or none when nothing was
  /// recorded (or the record cannot be read).
  std::optional<std::string> recordedContent() const;
  /// Records it (temporary file, fsync, rename). Throws std::filesystem::filesystem_error.
  void recordContent(const std::string& fingerprint) const;
  /// The text recorded for an expected content: the case and, for the two root cases, the root.
  static std::string contentFingerprint(const ExpectedContent& expected);

  /// False for the empty text, ".", "..", and any text holding "/", "\" or NUL.
  static bool isSafeChunkFileName(std::string_view name);
  /// Keeps Unicode letters, marks and digits and "-", "_", "."; every other code point and
  /// every byte that is not part of valid UTF-8 becomes one "_". An empty result, or one made
  /// only of dots, is "_". The result is always a single path component.
  static std::string sanitizePathComponent(std::string_view text);
  /// 1 to 128 ASCII letters, digits, "-" or "_": the only prefixes chunk files are named after.
  static bool isSafePrefixName(std::string_view prefix);

  /// Name of the content record inside the directory.
  static constexpr const char* contentRecordName = ".expected-content";

  bool operator==(const ChunkStagingArea&) const = default;

 private:
  std::string manifestId_;
  std::filesystem::path directory_;
};

}  // namespace ob::sync
