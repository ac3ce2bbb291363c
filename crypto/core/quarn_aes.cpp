// AES-256-GCM on libcrypto: one-shot sealing with a fresh random nonce per message
// (nonce || ciphertext || tag) and streaming under a caller-supplied nonce.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

using ob::quarn::allocOrDie;
using ob::quarn::fatal;
using ob::quarn::wipeAndFree;

namespace {

// GCM's limit per message with a 96-bit nonce: 2^32 - 2 blocks of 16 bytes.
constexpr uint64_t kGcmMaxPlaintext = 68719476704ULL;
// EVP takes int lengths; larger inputs go through in pieces.
constexpr size_t kEvpPiece = size_t{1} << 30;

// Fetched once; the cipher object is immutable and shared by all threads afterwards.
const EVP_CIPHER* gcmCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

CipherCtx newCipherCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("cipher context allocation failed");
  return ctx;
}

bool initGcm(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* key, const uint8_t* nonce) {
  const EVP_CIPHER* cipher = gcmCipher();
  if (cipher == nullptr) return false;
  // The default IV length of AES-GCM is the 12 bytes we use.
  return encrypt ? EVP_EncryptInit_ex2(ctx, cipher, key, nonce, nullptr) == 1
                 : EVP_DecryptInit_ex2(ctx, cipher, key, nonce, nullptr) == 1;
}

// Runs EVP_CipherUpdate over any length; out == nullptr feeds AAD.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t len) {
  while (len > 0) {
    const size_t piece = std::min(len, kEvpPiece);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(piece)) != 1) return false;
    if (out != nullptr) out += piece;
    in += piece;
    len -= piece;
  }
  return true;
}

bool hasAad(const uint8_t* aad, size_t aadLen) { return aad != nullptr && aadLen != 0; }
// A length without its bytes is a caller's mistake, never "no additional data".
bool aadMissing(const uint8_t* aad, size_t aadLen) { return aad == nullptr && aadLen != 0; }

// Seals into out (plaintextLen + 28 bytes): nonce, ciphertext, tag.
bool sealInto(const uint8_t* plaintext, size_t plaintextLen, const uint8_t* key,
              const uint8_t* nonce, const uint8_t* aad, size_t aadLen, uint8_t* out) {
  CipherCtx ctx = newCipherCtx();
  if (!initGcm(ctx.get(), true, key, nonce)) return false;
  if (hasAad(aad, aadLen) && !cipherUpdate(ctx.get(), nullptr, aad, aadLen)) return false;
  uint8_t* ciphertext = out + LIBQUARN_AES_NONCE_LEN;
  if (!cipherUpdate(ctx.get(), ciphertext, plaintext, plaintextLen)) return false;
  int finalLen = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), ciphertext + plaintextLen, &finalLen) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, LIBQUARN_AES_TAG_LEN,
                          ciphertext + plaintextLen) != 1)
    return false;
  std::memmove(out, nonce, LIBQUARN_AES_NONCE_LEN);
  return true;
}

