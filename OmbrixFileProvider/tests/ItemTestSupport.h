#pragma once
// Shared fixtures of the item tests: the ML-KEM-768 seeds the vault keys come from, a byte
// pattern for file content, and whole-file reads and writes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob::fileprovider::testing {

// ML-KEM-768 key generation seeds (FIPS 203 vectors 1 and 2) and the SHA-256 of the base64
// text of their public keys, as `base64 -w0 | sha256sum` prints it.
inline constexpr const char* kSeed1 =
    "7c9935a0b07694aa0c6d10e4db6b1add2fd81a25ccb148032dcd739936737f2d8626ed79d451140800e03b59b956f8210e556067407d13dc90fa9e8b872bfb8f";
inline constexpr const char* kVersion1 = "53c4b224658be79eaba4c8c7b451cd36dc7b8c0ca7470292e67f467321e4b308";
inline constexpr const char* kSeed2 =
    "d60b93492a1d8c1c7ba6fc0b733137f3406cee8110a93f170e7a78658af326d9003271531cf27285b8721ed5cb46853043b346a66cba6cf765f1b0eaa40bf672";
inline constexpr const char* kVersion2 = "0b68c9a9e670d88cdc7b901f31b4766d72aa8f6e04d0b86761ce5f96f9b39053";

inline SecureBytes fromHex(const std::string& hex) {
  SecureBytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 7 + salt) & 0xff);
  return b;
}

inline Bytes readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::filesystem::path& p, ByteView b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace ob::fileprovider::testing
