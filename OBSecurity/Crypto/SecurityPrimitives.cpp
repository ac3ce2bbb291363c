// The general-purpose primitives on OpenSSL and libargon2. ML-KEM has no system package and
// is provided by the crypto library's core (see MlKemBinding.cpp).
#include "OBSecurity/Crypto/SecurityPrimitives.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace ob::security::primitives {

namespace {

using Code = SecurityCryptoError::Code;

struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct KdfFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };

constexpr std::size_t kNonce = 12, kTag = 16, kAesKey = 32;
const std::uint8_t kEmpty = 0;

unsigned char* ptr(ByteView v) { return const_cast<unsigned char*>(v.empty() ? &kEmpty : v.data()); }

}  // namespace

Bytes sha256(ByteView data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  if (!SHA256(ptr(data), data.size(), out.data())) throw SecurityCryptoError(Code::invalidInput, "SHA-256 failed");
  return out;
}

Bytes hmacSha256(ByteView key, ByteView message) {
  Bytes out(32);
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), ptr(key), static_cast<int>(key.size()), ptr(message), message.size(), out.data(), &len))
    throw SecurityCryptoError(Code::invalidInput, "HMAC-SHA256 failed");
  return out;
}

SecureBytes hkdfSha512(ByteView ikm, std::optional<ByteView> salt, ByteView info, std::size_t length) {
  if (length < 1) throw SecurityCryptoError(Code::invalidInput, "HKDF output length must be at least 1");
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) throw SecurityCryptoError(Code::unsupported, "HKDF unavailable");
  static const std::uint8_t zeros[64] = {};
  const ByteView s = (salt && !salt->empty()) ? *salt : ByteView(zeros, sizeof zeros);
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(s), s.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size()),
      OSSL_PARAM_construct_end()};
  SecureBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    ERR_clear_error();
    throw SecurityCryptoError(Code::invalidInput, "HKDF-SHA512 failed");
  }
  return out;
}

SecureBytes argon2id(ByteView password, ByteView salt, std::size_t length) {
  if (length < 1) throw SecurityCryptoError(Code::invalidInput, "Argon2id output length must be at least 1");
  if (salt.size() < ARGON2_MIN_SALT_LENGTH || length < ARGON2_MIN_OUTLEN || password.size() > ARGON2_MAX_PWD_LENGTH)
    throw SecurityCryptoError(Code::encryptionFailed, "Argon2id rejected its parameters (salt of at least 8 bytes)");
  SecureBytes out(length);
  const int rc = argon2id_hash_raw(3, 65536, 1, ptr(password), password.size(), ptr(salt), salt.size(), out.data(),
                                   out.size());
  if (rc != ARGON2_OK) throw SecurityCryptoError(Code::encryptionFailed, std::string("Argon2id failed: ") + argon2_error_message(rc));
  return out;
}

SecureBytes randomBytes(std::size_t count) {
  if (count < 1) throw SecurityCryptoError(Code::invalidInput, "random byte count must be at least 1");
  SecureBytes out(count);
  if (RAND_priv_bytes(out.data(), static_cast<int>(count)) != 1) {
    ERR_clear_error();
    throw SecurityCryptoError(Code::randomFailed, "the random source failed");
  }
  return out;
}

Bytes aesGcmEncrypt(ByteView plaintext, ByteView key, std::optional<ByteView> aad) {
  if (key.size() != kAesKey) throw SecurityCryptoError(Code::invalidKey, "AES-256-GCM needs a 32-byte key");
  const auto nonce = randomBytes(kNonce);
  Bytes out(kNonce + plaintext.size() + kTag);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
  if (ok && aad && !aad->empty())
    ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad->data(), static_cast<int>(aad->size())) == 1;
  if (ok && !plaintext.empty())
    ok = EVP_EncryptUpdate(ctx.get(), out.data() + kNonce, &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonce + plaintext.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + plaintext.size()) == 1;
  if (!ok) {
    ERR_clear_error();
    throw SecurityCryptoError(Code::encryptionFailed, "AES-256-GCM encryption failed");
  }
  return out;
}

SecureBytes aesGcmDecrypt(ByteView sealed, ByteView key, std::optional<ByteView> aad) {
  if (key.size() != kAesKey) throw SecurityCryptoError(Code::invalidKey, "AES-256-GCM needs a 32-byte key");
  if (sealed.size() < kNonce + kTag) throw SecurityCryptoError(Code::invalidInput, "sealed data too short");
  const std::size_t n = sealed.size() - kNonce - kTag;
  SecureBytes out(n);
  Bytes tag(sealed.end() - kTag, sealed.end());
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1;
  if (ok && aad && !aad->empty())
    ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad->data(), static_cast<int>(aad->size())) == 1;
  if (ok && n > 0) ok = EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data() + kNonce, static_cast<int>(n)) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) == 1;
  if (!ok) {
    ERR_clear_error();
    throw SecurityCryptoError(Code::decryptionFailed, "AES-256-GCM decryption failed (wrong key or damaged data)");
  }
  return out;
}

Ed25519KeyPair ed25519KeyPairFromSeed32(ByteView seed) {
  if (seed.size() != 32) throw SecurityCryptoError(Code::invalidKey, "Ed25519 seed must be 32 bytes");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32));
  Ed25519KeyPair pair;
  pair.publicKey.resize(32);
  size_t len = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &len) != 1) {
    ERR_clear_error();
    throw SecurityCryptoError(Code::encryptionFailed, "Ed25519 key generation failed");
  }
  pair.privateKey = toSecureBytes(seed);
  return pair;
}

Bytes ed25519Sign(ByteView message, ByteView privateKey) {
  if (privateKey.size() != 32) throw SecurityCryptoError(Code::invalidKey, "Ed25519 private key must be 32 bytes");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Bytes sig(64);
  size_t len = 64;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, ptr(message), message.size()) != 1) {
    ERR_clear_error();
    throw SecurityCryptoError(Code::encryptionFailed, "Ed25519 signing failed");
  }
  return sig;
}

bool ed25519Verify(ByteView message, ByteView signature, ByteView publicKey) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), 64, ptr(message), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace ob::security::primitives
