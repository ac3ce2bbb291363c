#pragma once
// AES-256-GCM of whole byte strings over the core's one-shot functions.
//
// Sealed value: 12-byte nonce (drawn by the core for every call), ciphertext as long as the
// plaintext, 16-byte tag; always 28 bytes longer than the plaintext. Empty additional data
// and no additional data give the same tag. Stateless; any thread. Failures are
// `LibQuarnCBindgenError`; nothing is returned unless the tag verified.
//
// The `…Into` forms write into the caller's buffer (reused across calls, so a large message
// costs no fresh allocation) and return the length written. A buffer shorter than the result
// is refused (`bufferTooSmall`) before anything is written. An opening writes plaintext only
// once the tag verified; on any failure the first bytes of `out` it could have used are wiped
// (an `out` over the sealed input itself is left as it was, so a second try still has it).

#include <cstdint>
#include <span>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct AESCBindgen {
  AESCBindgen() = delete;

  static constexpr std::size_t keySize = 32;
  static constexpr std::size_t nonceSize = 12;
  static constexpr std::size_t tagSize = 16;
  static constexpr std::size_t overhead = nonceSize + tagSize;

  /// 32 random bytes from the operating system's entropy source.
  static SecureBytes generateKey();

  static Bytes encrypt(ByteView plaintext, ByteView key);
  static Bytes encrypt(ByteView plaintext, ByteView key, ByteView aad);

  /// The key is checked first (`invalidKey`), then the length (`invalidInput` below 28).
  static SecureBytes decrypt(ByteView sealed, ByteView key);
  static SecureBytes decrypt(ByteView sealed, ByteView key, ByteView aad);

  /// `out` needs plaintext length + 28 bytes.
  static std::size_t encryptInto(ByteView plaintext, ByteView key, std::span<std::uint8_t> out);
  static std::size_t encryptInto(ByteView plaintext, ByteView key, ByteView aad, std::span<std::uint8_t> out);
  /// `out` needs sealed length - 28 bytes. Checks: key, then input length, then room.
  static std::size_t decryptInto(ByteView sealed, ByteView key, std::span<std::uint8_t> out);
  static std::size_t decryptInto(ByteView sealed, ByteView key, ByteView aad, std::span<std::uint8_t> out);
};

}  // namespace ob
