#include "crypto/LibQuarn/Ed25519CBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {
using Code = LibQuarnCBindgenError::Code;
}

Ed25519KeyPair Ed25519CBindgen::generateKeyPair() {
  Ed25519KeyPair pair{Bytes(keySize, 0), SecureBytes(keySize, 0)};
  checkStatus(libquarn_ed25519_generate_keypair(pair.publicKey.data(), pair.privateKey.data()));
  return pair;
}

Ed25519KeyPair Ed25519CBindgen::generateKeyPairFromSeed32(ByteView seed) {
  // The core reads exactly 32 bytes; any other length must never become a key pair.
  if (seed.size() != keySize) throw LibQuarnCBindgenError(Code::invalidInput);
  Ed25519KeyPair pair{Bytes(keySize, 0), SecureBytes(keySize, 0)};
  checkStatus(libquarn_ed25519_generate_keypair_from_seed32(seed.data(), pair.publicKey.data(), pair.privateKey.data()));
  return pair;
}

Bytes Ed25519CBindgen::sign(ByteView message, ByteView privateKey) {
  if (privateKey.size() != keySize) throw LibQuarnCBindgenError(Code::invalidKey);
  Bytes signature(signatureSize, 0);
  checkStatus(libquarn_ed25519_sign(corecall::in(message), message.size(), privateKey.data(), signature.data()));
  return signature;
}

bool Ed25519CBindgen::verify(ByteView message, ByteView signature, ByteView publicKey) {
  if (signature.size() != signatureSize) throw LibQuarnCBindgenError(Code::invalidInput);
  if (publicKey.size() != keySize) throw LibQuarnCBindgenError(Code::invalidKey);
  std::int32_t valid = 0;
  checkStatus(libquarn_ed25519_verify(corecall::in(message), message.size(), signature.data(), publicKey.data(), &valid));
  return valid == 1;
}

}  // namespace ob
