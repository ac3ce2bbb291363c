#include "crypto/LibQuarn/AESCBindgen.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

void requireKey(ByteView key) {
  if (key.size() != AESCBindgen::keySize) throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::invalidKey);
}

void requireSealed(ByteView sealed) {
  if (sealed.size() < AESCBindgen::overhead) {
    throw LibQuarnCBindgenError(LibQuarnCBindgenError::Code::invalidInput);
  }
}

}  // namespace

SecureBytes AESCBindgen::generateKey() {
  SecureBytes key(keySize, 0);
  checkStatus(libquarn_aes_generate_key(key.data()));
  return key;
}

Bytes AESCBindgen::encrypt(ByteView plaintext, ByteView key) {
  requireKey(key);
  return corecall::twoInputs<Bytes>(libquarn_aes_encrypt, plaintext, key, plaintext.size() + overhead);
}

Bytes AESCBindgen::encrypt(ByteView plaintext, ByteView key, ByteView aad) {
  requireKey(key);
  return corecall::threeInputs<Bytes>(libquarn_aes_encrypt_with_aad, plaintext, key, aad,
                                      plaintext.size() + overhead);
}

SecureBytes AESCBindgen::decrypt(ByteView sealed, ByteView key) {
  requireKey(key);
  requireSealed(sealed);
  return corecall::twoInputs<SecureBytes>(libquarn_aes_decrypt, sealed, key, sealed.size() - overhead);
}

SecureBytes AESCBindgen::decrypt(ByteView sealed, ByteView key, ByteView aad) {
  requireKey(key);
  requireSealed(sealed);
  return corecall::threeInputs<SecureBytes>(libquarn_aes_decrypt_with_aad, sealed, key, aad,
                                            sealed.size() - overhead);
}

}  // namespace ob
