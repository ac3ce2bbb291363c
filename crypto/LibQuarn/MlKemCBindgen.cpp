#include "crypto/LibQuarn/MlKemCBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

using Code = LibQuarnCBindgenError::Code;

template <int Set>
struct Core;

template <>
struct Core<512> {
  static constexpr auto keypair = libquarn_mlkem512_generate_keypair;
  static constexpr auto fromSeed = libquarn_mlkem512_generate_keypair_from_seed;
  static constexpr auto encaps = libquarn_mlkem512_encapsulate;
  static constexpr auto decaps = libquarn_mlkem512_decapsulate;
};

template <>
struct Core<768> {
  static constexpr auto keypair = libquarn_mlkem768_generate_keypair;
  static constexpr auto fromSeed = libquarn_mlkem768_generate_keypair_from_seed;
  static constexpr auto encaps = libquarn_mlkem768_encapsulate;
  static constexpr auto decaps = libquarn_mlkem768_decapsulate;
};

template <>
struct Core<1024> {
  static constexpr auto keypair = libquarn_mlkem1024_generate_keypair;
  static constexpr auto fromSeed = libquarn_mlkem1024_generate_keypair_from_seed;
  static constexpr auto encaps = libquarn_mlkem1024_encapsulate;
  static constexpr auto decaps = libquarn_mlkem1024_decapsulate;
};

}  // namespace


template <int Set>
MlKemKeyPair<Set> MlKemCBindgen<Set>::generateKeyPair() {
  MlKemKeyPair<Set> pair{Bytes(publicKeySize, 0), SecureBytes(privateKeySize, 0)};
  checkStatus(Core<Set>::keypair(pair.publicKey.data(), pair.privateKey.data()));
  return pair;
}

template <int Set>
MlKemKeyPair<Set> MlKemCBindgen<Set>::generateKeyPairFromSeed(ByteView seed) {
  if (seed.size() != seedSize) throw LibQuarnCBindgenError(Code::invalidInput);
  MlKemKeyPair<Set> pair{Bytes(publicKeySize, 0), SecureBytes(privateKeySize, 0)};
  checkStatus(Core<Set>::fromSeed(seed.data(), pair.publicKey.data(), pair.privateKey.data()));
  return pair;
}

template <int Set>
MlKemEncapsulation<Set> MlKemCBindgen<Set>::encapsulate(ByteView publicKey) {
  if (publicKey.size() != publicKeySize) throw LibQuarnCBindgenError(Code::invalidKey);
  MlKemEncapsulation<Set> result{Bytes(ciphertextSize, 0), SecureBytes(sharedSecretSize, 0)};
  checkStatus(Core<Set>::encaps(publicKey.data(), result.ciphertext.data(), result.sharedSecret.data()));
  return result;
}

template <int Set>
SecureBytes MlKemCBindgen<Set>::decapsulate(ByteView ciphertext, ByteView privateKey) {
  if (ciphertext.size() != ciphertextSize) throw LibQuarnCBindgenError(Code::invalidInput);
  if (privateKey.size() != privateKeySize) throw LibQuarnCBindgenError(Code::invalidKey);
  SecureBytes secret(sharedSecretSize, 0);
  checkStatus(Core<Set>::decaps(ciphertext.data(), privateKey.data(), secret.data()));
  return secret;
}

template struct MlKemCBindgen<512>;
template struct MlKemCBindgen<768>;
template struct MlKemCBindgen<1024>;

}  // namespace ob
