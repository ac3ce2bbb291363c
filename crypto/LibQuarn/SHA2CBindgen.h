#pragma once
// One-shot SHA-256 and SHA-512 (FIPS 180-4) digests. Digests are stored and compared across
// devices, so they are exactly the standard's. The empty input is legal. Stateless; any thread.

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct SHA256CBindgen {
  SHA256CBindgen() = delete;
  static constexpr std::size_t digestSize = 32;
  static Bytes hash(ByteView data);
};

struct SHA512CBindgen {
  SHA512CBindgen() = delete;
  static constexpr std::size_t digestSize = 64;
  static Bytes hash(ByteView data);
};

}  // namespace ob
