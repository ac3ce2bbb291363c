#pragma once
// Internal to the LibQuarn wrapper: how a wrapper hands its buffers to the crypto core.
// Not for callers outside crypto/LibQuarn and crypto/DEK.

#include <cstddef>
#include <cstdint>

#include "OBCore/Foundation/Bytes.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"

extern "C" {
#include "crypto/core/quarn.h"
#include "crypto/core/quarn_mldsa.h"
#include "crypto/core/quarn_mlkem.h"
}

namespace ob::corecall {

/// The core treats a null input as an error even with length 0, and an empty std::vector
/// may hand out a null data(); every input goes through here so an empty one is a valid
/// address with length 0.
inline const std::uint8_t* in(ByteView v) noexcept {
  static const std::uint8_t empty = 0;
  return v.data() != nullptr ? v.data() : &empty;
}

/// Output buffers are never empty when passed (sizes are checked first), but keep the same
/// guarantee for a zero-length output of an update.
template <class Buffer>
std::uint8_t* out(Buffer& b) noexcept {
  static std::uint8_t sink = 0;
  return b.empty() ? &sink : b.data();
}

/// Shape "input, key -> output with length in and out" (one-shot AES, ML-DSA signing).
template <class Out, class Fn>
Out twoInputs(Fn fn, ByteView input, ByteView key, std::size_t capacity) {
  Out output(capacity, 0);
  std::size_t length = capacity;
  checkStatus(fn(in(input), input.size(), in(key), out(output), &length));
  output.resize(length);
  return output;
}

/// Shape "input, key, additional data -> output with length in and out" (AES with AAD).
template <class Out, class Fn>
Out threeInputs(Fn fn, ByteView input, ByteView key, ByteView aad, std::size_t capacity) {
  Out output(capacity, 0);
  std::size_t length = capacity;
  checkStatus(fn(in(input), input.size(), in(key), in(aad), aad.size(), out(output), &length));
  output.resize(length);
  return output;
}

}  // namespace ob::corecall