int32_t sealOneShot(const uint8_t* plaintext, size_t plaintextLen, const uint8_t* key,
                    const uint8_t* fixedNonce, const uint8_t* aad, size_t aadLen, uint8_t* out,
                    size_t* outLen) {
  if (plaintext == nullptr || key == nullptr || out == nullptr || outLen == nullptr || aadMissing(aad, aadLen))
    return LIBQUARN_ERR_NULL_POINTER;
  if (plaintextLen > kGcmMaxPlaintext) return LIBQUARN_ERR_OPERATION_FAILED;
  const size_t needed = plaintextLen + LIBQUARN_AES_OVERHEAD;
  if (needed > *outLen) {
    *outLen = needed;
    return LIBQUARN_ERR_BUFFER_TOO_SMALL;
  }
  uint8_t nonce[LIBQUARN_AES_NONCE_LEN];
  if (fixedNonce != nullptr) {
    std::memcpy(nonce, fixedNonce, sizeof nonce);
  } else if (RAND_bytes(nonce, sizeof nonce) != 1) {
    return LIBQUARN_ERR_OPERATION_FAILED;
  }
  // Sealing straight into the caller's buffer saves a copy of the whole message. A caller
  // that seals in place (output overlapping the plaintext) gets a private copy first, since
  // the ciphertext lands 12 bytes further on than the plaintext it replaces.
  const auto p = reinterpret_cast<std::uintptr_t>(plaintext);
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  const bool overlaps = plaintextLen != 0 && p < o + needed && o < p + plaintextLen;
  uint8_t* copy = nullptr;
  if (overlaps) {
    copy = static_cast<uint8_t*>(allocOrDie(plaintextLen));
    std::memcpy(copy, plaintext, plaintextLen);
    plaintext = copy;
  }
  const bool sealed = sealInto(plaintext, plaintextLen, key, nonce, aad, aadLen, out);
  wipeAndFree(copy, plaintextLen);
  // The only failures left at this point are libcrypto internals; the partial output is wiped
  // rather than left looking like a result.
  if (!sealed) {
    OPENSSL_cleanse(out, needed);
    return LIBQUARN_ERR_OPERATION_FAILED;
  }
  *outLen = needed;
  return LIBQUARN_OK;
}

bool overlapping(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return aLen != 0 && bLen != 0 && x < y + bLen && y < x + aLen;
}

// Decrypts and checks the tag; plaintext goes to `plain` (room for plainLen bytes).
bool openInto(const uint8_t* sealed, size_t plainLen, const uint8_t* key, const uint8_t* aad,
              size_t aadLen, uint8_t* plain) {
  CipherCtx ctx = newCipherCtx();
  if (!initGcm(ctx.get(), false, key, sealed)) return false;
  const uint8_t* ciphertext = sealed + LIBQUARN_AES_NONCE_LEN;
  uint8_t tag[LIBQUARN_AES_TAG_LEN];
  std::memcpy(tag, ciphertext + plainLen, sizeof tag);
  uint8_t tail[16];
  int finalLen = 0;
  return (!hasAad(aad, aadLen) || cipherUpdate(ctx.get(), nullptr, aad, aadLen)) &&
         cipherUpdate(ctx.get(), plain, ciphertext, plainLen) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, sizeof tag, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), tail, &finalLen) == 1;
}

int32_t openOneShot(const uint8_t* sealed, size_t sealedLen, const uint8_t* key, const uint8_t* aad,
                    size_t aadLen, uint8_t* out, size_t* outLen) {
  if (sealed == nullptr || key == nullptr || out == nullptr || outLen == nullptr || aadMissing(aad, aadLen))
    return LIBQUARN_ERR_NULL_POINTER;
  if (sealedLen < LIBQUARN_AES_OVERHEAD) return LIBQUARN_ERR_DECRYPTION_FAILED;
  const size_t plainLen = sealedLen - LIBQUARN_AES_OVERHEAD;
  if (plainLen > kGcmMaxPlaintext) return LIBQUARN_ERR_DECRYPTION_FAILED;
  const size_t capacity = *outLen;

  // With room and no overlap, the plaintext goes straight to the caller's buffer, which is
  // wiped again when the tag does not verify: the caller never sees unauthenticated bytes.
  if (plainLen <= capacity && !overlapping(out, plainLen, sealed, sealedLen)) {
    if (!openInto(sealed, plainLen, key, aad, aadLen, out)) {
      OPENSSL_cleanse(out, plainLen);
      return LIBQUARN_ERR_DECRYPTION_FAILED;
    }
    *outLen = plainLen;
    return LIBQUARN_OK;
  }

  // Too small a buffer (the tag is still checked first, so a forgery is reported as such) or
  // one overlapping the input: a private working buffer.
  auto* work = static_cast<uint8_t*>(allocOrDie(plainLen));
  int32_t status = LIBQUARN_OK;
  if (!openInto(sealed, plainLen, key, aad, aadLen, work)) {
    status = LIBQUARN_ERR_DECRYPTION_FAILED;
  } else if (plainLen > capacity) {
    *outLen = plainLen;
    status = LIBQUARN_ERR_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(out, work, plainLen);
    *outLen = plainLen;
  }
  wipeAndFree(work, plainLen);
  return status;
}

}  // namespace

