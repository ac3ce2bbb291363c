#include "OmbrixFileProvider/Core/VerifiedContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Integrity/IntegrityError.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "crypto/LibQuarn/AESCBindgen.h"

namespace ob::fileprovider {

namespace {

const CustomLogCategory& category() {
  static const CustomLogCategory c{"com.ombrix.fileprovider", "FileProviderExtension"};
  return c;
}

void logInfo(const std::string& message) {
  Log().info(message, category(), "OmbrixFileProvider/VerifiedContent", "decryptFileDataWithEncryptedDEK", __LINE__);
}

bool hasHash(const ChunkMetadata& row) { return row.chunkHash && !row.chunkHash->empty(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

/// Buffers for sealed chunk bytes, which live only while a chunk is checked and opened. Up
/// to 50 MiB each: a fresh one costs a zero fill and a page fault per page, a kept one
/// neither. Sealed bytes are no secret; at most two are kept for the process.
class SealedBuffers {
 public:
  static SealedBuffers& shared() {
    static SealedBuffers pool;
    return pool;
  }
  Bytes take() {
    std::lock_guard lock(lock_);
    if (kept_.empty()) return {};
    Bytes b = std::move(kept_.back());
    kept_.pop_back();
    return b;
  }
  void give(Bytes&& b) {
    std::lock_guard lock(lock_);
    if (kept_.size() < 2) kept_.push_back(std::move(b));
  }

 private:
  std::mutex lock_;
  std::vector<Bytes> kept_;
};

/// A sealed chunk read into a kept buffer, handed back when done.
class SealedChunk {
 public:
  explicit SealedChunk(Bytes bytes) : bytes_(std::move(bytes)) {}
  ~SealedChunk() { SealedBuffers::shared().give(std::move(bytes_)); }
  SealedChunk(const SealedChunk&) = delete;
  SealedChunk& operator=(const SealedChunk&) = delete;
  ByteView view() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace

Bytes chunkLeaf(ByteView sealed, std::int64_t index) {
  auto hasher = MerkleTree::createStreamingHasher(index);
  hasher->update(sealed);
  return hasher->finalize();
}

std::string chunkLeafHex(ByteView sealed, std::int64_t index) { return hexEncodedString(chunkLeaf(sealed, index)); }

VerifiedChunkSource::VerifiedChunkSource(std::filesystem::path dataDirectory, std::vector<ChunkMetadata> rows,
                                         std::optional<std::string> merkleRoot, SecureBytes dek)
    : dataDirectory_(std::move(dataDirectory)), rows_(std::move(rows)), dek_(std::move(dek)) {
  if (rows_.empty())
    throw FileProviderError(FileProviderError::fileProviderDomain, FileProviderError::noSuchItem,
                            "No chunks found for file");
  std::sort(rows_.begin(), rows_.end(), [](const ChunkMetadata& a, const ChunkMetadata& b) { return a.index < b.index; });
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].index != static_cast<std::int64_t>(i)) throw IntegrityError::chunkOrderInvalid();

  const bool allHashed = std::all_of(rows_.begin(), rows_.end(), hasHash);
  if (allHashed || !merkleRoot || merkleRoot->empty()) return;
  // Some chunk has no stored hash: prove every chunk file against the manifest's root now,
  // before the first byte is served, and keep the proven leaves for later reads.
  std::vector<Bytes> leaves;
  leaves.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const SealedChunk sealed(readChunkFile(i));
    Bytes leaf = chunkLeaf(sealed.view(), rows_[i].index);
    if (hasHash(rows_[i])) {
      const std::string hex = chunkLeafHex(sealed.view(), rows_[i].index);
      if (hex != *rows_[i].chunkHash) throw IntegrityError::chunkHashMismatch(rows_[i].index, *rows_[i].chunkHash, hex);
    }
    leaves.push_back(std::move(leaf));
  }
  const std::string root = MerkleTree::computeRoot(leaves);
  if (root != *merkleRoot) throw IntegrityError::merkleRootMismatch(*merkleRoot, root);
  rootLeaves_.reserve(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) rootLeaves_.push_back(chunkLeafHex(SealedChunk(readChunkFile(i)).view(), rows_[i].index));
  // The leaves above were read a second time; they must still make the same root.
  if (MerkleTree::computeRootFromHexStrings(rootLeaves_) != root) throw IntegrityError::merkleRootMismatch(*merkleRoot, root);
}

Bytes VerifiedChunkSource::readChunkFile(std::size_t index) const {
  const ChunkMetadata& row = rows_.at(index);
  // The name comes from a database row: it must be a plain file name inside "Data".
  if (row.chunkName.empty() || row.chunkName.find('/') != std::string::npos || row.chunkName == "." ||
      row.chunkName == "..")
    throw IntegrityError::chunkMissing(row.index);
  const std::filesystem::path path = dataDirectory_ / (row.chunkName + ".enc");
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int err = errno;
    logInfo("❌ Failed to read chunk file: " + row.chunkName);
    // Absent, or a link where a chunk file belongs: either way no chunk to serve.
    if (err == ENOENT || err == ELOOP) throw IntegrityError::chunkMissing(row.index);
    throw std::system_error(err, std::generic_category(), "open " + row.chunkName + ".enc");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  if (!S_ISREG(st.st_mode)) {
    logInfo("❌ Failed to read chunk file: " + row.chunkName);
    throw IntegrityError::chunkMissing(row.index);
  }
  Bytes data = SealedBuffers::shared().take();
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pread(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read " + row.chunkName + ".enc");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

SecureBytes VerifiedChunkSource::openChunk(std::size_t index) const {
  SecureBytes plain;
  openChunkInto(index, plain);
  return plain;
}

std::size_t VerifiedChunkSource::openChunkInto(std::size_t index, SecureBytes& plain) const {
  const ChunkMetadata& row = rows_.at(index);
  const SealedChunk sealed(readChunkFile(index));
  bool bound = false;
  if (hasHash(row)) {
    const std::string hex = chunkLeafHex(sealed.view(), row.index);
    if (hex != *row.chunkHash) {
      logInfo("❌ Chunk integrity verification failed for chunk " + std::to_string(row.index) + ": expected " +
              *row.chunkHash + ", got " + hex);
      throw IntegrityError::chunkHashMismatch(row.index, *row.chunkHash, hex);
    }
    bound = true;
  } else if (!rootLeaves_.empty()) {
    const std::string hex = chunkLeafHex(sealed.view(), row.index);
    if (hex != rootLeaves_[index]) throw IntegrityError::chunkHashMismatch(row.index, rootLeaves_[index], hex);
    bound = true;
  }
  // A file too short to hold nonce and tag is refused by the opening itself.
  plain.resize(sealed.view().size() >= AESCBindgen::overhead ? sealed.view().size() - AESCBindgen::overhead : 0);
  // Only a chunk whose position is proven may open without its name as authenticated data.
  const std::size_t n = bound ? ChunkAEAD::decryptInto(sealed.view(), dek_, row.chunkName, plain)
                              : AESCBindgen::decryptInto(sealed.view(), dek_, view(row.chunkName), plain);
  plain.resize(n);
  return n;
}

std::uint64_t decryptChunksToFile(const VerifiedChunkSource& source, const std::filesystem::path& destination) {
  Fd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "open destination");
  std::uint64_t total = 0;
  try {
    logInfo("📦 Found " + std::to_string(source.chunkCount()) + " chunks to decrypt");
    SecureBytes plain;  // one buffer for every chunk; wiped when dropped
    for (std::size_t i = 0; i < source.chunkCount(); ++i) {
      source.openChunkInto(i, plain);
      std::size_t done = 0;
      while (done < plain.size()) {
        const ssize_t n = ::write(fd.get(), plain.data() + done, plain.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw std::system_error(errno, std::generic_category(), "write destination");
        }
        done += static_cast<std::size_t>(n);
      }
      total += plain.size();
    }
    if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), "fsync destination");
    if (::close(fd.release()) != 0) throw std::system_error(errno, std::generic_category(), "close destination");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw;
  }
  logInfo("✅ Successfully decrypted file (streaming): " + std::to_string(total) + " bytes from " +
          std::to_string(source.chunkCount()) + " chunks");
  return total;
}

VerifiedChunkSource openVerifiedSource(SQLCipherRepositoryProtocol& slotData, const FileManifest& manifest,
                                       const std::filesystem::path& slotDirectory, const DEKSources& keys) {
  logInfo("🔐 Decrypting file for manifest: " + manifest.id);
  SecureBytes dek = resolveDEKVersioned(manifest, keys);
  auto rows = slotData.getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifest.id});
  return VerifiedChunkSource(slotDirectory / "Data", std::move(rows), manifest.merkleRoot, std::move(dek));
}

void decryptFileDataWithEncryptedDEK(SQLCipherRepositoryProtocol& slotData, const FileManifest& manifest,
                                     const std::filesystem::path& destination,
                                     const std::filesystem::path& slotDirectory, const DEKSources& keys) {
  try {
    const VerifiedChunkSource source = openVerifiedSource(slotData, manifest, slotDirectory, keys);
    decryptChunksToFile(source, destination);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw;
  }
}

}  // namespace ob::fileprovider
