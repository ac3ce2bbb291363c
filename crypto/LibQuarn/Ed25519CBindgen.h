#pragma once
// Ed25519 (RFC 8032, pure) signatures. The private key is the 32-byte seed itself; the same
// seed always gives the same key pair and signatures are deterministic, which other users
// rely on when they pin public keys. A signature that does not verify is `false`; only
// wrong sizes (signature checked before the public key) and a public key that is not a
// curve point are errors. Stateless; any thread.

#include "OBCore/Foundation/Bytes.h"

namespace ob {

/// Plain record; it checks nothing itself.
struct Ed25519KeyPair {
  Bytes publicKey;         // 32 bytes
  SecureBytes privateKey;  // 32 bytes: the seed
};

struct Ed25519CBindgen {
  Ed25519CBindgen() = delete;

  static constexpr std::size_t keySize = 32;
  static constexpr std::size_t signatureSize = 64;

  static Ed25519KeyPair generateKeyPair();
  /// A seed of any other length than 32 is refused with `invalidInput`.
  static Ed25519KeyPair generateKeyPairFromSeed32(ByteView seed);
  static Bytes sign(ByteView message, ByteView privateKey);
  static bool verify(ByteView message, ByteView signature, ByteView publicKey);
};

}  // namespace ob