struct libquarn_aes_ctx {
  EVP_CIPHER_CTX* evp;
  uint64_t processed;  // ciphertext bytes so far, bounded by the 32-bit block counter
  bool encrypt;
  bool spoilt;  // an update was refused after its input counted as consumed
};

namespace {

libquarn_aes_ctx* streamInit(bool encrypt, const uint8_t* key, const uint8_t* nonce,
                             const uint8_t* aad, size_t aadLen) {
  if (key == nullptr || nonce == nullptr || aadMissing(aad, aadLen)) return nullptr;
  CipherCtx evp = newCipherCtx();
  if (!initGcm(evp.get(), encrypt, key, nonce)) fatal("AES-GCM context set-up failed");
  if (hasAad(aad, aadLen) && !cipherUpdate(evp.get(), nullptr, aad, aadLen))
    fatal("AES-GCM additional data rejected");
  auto* ctx = static_cast<libquarn_aes_ctx*>(allocOrDie(sizeof(libquarn_aes_ctx)));
  *ctx = libquarn_aes_ctx{evp.release(), 0, encrypt, false};
  return ctx;
}

void streamRelease(libquarn_aes_ctx* ctx) {
  // EVP_CIPHER_CTX_free clears the key schedule and buffered keystream it holds.
  EVP_CIPHER_CTX_free(ctx->evp);
  wipeAndFree(ctx, sizeof *ctx);
}

int32_t streamUpdate(libquarn_aes_ctx* ctx, const uint8_t* input, size_t inputLen, uint8_t* out,
                     size_t* outLen) {
  if (ctx == nullptr || (input == nullptr && inputLen != 0) || out == nullptr || outLen == nullptr)
    return LIBQUARN_ERR_NULL_POINTER;
  if (ctx->processed + inputLen > kGcmMaxPlaintext || ctx->processed + inputLen < inputLen)
    fatal("AES-GCM stream exceeds its block counter");
  ctx->processed += inputLen;
  if (*outLen < inputLen) {
    // The piece counts as consumed, so the stream can no longer produce a valid tag.
    ctx->spoilt = true;
    return LIBQUARN_ERR_BUFFER_TOO_SMALL;
  }
  if (ctx->spoilt)
    return ctx->encrypt ? LIBQUARN_ERR_OPERATION_FAILED : LIBQUARN_ERR_DECRYPTION_FAILED;
  if (inputLen != 0 && !cipherUpdate(ctx->evp, out, input, inputLen))
    fatal("AES-GCM stream update failed");
  *outLen = inputLen;
  return LIBQUARN_OK;
}

void writeTrailing(uint8_t* out, size_t* outLen) {
  // Every update returned all of its output, so the final never has more to give.
  if (out != nullptr && outLen != nullptr) *outLen = 0;
}

}  // namespace

