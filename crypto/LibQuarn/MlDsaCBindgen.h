#pragma once
// ML-DSA (FIPS 204) signatures in its three parameter sets, always with the empty context
// string. Signing is hedged with fresh randomness in the core, so two signatures of one
// message differ and both verify. A signature that does not verify is `false`, never an
// error; the wrapper refuses only keys of the wrong size, and the core refuses a signature
// longer than the set's size (surfacing as `encryptionFailed`). Stateless; any thread.

#include <cstddef>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

template <int Set>
struct MlDsaSizes;
template <>
struct MlDsaSizes<44> { static constexpr std::size_t publicKey = 1312, privateKey = 2560, signature = 2420; };
template <>
struct MlDsaSizes<65> { static constexpr std::size_t publicKey = 1952, privateKey = 4032, signature = 3309; };
template <>
struct MlDsaSizes<87> { static constexpr std::size_t publicKey = 2592, privateKey = 4896, signature = 4627; };

/// Plain record; it checks nothing itself.
template <int Set>
struct MlDsaKeyPair {
  Bytes publicKey;
  SecureBytes privateKey;
};

using MlDsa44KeyPair = MlDsaKeyPair<44>;
using MlDsa65KeyPair = MlDsaKeyPair<65>;
using MlDsa87KeyPair = MlDsaKeyPair<87>;

template <int Set>
struct MlDsaCBindgen {
  MlDsaCBindgen() = delete;

  static constexpr std::size_t publicKeySize = MlDsaSizes<Set>::publicKey;
  static constexpr std::size_t privateKeySize = MlDsaSizes<Set>::privateKey;
  static constexpr std::size_t signatureSize = MlDsaSizes<Set>::signature;

  static MlDsaKeyPair<Set> generateKeyPair();
  /// `invalidKey` unless the private key has the set's size.
  static Bytes sign(ByteView message, ByteView privateKey);
  /// `invalidKey` unless the public key has the set's size; the signature goes to the core as is.
  static bool verify(ByteView message, ByteView signature, ByteView publicKey);
};

using MlDsa44CBindgen = MlDsaCBindgen<44>;
using MlDsa65CBindgen = MlDsaCBindgen<65>;
using MlDsa87CBindgen = MlDsaCBindgen<87>;

extern template struct MlDsaCBindgen<44>;
extern template struct MlDsaCBindgen<65>;
extern template struct MlDsaCBindgen<87>;

}  // namespace ob
