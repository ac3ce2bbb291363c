#include "OBStorage/Integrity/MerkleTree.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "OBCore/Utilities/Hex.h"
#include "crypto/LibQuarn/BLAKE3CBindgen.h"

namespace ob {
namespace {

std::array<std::uint8_t, 4> indexBytes(std::int64_t value) {
  if (value < 0 || value > std::int64_t{UINT32_MAX})
    throw IntegrityError::hashComputationFailed(std::make_exception_ptr(std::out_of_range("Chunk index out of range")));
  const auto index = static_cast<std::uint32_t>(value);
  return {std::uint8_t(index), std::uint8_t(index >> 8), std::uint8_t(index >> 16), std::uint8_t(index >> 24)};
}

Bytes hashOrThrow(ByteView data) {
  try {
    return BLAKE3CBindgen::hash(data);
  } catch (...) {
    throw IntegrityError::hashComputationFailed(std::current_exception());
  }
}

}  // namespace

Bytes MerkleTree::hashChunkData(ByteView chunk, std::int64_t index) {
  const auto prefix = indexBytes(index);
  Bytes input;
  input.reserve(prefix.size() + chunk.size());
  input.insert(input.end(), prefix.begin(), prefix.end());
  input.insert(input.end(), chunk.begin(), chunk.end());
  return hashOrThrow(input);
}

std::string MerkleTree::hashChunk(ByteView chunk, std::int64_t index) { return hexEncodedString(hashChunkData(chunk, index)); }

std::unique_ptr<BLAKE3Streaming> MerkleTree::createStreamingHasher(std::int64_t index) {
  auto hasher = std::make_unique<BLAKE3Streaming>();
  const auto prefix = indexBytes(index);
  hasher->update(prefix);
  return hasher;
}

Bytes MerkleTree::computeRootData(const std::vector<Bytes>& chunkHashes) {
  if (chunkHashes.empty()) throw IntegrityError::emptyChunkList();
  std::vector<Bytes> level = chunkHashes;
  while (level.size() > 1) {
    std::vector<Bytes> next;
    next.reserve((level.size() + 1) / 2);
    for (size_t i = 0; i < level.size(); i += 2) {
      const Bytes& left = level[i];
      const Bytes& right = i + 1 < level.size() ? level[i + 1] : level[i];
      Bytes joined(left);
      joined.insert(joined.end(), right.begin(), right.end());
      next.push_back(hashOrThrow(joined));
    }
    level = std::move(next);
  }
  return level.front();
}

std::string MerkleTree::computeRoot(const std::vector<Bytes>& chunkHashes) { return hexEncodedString(computeRootData(chunkHashes)); }

std::string MerkleTree::computeRootFromHexStrings(const std::vector<std::string>& hexHashes) {
  std::vector<Bytes> hashes;
  hashes.reserve(hexHashes.size());
  for (const auto& text : hexHashes) {
    auto bytes = bytesFromHexPairs(text);
    if (!bytes) throw IntegrityError::hashComputationFailed(std::make_exception_ptr(MerkleTreeError()));
    hashes.push_back(std::move(*bytes));
  }
  return computeRoot(hashes);
}

}  // namespace ob
