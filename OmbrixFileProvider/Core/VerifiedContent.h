#pragma once
// Reading a file's content back from its encrypted chunk files, verified before any byte of
// it leaves this code.
//
// A chunk is served only when both hold: its bytes are bound to its position, and it opens
// under the file's key. Position binding comes from the row's stored leaf hash (BLAKE3 of the
// chunk's index and its encrypted bytes); a chunk without a stored hash is bound by the
// manifest's Merkle root instead, computed over every chunk file when the source is opened,
// and its bytes are compared with the leaf that root was built from each time it is read. A
// chunk that is bound by neither must open with its name as authenticated data; only a bound
// chunk may fall back to the older sealing without a name.
//
// The rows must carry the indices 0 to n-1, each once: a gap or a repeat would serve a file
// with a hole, so it is refused. Plaintext lives only in wiping buffers.
//
// Errors: `FileProviderError` -1005 "No chunks found for file" for no rows; `IntegrityError`
// for a missing chunk file (chunkMissing), a hash or root that differs, or bad indices
// (chunkOrderInvalid); `std::system_error` for other read failures; the crypto library's
// error for a chunk that does not open. Each maps to EIO for a reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"

namespace ob {
class SQLCipherRepositoryProtocol;
}

namespace ob::fileprovider {

class VerifiedChunkSource {
 public:
  /// `rows` in any order; `merkleRoot` is the manifest's (lower-case hex), when it has one.
  /// Throws (see above) before anything is served when the rows cannot describe the file or
  /// an unhashed chunk fails the root.
  VerifiedChunkSource(std::filesystem::path dataDirectory, std::vector<ChunkMetadata> rows,
                      std::optional<std::string> merkleRoot, SecureBytes dek);

  std::size_t chunkCount() const { return rows_.size(); }
  /// The rows in index order.
  const std::vector<ChunkMetadata>& rows() const { return rows_; }

  /// The plaintext of chunk `index`, read, checked and opened now. Any thread.
  SecureBytes openChunk(std::size_t index) const;
  /// `openChunk` into the caller's kept buffer: resized to the plaintext's length (its
  /// capacity reused, so a buffer kept across chunks costs no fresh allocation). Returns that
  /// length. On failure the buffer holds no byte of this chunk.
  std::size_t openChunkInto(std::size_t index, SecureBytes& plain) const;

 private:
  Bytes readChunkFile(std::size_t index) const;

  std::filesystem::path dataDirectory_;
  std::vector<ChunkMetadata> rows_;
  SecureBytes dek_;
  /// Leaves proven by the Merkle root, for the rows without a stored hash; empty when no row
  /// needed the root or the manifest has none.
  std::vector<std::string> rootLeaves_;
};

/// The Merkle leaf of a sealed chunk at `index`: BLAKE3 of its index and its bytes, hashed
/// in place (no copy of the chunk is made; chunks are up to 50 MiB).
Bytes chunkLeaf(ByteView sealed, std::int64_t index);
/// `chunkLeaf` as lower-case hex, the form rows store.
std::string chunkLeafHex(ByteView sealed, std::int64_t index);

/// Writes the whole plaintext of `source` to `destination` (created 0600, an existing file
/// replaced) and fsyncs it; on any failure the destination is removed and the error rethrown,
/// so a caller never finds a shortened file. Returns the byte count written.
std::uint64_t decryptChunksToFile(const VerifiedChunkSource& source, const std::filesystem::path& destination);

/// The verified source of a file: its key by the versioned rule, its chunk rows read from
/// `slotData` by the manifest's id (bound), its chunk files in `slotDirectory`/"Data".
VerifiedChunkSource openVerifiedSource(SQLCipherRepositoryProtocol& slotData, const FileManifest& manifest,
                                       const std::filesystem::path& slotDirectory, const DEKSources& keys);

/// The whole plaintext of a file written to `destination`, every chunk verified first;
/// nothing is left at `destination` on failure.
void decryptFileDataWithEncryptedDEK(SQLCipherRepositoryProtocol& slotData, const FileManifest& manifest,
                                     const std::filesystem::path& destination,
                                     const std::filesystem::path& slotDirectory, const DEKSources& keys);

}  // namespace ob::fileprovider
