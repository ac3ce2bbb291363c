#pragma once
// Merkle root over a file's chunk hashes.
//
// Leaf of chunk i with bytes D: BLAKE3(le32(i) || D). Parent: BLAKE3(left || right). A level
// with an odd count pairs its last hash with itself; a single leaf is its own root. Leaves and
// inner nodes carry no domain tag: the format is shared with peers and stored manifests, so
// it must stay exactly this. Stateless; every function may run on any thread.
//
// Errors: `IntegrityError` (hashComputationFailed, emptyChunkList) from the leaf and root
// functions; the streaming hasher passes the crypto library's errors on unchanged.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "crypto/LibQuarn/BLAKE3Streaming.h"
#include "OBStorage/Integrity/IntegrityError.h"

namespace ob {

struct MerkleTree {
  /// `index` must lie in 0...4,294,967,295 (it is hashed as 4 bytes); any other value is
  /// refused with `hashComputationFailed` carrying `std::out_of_range`.
  static Bytes hashChunkData(ByteView chunk, std::int64_t index);
  static std::string hashChunk(ByteView chunk, std::int64_t index);
  /// A hasher already fed the 4 index bytes; feed the chunk in pieces and finalise.
  static std::unique_ptr<BLAKE3Streaming> createStreamingHasher(std::int64_t index);

  static Bytes computeRootData(const std::vector<Bytes>& chunkHashes);
  static std::string computeRoot(const std::vector<Bytes>& chunkHashes);
  static std::string computeRootFromHexStrings(const std::vector<std::string>& hexHashes);
};

}  // namespace ob
