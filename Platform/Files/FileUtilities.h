#pragma once
// File helpers shared by the platform layer: private folders, atomic whole-file writes and
// advisory locks.
//
// `writeFileAtomically` writes a temporary file in the target's folder, syncs it and renames
// it over the target, so readers see the old or the new content, never a mix, and a failure
// leaves the old file untouched. Every failure throws `PlatformFileError`.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ob::platform {

class PlatformFileError : public std::runtime_error {
 public:
  enum class Code { createFolderFailed, writeFailed, lockFailed };
  PlatformFileError(Code code, const std::string& detail) : std::runtime_error(detail), code_(code) {}
  Code code() const { return code_; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
};

/// Creates `path` and missing parents; the last folder gets `mode` (also when it existed and
/// is ours). Throws on failure.
void ensureDirectory(const std::filesystem::path& path, mode_t mode = 0700);

/// Replaces `path` with `content` atomically; the file gets `mode`.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

/// An exclusive `flock` on a lock file (created 0600), held for the object's life.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

/// Path and name of the running program (from /proc/self/exe).
std::filesystem::path programPath();
std::string programName();

}  // namespace ob::platform
