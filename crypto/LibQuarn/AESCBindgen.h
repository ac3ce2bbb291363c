#pragma once
// AES-256-GCM of whole byte strings over the core's one-shot functions.
//
// Sealed value: 12-byte nonce (drawn by the core for every call), ciphertext as long as the
// plaintext, 16-byte tag; always 28 bytes longer than the plaintext. Empty additional data
// and no additional data give the same tag. Stateless; any thread. Failures are
// `LibQuarnCBindgenError`; nothing is returned unless the tag verified.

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
};

}  // namespace ob
