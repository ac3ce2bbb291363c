#include "crypto/LibQuarn/Crypto.h"

#include <string>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/BLAKE3CBindgen.h"
#include "crypto/LibQuarn/HMACCBindgen.h"
#include "crypto/LibQuarn/KDFCBindgen.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"
#include "crypto/LibQuarn/MlDsaCBindgen.h"
#include "crypto/LibQuarn/MlKemCBindgen.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob {

namespace {

enum class KemSet { k512, k768, k1024 };
enum class DsaSet { d44, d65, d87 };
enum class Digest { sha256, sha512, blake3 };
enum class Mac { sha256, sha512 };
enum class Hkdf { sha256, sha512 };

[[noreturn]] void unsupported(std::string_view name) { throw CryptoError::unsupportedAlgorithm(std::string(name)); }

void requireAes(std::string_view name) {
  if (name != "aes-256-gcm") unsupported(name);
}

KemSet kemSet(std::string_view name) {
  if (name == "ml-kem-512") return KemSet::k512;
  if (name == "ml-kem-768") return KemSet::k768;
  if (name == "ml-kem-1024") return KemSet::k1024;
  unsupported(name);
}

DsaSet dsaSet(std::string_view name) {
  if (name == "ml-dsa-44") return DsaSet::d44;
  if (name == "ml-dsa-65") return DsaSet::d65;
  if (name == "ml-dsa-87") return DsaSet::d87;
  unsupported(name);
}

Digest digest(std::string_view name) {
  if (name == "sha-256") return Digest::sha256;
  if (name == "sha-512") return Digest::sha512;
  if (name == "blake3") return Digest::blake3;
  unsupported(name);
}

Mac mac(std::string_view name) {
  if (name == "sha-256") return Mac::sha256;
  if (name == "sha-512") return Mac::sha512;
  unsupported(name);
}

Hkdf hkdf(std::string_view name) {
  if (name == "hkdf-sha256") return Hkdf::sha256;
  if (name == "hkdf-sha512") return Hkdf::sha512;
  unsupported(name);
}

template <class Pair>
Crypto::KeyPair toPair(Pair&& p) {
  return {std::move(p.publicKey), std::move(p.privateKey)};
}

template <class Enc>
Crypto::Encapsulation toEncapsulation(Enc&& e) {
  return {std::move(e.ciphertext), std::move(e.sharedSecret)};
}

Bytes computeMac(Mac m, ByteView key, ByteView message) {
  return m == Mac::sha256 ? HMACCBindgen::sha256(key, message) : HMACCBindgen::sha512(key, message);
}

}  // namespace

SecureBytes Crypto::generateEncryptionKey(std::string_view algorithm) {
  requireAes(algorithm);
  return AESCBindgen::generateKey();
}

Bytes Crypto::encrypt(ByteView plaintext, ByteView key, std::optional<ByteView> aad, std::string_view algorithm) {
  requireAes(algorithm);
  return aad ? AESCBindgen::encrypt(plaintext, key, *aad) : AESCBindgen::encrypt(plaintext, key);
}

SecureBytes Crypto::decrypt(ByteView sealed, ByteView key, std::optional<ByteView> aad, std::string_view algorithm) {
  requireAes(algorithm);
  return aad ? AESCBindgen::decrypt(sealed, key, *aad) : AESCBindgen::decrypt(sealed, key);
}

Bytes Crypto::getNonceFromCiphertext(ByteView sealed) {
  if (sealed.size() < AESCBindgen::nonceSize) {
    throw CryptoError::invalidInput("Ciphertext too short to contain nonce");
  }
  return toBytes(sealed.first(AESCBindgen::nonceSize));
}

Crypto::KeyPair Crypto::generateEncapsulationKey(std::string_view algorithm) {
  switch (kemSet(algorithm)) {
    case KemSet::k512: return toPair(MlKem512CBindgen::generateKeyPair());
    case KemSet::k768: return toPair(MlKem768CBindgen::generateKeyPair());
    case KemSet::k1024: break;
  }
  return toPair(MlKem1024CBindgen::generateKeyPair());
}

