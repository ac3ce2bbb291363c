#include "crypto/LibQuarn/MlDsaCBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

using Code = LibQuarnCBindgenError::Code;

template <int Set>
struct Core;

template <>
struct Core<44> {
  static constexpr auto keypair = libquarn_mldsa44_generate_keypair;
  static constexpr auto sign = libquarn_mldsa44_sign;
  static constexpr auto verify = libquarn_mldsa44_verify;
};

template <>
struct Core<65> {
  static constexpr auto keypair = libquarn_mldsa65_generate_keypair;
  static constexpr auto sign = libquarn_mldsa65_sign;
  static constexpr auto verify = libquarn_mldsa65_verify;
};

template <>
struct Core<87> {
  static constexpr auto keypair = libquarn_mldsa87_generate_keypair;
  static constexpr auto sign = libquarn_mldsa87_sign;
  static constexpr auto verify = libquarn_mldsa87_verify;
};

}  // namespace

template <int Set>
MlDsaKeyPair<Set> MlDsaCBindgen<Set>::generateKeyPair() {
  MlDsaKeyPair<Set> pair{Bytes(publicKeySize, 0), SecureBytes(privateKeySize, 0)};
  checkStatus(Core<Set>::keypair(pair.publicKey.data(), pair.privateKey.data()));
  return pair;
}

template <int Set>
Bytes MlDsaCBindgen<Set>::sign(ByteView message, ByteView privateKey) {
  if (privateKey.size() != privateKeySize) throw LibQuarnCBindgenError(Code::invalidKey);
  return corecall::twoInputs<Bytes>(Core<Set>::sign, message, privateKey, signatureSize);
}

template <int Set>
bool MlDsaCBindgen<Set>::verify(ByteView message, ByteView signature, ByteView publicKey) {
  if (publicKey.size() != publicKeySize) throw LibQuarnCBindgenError(Code::invalidKey);
  std::int32_t valid = 0;
  checkStatus(Core<Set>::verify(corecall::in(message), message.size(), corecall::in(signature), signature.size(),
                                publicKey.data(), &valid));
  return valid == 1;
}

template struct MlDsaCBindgen<44>;
template struct MlDsaCBindgen<65>;
template struct MlDsaCBindgen<87>;

}  // namespace ob
