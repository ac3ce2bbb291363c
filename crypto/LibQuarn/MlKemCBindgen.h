#pragma once
// ML-KEM (FIPS 203) key encapsulation in its three parameter sets.
//
// One stateless wrapper type per set. Sizes are checked before the core is called: a seed
// must be 64 bytes (d then z), a public key, ciphertext or private key the set's exact
// size. Key pairs from a seed are deterministic and must stay byte-for-byte the FIPS 203
// ones: public keys derived from vault seeds are stored and handed to other users.
// Decapsulation uses implicit rejection: a foreign ciphertext yields 32 other bytes, not an
// error. Private keys and shared secrets are held in SecureBytes.

#include <cstddef>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

/// Plain records; they check nothing themselves.
template <int Set>
struct MlKemKeyPair {
  Bytes publicKey;
  SecureBytes privateKey;
};

template <int Set>
struct MlKemEncapsulation {
  Bytes ciphertext;
  SecureBytes sharedSecret;  // 32 bytes
};

using MlKem512KeyPair = MlKemKeyPair<512>;
using MlKem768KeyPair = MlKemKeyPair<768>;
using MlKem1024KeyPair = MlKemKeyPair<1024>;
using MlKem512Encapsulation = MlKemEncapsulation<512>;
using MlKem768Encapsulation = MlKemEncapsulation<768>;
using MlKem1024Encapsulation = MlKemEncapsulation<1024>;

/// Encoded sizes in bytes of each parameter set.
template <int Set>
struct MlKemSizes;
template <>
struct MlKemSizes<512> { static constexpr std::size_t publicKey = 800, privateKey = 1632, ciphertext = 768; };
template <>
struct MlKemSizes<768> { static constexpr std::size_t publicKey = 1184, privateKey = 2400, ciphertext = 1088; };
template <>
struct MlKemSizes<1024> { static constexpr std::size_t publicKey = 1568, privateKey = 3168, ciphertext = 1568; };

template <int Set>
struct MlKemCBindgen {
  MlKemCBindgen() = delete;

  static constexpr std::size_t publicKeySize = MlKemSizes<Set>::publicKey;
  static constexpr std::size_t privateKeySize = MlKemSizes<Set>::privateKey;
  static constexpr std::size_t ciphertextSize = MlKemSizes<Set>::ciphertext;
  static constexpr std::size_t sharedSecretSize = 32;
  static constexpr std::size_t seedSize = 64;

  static MlKemKeyPair<Set> generateKeyPair();
  /// `invalidInput` unless the seed is 64 bytes.
  static MlKemKeyPair<Set> generateKeyPairFromSeed(ByteView seed);
  /// `invalidKey` unless the public key has the set's size.
  static MlKemEncapsulation<Set> encapsulate(ByteView publicKey);
  /// The ciphertext's size is checked first (`invalidInput`), then the key's (`invalidKey`).
  static SecureBytes decapsulate(ByteView ciphertext, ByteView privateKey);
};

using MlKem512CBindgen = MlKemCBindgen<512>;
using MlKem768CBindgen = MlKemCBindgen<768>;
using MlKem1024CBindgen = MlKemCBindgen<1024>;

extern template struct MlKemCBindgen<512>;
extern template struct MlKemCBindgen<768>;
extern template struct MlKemCBindgen<1024>;

}  // namespace ob
