#pragma once
// The algorithm-named entry to the crypto library.
//
// Algorithm names are compared exactly ("aes-256-gcm", "ml-kem-512", "ml-kem-768",
// "ml-kem-1024", "ml-dsa-44", "ml-dsa-65", "ml-dsa-87", "sha-256", "sha-512", "blake3",
// "hkdf-sha256", "hkdf-sha512"): no other case, form or alias. Each operation checks its name
// before any other argument (only the seed of `generateEncapsulationKeyFromSeed` is checked
// first) and raises `CryptoError::unsupportedAlgorithm` with the name unchanged; then it hands
// the work to one wrapper, whose `LibQuarnCBindgenError` passes through unchanged. No state;
// any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

struct Crypto {
  Crypto() = delete;

  struct KeyPair {
    Bytes publicKey;
    SecureBytes privateKey;
  };
  struct Encapsulation {
    Bytes ciphertext;
    SecureBytes sharedSecret;
  };

  static SecureBytes generateEncryptionKey(std::string_view algorithm);
  /// No additional data (`std::nullopt`) and empty additional data give the same value.
  static Bytes encrypt(ByteView plaintext, ByteView key, std::optional<ByteView> aad, std::string_view algorithm);
  static SecureBytes decrypt(ByteView sealed, ByteView key, std::optional<ByteView> aad, std::string_view algorithm);
  /// The first 12 bytes; `CryptoError::invalidInput` below 12 bytes.
  static Bytes getNonceFromCiphertext(ByteView sealed);

  static KeyPair generateEncapsulationKey(std::string_view algorithm);
  /// The seed must be 64 bytes (`CryptoError::invalidInput`), checked before the name.
  static KeyPair generateEncapsulationKeyFromSeed(ByteView seed, std::string_view algorithm);
  static Encapsulation encapsulate(ByteView publicKey, std::string_view algorithm);
  static SecureBytes decapsulate(ByteView ciphertext, ByteView privateKey, std::string_view algorithm);

  static KeyPair generateSignatureKey(std::string_view algorithm);
  static Bytes sign(ByteView message, ByteView privateKey, std::string_view algorithm);
  static bool verify(ByteView message, ByteView signature, ByteView publicKey, std::string_view algorithm);

  static Bytes hash(ByteView data, std::string_view algorithm);
  static Bytes hmac(ByteView key, ByteView message, std::string_view algorithm);
  /// Argon2id; the same operation as `KDFCBindgen::derivePassword`.
  static SecureBytes derivePassword(ByteView password, ByteView salt, std::int64_t length);
  static SecureBytes deriveKey(ByteView ikm, std::optional<ByteView> salt, std::optional<ByteView> info,
                               std::int64_t length, std::string_view algorithm);
  /// Constant-time comparison; a mismatch (also of length) is `false`, never an error.
  static bool verifyHmac(ByteView key, ByteView message, ByteView expectedMac, std::string_view algorithm);
};

}  // namespace ob
