#include "OBSync/Staging/ChunkStagingArea.h"

#include <fcntl.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ob::sync {

namespace fs = std::filesystem;

namespace {

void throwErrno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

ChunkStagingArea::ChunkStagingArea(const fs::path& vaultDataDirectory, std::string manifestId)
    : manifestId_(std::move(manifestId)),
      directory_(vaultDataDirectory / folderName / sanitizePathComponent(manifestId_)) {}

fs::path ChunkStagingArea::chunkURL(const std::string& prefixName, std::int64_t index) const {
  return directory_ / (chunkName(prefixName, index) + ".enc");
}

std::string ChunkStagingArea::chunkName(const std::string& prefixName, std::int64_t index) {
  return prefixName + "_chunk_" + std::to_string(index);
}

void ChunkStagingArea::ensureExists() const {
  std::error_code ec;
  if (fs::symlink_status(directory_, ec).type() != fs::file_type::not_found && !ec) return;
  fs::create_directories(directory_);
}

void ChunkStagingArea::clear() const {
  std::error_code ec;
  fs::remove_all(directory_, ec);
}

std::optional<std::string> ChunkStagingArea::recordedContent() const {
  std::ifstream in(directory_ / contentRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

void ChunkStagingArea::recordContent(const std::string& fingerprint) const {
  const fs::path target = directory_ / contentRecordName;
  const fs::path temp = directory_ / (std::string(contentRecordName) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throwErrno("cannot write the staging record", temp);
  std::size_t done = 0;
  while (done < fingerprint.size()) {
    const ssize_t n = ::write(fd, fingerprint.data() + done, fingerprint.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throwErrno("cannot write the staging record", temp);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno("cannot sync the staging record", temp);
  }
  ::close(fd);
  fs::rename(temp, target);
}

std::string ChunkStagingArea::contentFingerprint(const ExpectedContent& expected) {
  switch (expected.kind) {
    case ExpectedContent::Case::merkleRoot:
      return "merkleRoot:" + expected.root;
    case ExpectedContent::Case::merkleRootIfChunks:
      return "merkleRootIfChunks:" + expected.root;
    case ExpectedContent::Case::empty:
      return "empty";
    case ExpectedContent::Case::unchecked:
      break;
  }
  return "unchecked";
}

bool ChunkStagingArea::isSafeChunkFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string ChunkStagingArea::sanitizePathComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  bool onlyDots = true;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // One "_" per byte that is not part of a well-formed sequence.
      out += '_';
      i = start + 1;
      onlyDots = false;
      continue;
    }
    const bool allowed = c == '-' || c == '_' || c == '.' ||
                         (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (allowed) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out += '_';
    }
    if (c != '.') onlyDots = false;
  }
  if (out.empty() || onlyDots) return "_";
  return out;
}

bool ChunkStagingArea::isSafePrefixName(std::string_view prefix) {
  if (prefix.empty() || prefix.size() > 128) return false;
  for (const char ch : prefix) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace ob::sync
