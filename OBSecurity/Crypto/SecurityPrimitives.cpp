#include "OBSecurity/Crypto/SecurityPrimitives.h"

#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/HMACCBindgen.h"
#include "crypto/LibQuarn/KDFCBindgen.h"
#include "crypto/LibQuarn/RandomGenerator.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::security::primitives {

namespace {
constexpr const char* kMlKem768 = "ml-kem-768";
std::int64_t len(std::size_t n) { return static_cast<std::int64_t>(n); }
}  // namespace

Bytes sha256(ByteView data) { return SHA256CBindgen::hash(data); }

Bytes hmacSha256(ByteView key, ByteView message) { return HMACCBindgen::sha256(key, message); }

SecureBytes hkdfSha512(ByteView ikm, std::optional<ByteView> salt, ByteView info, std::size_t length) {
  return KDFCBindgen::hkdfSHA512(ikm, salt, info, len(length));
}

SecureBytes argon2id(ByteView password, ByteView salt, std::size_t length) {
  return KDFCBindgen::derivePassword(password, salt, len(length));
}

SecureBytes randomBytes(std::size_t count) { return RandomGenerator().generateBytes(len(count)); }

Bytes aesGcmEncrypt(ByteView plaintext, ByteView key, std::optional<ByteView> aad) {
  return aad && !aad->empty() ? AESCBindgen::encrypt(plaintext, key, *aad) : AESCBindgen::encrypt(plaintext, key);
}

SecureBytes aesGcmDecrypt(ByteView sealed, ByteView key, std::optional<ByteView> aad) {
  return aad && !aad->empty() ? AESCBindgen::decrypt(sealed, key, *aad) : AESCBindgen::decrypt(sealed, key);
}

KemKeyPair mlKem768KeyPairFromSeed(ByteView seed) { return Crypto::generateEncapsulationKeyFromSeed(seed, kMlKem768); }
KemEncapsulation mlKem768Encapsulate(ByteView publicKey) { return Crypto::encapsulate(publicKey, kMlKem768); }
SecureBytes mlKem768Decapsulate(ByteView ciphertext, ByteView privateKey) {
  return Crypto::decapsulate(ciphertext, privateKey, kMlKem768);
}

Ed25519KeyPair ed25519KeyPairFromSeed32(ByteView seed) { return Ed25519CBindgen::generateKeyPairFromSeed32(seed); }
Bytes ed25519Sign(ByteView message, ByteView privateKey) { return Ed25519CBindgen::sign(message, privateKey); }
bool ed25519Verify(ByteView message, ByteView signature, ByteView publicKey) {
  try {
    return Ed25519CBindgen::verify(message, signature, publicKey);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ob::security::primitives
