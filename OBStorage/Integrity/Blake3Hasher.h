#pragma once
// BLAKE3 (unkeyed, 32-byte digest) over the crypto core, for the Merkle tree of chunk hashes.
// One-shot `blake3Digest` and an incremental `Blake3Hasher` that owns its core handle.
// Failures of the core come out as `Blake3Failure` carrying the core's status.

#include <cstdint>
#include <stdexcept>

#include "OBCore/Foundation/Bytes.h"

struct libquarn_blake3_ctx;

namespace ob {

class Blake3Failure : public std::runtime_error {
 public:
  explicit Blake3Failure(std::int32_t status);
  std::int32_t status() const { return status_; }

 private:
  std::int32_t status_;
};

Bytes blake3Digest(ByteView data);

class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(Blake3Hasher&& other) noexcept;
  Blake3Hasher& operator=(Blake3Hasher&& other) noexcept;
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;

  void update(ByteView data);
  /// The digest of everything fed so far; the hasher cannot be used afterwards.
  Bytes finalize();

 private:
  libquarn_blake3_ctx* ctx_;
};

}  // namespace ob
