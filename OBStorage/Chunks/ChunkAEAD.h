#pragma once
// Sealing and opening of one chunk of a file's content.
//
// AES-256-GCM under the file's 32-byte data-encryption key, a fresh random nonce per sealing,
// and the chunk's name (its UTF-8 bytes, unchanged) as additional authenticated data. The
// sealed form is nonce (12) || ciphertext || tag (16), with no header. Chunks sealed by
// earlier versions bound no name: when the tag does not verify under the name, opening tries
// once more without additional data. Only a tag mismatch leads to that second attempt; a bad
// key or a too-short input is reported at once. Stateless, any thread; errors are the crypto
// library's `LibQuarnCBindgenError`.
//
// The `…Into` forms seal or open into the caller's buffer (kept across chunks: a chunk is up
// to 50 MiB) and return the length written; a buffer too short is refused (`bufferTooSmall`)
// before anything is written, and an opening leaves plaintext in `out` only once a tag verified.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct ChunkAEAD {
  ChunkAEAD() = delete;

  static Bytes aad(std::string_view chunkName);
  static Bytes encrypt(ByteView plaintext, ByteView key, std::string_view chunkName);
  static SecureBytes decrypt(ByteView sealed, ByteView key, std::string_view chunkName);

  /// `out` needs plaintext length + 28 bytes.
  static std::size_t encryptInto(ByteView plaintext, ByteView key, std::string_view chunkName,
                                 std::span<std::uint8_t> out);
  /// `out` needs sealed length - 28 bytes.
  static std::size_t decryptInto(ByteView sealed, ByteView key, std::string_view chunkName,
                                 std::span<std::uint8_t> out);
};

}  // namespace ob
