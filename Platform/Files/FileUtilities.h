#pragma once
// File helpers shared by the platform layer: private folders, atomic whole-file writes and
// advisory locks.
//
// `writeFileAtomically` writes a temporary file in the target's folder, syncs it and renames
// it over the target, so readers see the old or the new content, never a mix, and a failure
// leaves the old file untouched. A writer killed between the two steps leaves its temporary
// sibling behind; `removeAtomicWriteLeftovers`, called under the file's lock, clears them.
// Every failure throws `PlatformFileError`.

#include <chrono>
#include <filesystem>
#include <functional>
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

/// Creates `path` and its missing parents, each created folder with exactly `mode` whatever
/// the umask. Folders that already exist keep their mode and owner: a shared parent such as
/// the system's temporary folder is never changed. Throws when `path` is not a folder after.
void ensureDirectory(const std::filesystem::path& path, mode_t mode = 0700);

/// Replaces `path` with `content` atomically; the file gets `mode`.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

/// Removes the temporary siblings ".<name>.XXXXXX" that killed writers of `path` left. Call it
/// only while holding the lock every writer of `path` takes, so no live write is touched.
/// Returns how many were removed.
std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& path);

/// Test hook: called with the temporary file's path after it is written and synced and before
/// the rename (a crash test stops the process there). Empty to clear.
void setAtomicWriteHookForTesting(std::function<void(const std::filesystem::path&)> hook);

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

/// An exclusive `flock` on a lock file (created 0600), held for the object's life. Waiting is
/// bounded: after `timeout` the constructor throws `lockFailed` ("timed out"), so a hung or
/// stopped holder in the other program cannot hang this one forever.
class FileLock {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
  explicit FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds timeout = kDefaultTimeout);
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
