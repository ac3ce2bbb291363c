// Argon2id (libargon2), HKDF and HMAC over SHA-256 / SHA-512 (libcrypto).
#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

using ob::quarn::allocOrDie;
using ob::quarn::fatal;
using ob::quarn::wipeAndFree;

namespace {

// The password hashing cost of the whole system; changing any of these breaks every vault.
constexpr uint32_t kArgonMemoryKiB = 65536;
constexpr uint32_t kArgonPasses = 3;
constexpr uint32_t kArgonLanes = 1;
constexpr uint64_t kArgonMaxLen = 0xFFFFFFFFULL;
constexpr size_t kArgonMinOutput = 4;
constexpr size_t kArgonMinSalt = 8;

enum class Hash { sha256, sha512 };

size_t hashLen(Hash h) { return h == Hash::sha256 ? 32 : 64; }
const char* hashName(Hash h) { return h == Hash::sha256 ? "SHA2-256" : "SHA2-512"; }

EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) fatal("HMAC unavailable in libcrypto");
  return mac;
}

struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// One HMAC computation over several pieces; the context clears its key copy when freed.
class Hmac {
 public:
  Hmac(Hash hash, const uint8_t* key, size_t keyLen) : ctx_(EVP_MAC_CTX_new(hmacAlgorithm())) {
    if (!ctx_) fatal("HMAC context allocation failed");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(hashName(hash)), 0),
        OSSL_PARAM_construct_end()};
    // An empty key is valid HMAC; libcrypto wants a non-null pointer for it.
    static const uint8_t kEmpty = 0;
    if (EVP_MAC_init(ctx_.get(), keyLen == 0 ? &kEmpty : key, keyLen, params) != 1)
      fatal("HMAC initialisation failed");
  }
  void update(const uint8_t* data, size_t len) {
    if (len != 0 && EVP_MAC_update(ctx_.get(), data, len) != 1) fatal("HMAC update failed");
  }
  void final(uint8_t* out, size_t outCapacity) {
    size_t written = 0;
    if (EVP_MAC_final(ctx_.get(), out, &written, outCapacity) != 1) fatal("HMAC final failed");
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx_;
};

int32_t hmac(Hash hash, const uint8_t* key, size_t keyLen, const uint8_t* message,
             size_t messageLen, uint8_t* out) {
  if (key == nullptr || message == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  Hmac mac(hash, key, keyLen);
  mac.update(message, messageLen);
  mac.final(out, hashLen(hash));
  return LIBQUARN_OK;
}

int32_t hkdf(Hash hash, const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
             const uint8_t* info, size_t infoLen, size_t outLen, uint8_t* out) {
  if (ikm == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (outLen == 0) return LIBQUARN_ERR_INVALID_INPUT;
  if ((saltLen != 0 && salt == nullptr) || (infoLen != 0 && info == nullptr))
    return LIBQUARN_ERR_NULL_POINTER;
  const size_t hl = hashLen(hash);
  if (outLen > 255 * hl) return LIBQUARN_ERR_OPERATION_FAILED;

  // Extract. An absent salt is hash-length zero bytes, which HMAC pads to the same key as
  // the empty string; the explicit zeros keep that visible.
  uint8_t zeros[64] = {};
  uint8_t prk[64];
  {
    Hmac extract(hash, saltLen == 0 ? zeros : salt, saltLen == 0 ? hl : saltLen);
    extract.update(ikm, ikmLen);
    extract.final(prk, sizeof prk);
  }

  // Expand into a working buffer so that the caller's output only ever holds the result.
  auto* okm = static_cast<uint8_t*>(allocOrDie(outLen));
  uint8_t block[64];
  size_t done = 0;
  for (unsigned counter = 1; done < outLen; ++counter) {
    Hmac expand(hash, prk, hl);
    if (counter > 1) expand.update(block, hl);
    expand.update(info, infoLen);
    const uint8_t c = static_cast<uint8_t>(counter);
    expand.update(&c, 1);
    expand.final(block, sizeof block);
    const size_t take = std::min(hl, outLen - done);
    std::memcpy(okm + done, block, take);
    done += take;
  }
  std::memcpy(out, okm, outLen);
  wipeAndFree(okm, outLen);
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(block, sizeof block);
  return LIBQUARN_OK;
}

}  // namespace

extern "C" {

int32_t libquarn_argon2_derive_key(const uint8_t* password, size_t password_len,
                                   const uint8_t* salt, size_t salt_len, size_t out_len,
                                   uint8_t* out) {
  if (password == nullptr || salt == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (out_len == 0) return LIBQUARN_ERR_INVALID_INPUT;
  if (out_len < kArgonMinOutput || out_len > kArgonMaxLen) return LIBQUARN_ERR_OPERATION_FAILED;
  if (password_len > kArgonMaxLen || salt_len < kArgonMinSalt || salt_len > kArgonMaxLen)
    return LIBQUARN_ERR_OPERATION_FAILED;

  auto* derived = static_cast<uint8_t*>(allocOrDie(out_len));
  // libargon2 zeroes its 64 MiB of work memory before releasing it.
  const int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password,
                                   password_len, salt, salt_len, derived, out_len);
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) fatal("Argon2id work memory allocation failed");
  if (rc == ARGON2_OK) std::memcpy(out, derived, out_len);
  wipeAndFree(derived, out_len);
  return rc == ARGON2_OK ? LIBQUARN_OK : LIBQUARN_ERR_OPERATION_FAILED;
}

int32_t libquarn_hkdf_sha256(const uint8_t* ikm, size_t ikm_len, const uint8_t* salt,
                             size_t salt_len, const uint8_t* info, size_t info_len, size_t out_len,
                             uint8_t* out) {
  return hkdf(Hash::sha256, ikm, ikm_len, salt, salt_len, info, info_len, out_len, out);
}

int32_t libquarn_hkdf_sha512(const uint8_t* ikm, size_t ikm_len, const uint8_t* salt,
                             size_t salt_len, const uint8_t* info, size_t info_len, size_t out_len,
                             uint8_t* out) {
  return hkdf(Hash::sha512, ikm, ikm_len, salt, salt_len, info, info_len, out_len, out);
}

int32_t libquarn_hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* message,
                             size_t message_len, uint8_t* out) {
  return hmac(Hash::sha256, key, key_len, message, message_len, out);
}

int32_t libquarn_hmac_sha512(const uint8_t* key, size_t key_len, const uint8_t* message,
                             size_t message_len, uint8_t* out) {
  return hmac(Hash::sha512, key, key_len, message, message_len, out);
}

}  // extern "C"
