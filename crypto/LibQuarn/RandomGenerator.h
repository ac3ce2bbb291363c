#pragma once
// The system's source of random bytes, keys, salts and integers, all drawn from the
// operating system's entropy source through the crypto core. `SecureRandom` offers the
// operations statically, `RandomGenerator` as instance operations of a stateless object;
// both behave the same and may be used from any thread at once.
//
// Lengths and counts below 1 are refused with `invalidInput` before the core is called;
// a failing entropy source surfaces as `encryptionFailed` (the core's status -4).

#include <cstdint>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct SecureRandom {
  SecureRandom() = delete;

  static SecureBytes generateBytes(std::int64_t length);
  static Bytes generateNonce(std::int64_t length);
  /// As generateBytes, through the core function that wipes its own working copy.
  static SecureBytes generateKey(std::int64_t length);
  /// 32 bytes.
  static Bytes generateSalt();
  static std::uint32_t generateUInt32();
  static std::uint64_t generateUInt64();
  static std::vector<std::uint32_t> generateUInt32(std::int64_t count);
  static std::vector<std::uint64_t> generateUInt64(std::int64_t count);
};

class RandomGenerator {
 public:
  RandomGenerator() noexcept = default;

  SecureBytes generateBytes(std::int64_t length) const { return SecureRandom::generateBytes(length); }
  Bytes generateNonce(std::int64_t length) const { return SecureRandom::generateNonce(length); }
  SecureBytes generateKey(std::int64_t length) const { return SecureRandom::generateKey(length); }
  Bytes generateSalt() const { return SecureRandom::generateSalt(); }
  std::uint32_t generateUInt32() const { return SecureRandom::generateUInt32(); }
  std::uint64_t generateUInt64() const { return SecureRandom::generateUInt64(); }
  std::vector<std::uint32_t> generateUInt32(std::int64_t count) const { return SecureRandom::generateUInt32(count); }
  std::vector<std::uint64_t> generateUInt64(std::int64_t count) const { return SecureRandom::generateUInt64(count); }
};

}  // namespace ob