Crypto::KeyPair Crypto::generateEncapsulationKeyFromSeed(ByteView seed, std::string_view algorithm) {
  if (seed.size() != 64) {
    throw CryptoError::invalidInput("Seed must be exactly 64 bytes, got " + std::to_string(seed.size()) + " bytes");
  }
  switch (kemSet(algorithm)) {
    case KemSet::k512: return toPair(MlKem512CBindgen::generateKeyPairFromSeed(seed));
    case KemSet::k768: return toPair(MlKem768CBindgen::generateKeyPairFromSeed(seed));
    case KemSet::k1024: break;
  }
  return toPair(MlKem1024CBindgen::generateKeyPairFromSeed(seed));
}

Crypto::Encapsulation Crypto::encapsulate(ByteView publicKey, std::string_view algorithm) {
  switch (kemSet(algorithm)) {
    case KemSet::k512: return toEncapsulation(MlKem512CBindgen::encapsulate(publicKey));
    case KemSet::k768: return toEncapsulation(MlKem768CBindgen::encapsulate(publicKey));
    case KemSet::k1024: break;
  }
  return toEncapsulation(MlKem1024CBindgen::encapsulate(publicKey));
}

SecureBytes Crypto::decapsulate(ByteView ciphertext, ByteView privateKey, std::string_view algorithm) {
  switch (kemSet(algorithm)) {
    case KemSet::k512: return MlKem512CBindgen::decapsulate(ciphertext, privateKey);
    case KemSet::k768: return MlKem768CBindgen::decapsulate(ciphertext, privateKey);
    case KemSet::k1024: break;
  }
  return MlKem1024CBindgen::decapsulate(ciphertext, privateKey);
}

Crypto::KeyPair Crypto::generateSignatureKey(std::string_view algorithm) {
  switch (dsaSet(algorithm)) {
    case DsaSet::d44: return toPair(MlDsa44CBindgen::generateKeyPair());
    case DsaSet::d65: return toPair(MlDsa65CBindgen::generateKeyPair());
    case DsaSet::d87: break;
  }
  return toPair(MlDsa87CBindgen::generateKeyPair());
}

Bytes Crypto::sign(ByteView message, ByteView privateKey, std::string_view algorithm) {
  switch (dsaSet(algorithm)) {
    case DsaSet::d44: return MlDsa44CBindgen::sign(message, privateKey);
    case DsaSet::d65: return MlDsa65CBindgen::sign(message, privateKey);
    case DsaSet::d87: break;
  }
  return MlDsa87CBindgen::sign(message, privateKey);
}

bool Crypto::verify(ByteView message, ByteView signature, ByteView publicKey, std::string_view algorithm) {
  switch (dsaSet(algorithm)) {
    case DsaSet::d44: return MlDsa44CBindgen::verify(message, signature, publicKey);
    case DsaSet::d65: return MlDsa65CBindgen::verify(message, signature, publicKey);
    case DsaSet::d87: break;
  }
  return MlDsa87CBindgen::verify(message, signature, publicKey);
}

Bytes Crypto::hash(ByteView data, std::string_view algorithm) {
  switch (digest(algorithm)) {
    case Digest::sha256: return SHA256CBindgen::hash(data);
    case Digest::sha512: return SHA512CBindgen::hash(data);
    case Digest::blake3: break;
  }
  return BLAKE3CBindgen::hash(data);
}

Bytes Crypto::hmac(ByteView key, ByteView message, std::string_view algorithm) {
  return computeMac(mac(algorithm), key, message);
}

SecureBytes Crypto::derivePassword(ByteView password, ByteView salt, std::int64_t length) {
  return KDFCBindgen::derivePassword(password, salt, length);
}

SecureBytes Crypto::deriveKey(ByteView ikm, std::optional<ByteView> salt, std::optional<ByteView> info,
                              std::int64_t length, std::string_view algorithm) {
  return hkdf(algorithm) == Hkdf::sha256 ? KDFCBindgen::hkdfSHA256(ikm, salt, info, length)
                                         : KDFCBindgen::hkdfSHA512(ikm, salt, info, length);
}

bool Crypto::verifyHmac(ByteView key, ByteView message, ByteView expectedMac, std::string_view algorithm) {
  const Bytes computed = computeMac(mac(algorithm), key, message);
  return constantTimeEquals(computed, expectedMac);
}

}  // namespace ob
