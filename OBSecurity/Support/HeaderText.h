#pragma once
// Small text and byte-reading helpers of the vault-header diagnostics (the self-test, the
// format runners and the header's own log lines): upper-case fixed-width hex and
// little-endian reads at an offset the caller has bounds-checked.

#include <cstdint>
#include <cstdio>
#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

/// "%08X": eight upper-case digits.
inline std::string hex8(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
/// "%02X": at least two upper-case digits.
inline std::string hex2(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02llX", static_cast<unsigned long long>(v));
  return b;
}
inline std::uint16_t le16(ByteView d, std::size_t o) { return static_cast<std::uint16_t>(d[o] | d[o + 1] << 8); }
inline std::uint32_t le32(ByteView d, std::size_t o) {
  return static_cast<std::uint32_t>(d[o]) | static_cast<std::uint32_t>(d[o + 1]) << 8 |
         static_cast<std::uint32_t>(d[o + 2]) << 16 | static_cast<std::uint32_t>(d[o + 3]) << 24;
}

}  // namespace ob::security