extern "C" {

int32_t libquarn_aes_encrypt(const uint8_t* plaintext, size_t plaintext_len, const uint8_t* key,
                             uint8_t* out, size_t* out_len) {
  return sealOneShot(plaintext, plaintext_len, key, nullptr, nullptr, 0, out, out_len);
}

int32_t libquarn_aes_encrypt_with_aad(const uint8_t* plaintext, size_t plaintext_len,
                                      const uint8_t* key, const uint8_t* aad, size_t aad_len,
                                      uint8_t* out, size_t* out_len) {
  return sealOneShot(plaintext, plaintext_len, key, nullptr, aad, aad_len, out, out_len);
}

int32_t libquarn_aes_decrypt(const uint8_t* sealed, size_t sealed_len, const uint8_t* key,
                             uint8_t* out, size_t* out_len) {
  return openOneShot(sealed, sealed_len, key, nullptr, 0, out, out_len);
}

int32_t libquarn_aes_decrypt_with_aad(const uint8_t* sealed, size_t sealed_len, const uint8_t* key,
                                      const uint8_t* aad, size_t aad_len, uint8_t* out,
                                      size_t* out_len) {
  return openOneShot(sealed, sealed_len, key, aad, aad_len, out, out_len);
}

libquarn_aes_ctx* libquarn_aes_encrypt_init(const uint8_t* key, const uint8_t* nonce,
                                            const uint8_t* aad, size_t aad_len) {
  return streamInit(true, key, nonce, aad, aad_len);
}

libquarn_aes_ctx* libquarn_aes_decrypt_init(const uint8_t* key, const uint8_t* nonce,
                                            const uint8_t* aad, size_t aad_len) {
  return streamInit(false, key, nonce, aad, aad_len);
}

int32_t libquarn_aes_encrypt_update(libquarn_aes_ctx* ctx, const uint8_t* input, size_t input_len,
                                    uint8_t* out, size_t* out_len) {
  return streamUpdate(ctx, input, input_len, out, out_len);
}

int32_t libquarn_aes_decrypt_update(libquarn_aes_ctx* ctx, const uint8_t* input, size_t input_len,
                                    uint8_t* out, size_t* out_len) {
  return streamUpdate(ctx, input, input_len, out, out_len);
}

int32_t libquarn_aes_encrypt_final(libquarn_aes_ctx* ctx, uint8_t* tag, uint8_t* out,
                                   size_t* out_len) {
  if (ctx == nullptr || tag == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  int32_t status = LIBQUARN_OK;
  if (ctx->spoilt) {
    // A refused update left a gap in the ciphertext: no tag would describe the stream.
    status = LIBQUARN_ERR_OPERATION_FAILED;
  } else {
    uint8_t tail[16];
    int tailLen = 0;
    if (EVP_EncryptFinal_ex(ctx->evp, tail, &tailLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->evp, EVP_CTRL_GCM_GET_TAG, LIBQUARN_AES_TAG_LEN, tag) != 1)
      fatal("AES-GCM tag computation failed");
    writeTrailing(out, out_len);
  }
  streamRelease(ctx);
  return status;
}

int32_t libquarn_aes_decrypt_final(libquarn_aes_ctx* ctx, const uint8_t* tag, uint8_t* out,
                                   size_t* out_len) {
  if (ctx == nullptr || tag == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  uint8_t expected[LIBQUARN_AES_TAG_LEN];
  std::memcpy(expected, tag, sizeof expected);
  uint8_t tail[16];
  int tailLen = 0;
  // libcrypto compares the whole tag without an early exit.
  const bool authentic =
      !ctx->spoilt &&
      EVP_CIPHER_CTX_ctrl(ctx->evp, EVP_CTRL_GCM_SET_TAG, sizeof expected, expected) == 1 &&
      EVP_DecryptFinal_ex(ctx->evp, tail, &tailLen) == 1;
  if (authentic) writeTrailing(out, out_len);
  streamRelease(ctx);
  return authentic ? LIBQUARN_OK : LIBQUARN_ERR_DECRYPTION_FAILED;
}

void libquarn_aes_encrypt_free(libquarn_aes_ctx* ctx) {
  if (ctx != nullptr) streamRelease(ctx);
}

void libquarn_aes_decrypt_free(libquarn_aes_ctx* ctx)
    __attribute__((alias("libquarn_aes_encrypt_free")));

int32_t libquarn_aes_generate_key(uint8_t* key_out) {
  if (key_out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  return libquarn_random_generate_key(LIBQUARN_AES_KEY_LEN, key_out);
}

}  // extern "C"

namespace ob::quarn {

std::int32_t aesSealWithNonceForTesting(const std::uint8_t* plaintext, std::size_t plaintextLen,
                                        const std::uint8_t* key, const std::uint8_t* nonce,
                                        const std::uint8_t* aad, std::size_t aadLen,
                                        std::uint8_t* out, std::size_t* outLen) {
  if (nonce == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  return sealOneShot(plaintext, plaintextLen, key, nonce, aad, aadLen, out, outLen);
}

}  // namespace ob::quarn
