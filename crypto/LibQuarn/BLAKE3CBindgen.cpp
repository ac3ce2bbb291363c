#include "crypto/LibQuarn/BLAKE3CBindgen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "crypto/LibQuarn/BLAKE3Streaming.h"
#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

using Code = LibQuarnCBindgenError::Code;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing of what was read
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isOpen() const noexcept { return fd_ >= 0; }

  /// Bytes read (0 at the end of the file), or -1 on a read error.
  ssize_t read(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

}  // namespace

Bytes BLAKE3CBindgen::hash(ByteView data) {
  Bytes digest(digestSize, 0);
  checkStatus(libquarn_blake3_hash(corecall::in(data), data.size(), digest.data()));
  return digest;
}

Bytes BLAKE3CBindgen::streaming(const std::filesystem::path& file, std::int64_t bufferSize) {
  // A buffer of 0 bytes would read nothing and return the digest of empty content.
  if (bufferSize < 1) throw LibQuarnCBindgenError(Code::invalidInput);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)) || ec) {
    throw LibQuarnCBindgenError(Code::invalidInput);
  }
  ReadOnlyFile input(file);
  if (!input.isOpen()) throw LibQuarnCBindgenError(Code::invalidInput);

  BLAKE3Streaming hasher(bufferSize);
  Bytes buffer(static_cast<std::size_t>(bufferSize));
  for (;;) {
    ssize_t n = input.read(buffer.data(), buffer.size());
    if (n < 0) throw LibQuarnCBindgenError(Code::invalidInput);  // e.g. a directory
    if (n == 0) break;
    hasher.update(ByteView(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finalize();
}

}  // namespace ob
