#pragma once
// The plaintext of a file being written through the mount, held in a file that has no name:
// created with O_TMPFILE in the slot's "Staging" folder (0700), or, where the file system
// lacks O_TMPFILE, made by mkstemp and unlinked at once. Mode 0600. Nothing of it survives
// the process: closing the descriptor frees the space, and a killed daemon leaves no named
// plaintext behind.
//
// Threads: pread/pwrite/size may be called from any thread at once (positional I/O).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ob::fileprovider {

class StagingFile {
 public:
  /// Creates the folder (0700) when it is missing and tightens it to 0700 when it is looser.
  /// Throws `std::system_error` with the errno of the failure (ENOSPC, EACCES, ...).
  explicit StagingFile(const std::filesystem::path& stagingFolder);
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  /// Writes all of `size` bytes at `offset`; answers 0 or the errno.
  int pwriteAll(const void* data, std::size_t size, off_t offset);
  /// Up to `size` bytes at `offset`; answers the count or -errno.
  ssize_t pread(void* data, std::size_t size, off_t offset) const;
  /// Answers 0 or the errno.
  int truncate(off_t size);
  std::uint64_t size() const;
  /// A path other code may open for reading while this object lives ("/proc/self/fd/N").
  std::filesystem::path readablePath() const;
  int descriptor() const { return fd_; }
  /// True when the file was made with O_TMPFILE (false: the mkstemp fallback).
  bool isUnnamedFromTheStart() const { return unnamed_; }

 private:
  int fd_ = -1;
  bool unnamed_ = false;
};

}  // namespace ob::fileprovider
