/*
 * Flat C interface of the crypto core: AES-256-GCM (one-shot and streaming), AES keys,
 * Argon2id, HKDF, HMAC, BLAKE3, Ed25519, random numbers and SHA-2.
 *
 * Contract shared by every function here:
 *  - Variable-length inputs are (pointer, length); fixed-size inputs and outputs are a bare
 *    pointer to exactly the size given by the LIBQUARN_*_LEN constants below.
 *  - Every function returns a quarn_status.h code. Required pointers are tested first, all
 *    together (-7), then argument values (-3, -5), then the work. Outputs are written only on
 *    success, except that a -6 of one-shot AES writes back the needed length and a
 *    verification writes its verdict (1 valid, 0 invalid) with status 0.
 *  - Nothing is kept between calls: no locks, no shared mutable state beyond a processor
 *    feature cache filled once. Any function may run on any thread; a streaming handle is used
 *    by one thread at a time.
 *  - Streaming handles are heap objects owned by the caller. The final / finalize functions
 *    release the handle on every outcome except their own -7 (and -3 for a zero BLAKE3 output
 *    length); after that the handle must not be used again, not even freed.
 *  - Broken invariants (a failed allocation, an exhausted AES stream counter, the entropy
 *    source failing inside Ed25519 key generation) end the process instead of returning.
 */
#ifndef QUARN_H
#define QUARN_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/core/quarn_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIBQUARN_AES_KEY_LEN 32
#define LIBQUARN_AES_NONCE_LEN 12
#define LIBQUARN_AES_TAG_LEN 16
#define LIBQUARN_AES_OVERHEAD 28 /* nonce + tag around the ciphertext of a sealed message */

#define LIBQUARN_BLAKE3_OUT_LEN 32
#define LIBQUARN_BLAKE3_DEFAULT_BUFFER_SIZE 1048576
#define LIBQUARN_BLAKE3_MAX_BUFFER_SIZE 67108864 /* 64 MiB: larger pending buffers are refused */

#define LIBQUARN_ED25519_PUBLIC_KEY_LEN 32
#define LIBQUARN_ED25519_PRIVATE_KEY_LEN 32 /* the RFC 8032 seed */
#define LIBQUARN_ED25519_SIGNATURE_LEN 64

#define LIBQUARN_SALT_LEN 32
#define LIBQUARN_SHA256_LEN 32
#define LIBQUARN_SHA512_LEN 64
#define LIBQUARN_HMAC_SHA256_LEN 32
#define LIBQUARN_HMAC_SHA512_LEN 64

/* Opaque streaming contexts. Encryption and decryption share one AES context type. */
typedef struct libquarn_aes_ctx libquarn_aes_ctx;
typedef struct libquarn_blake3_ctx libquarn_blake3_ctx;

/* ---- AES-256-GCM one-shot ------------------------------------------------------------
 * Sealed message: nonce (12) || ciphertext (plaintext length) || tag (16). Encryption draws a
 * fresh random nonce for every message. *out_len holds the capacity on entry and the written
 * (or, with -6, the needed) length on return. AAD of length 0 (null or not) is no AAD; a null
 * AAD with a non-zero length is -7.
 * Encryption: -7 null plaintext/key/out/out_len, -4 set-up or sealing failure, -6 capacity.
 * Decryption: -7 as above, -5 shorter than 28 bytes or not authentic, -6 capacity (only for an
 * authentic message). A buffer with room receives the plaintext directly and is wiped again
 * when the tag does not verify. */
int32_t libquarn_aes_encrypt(const uint8_t* plaintext, size_t plaintext_len, const uint8_t* key,
                             uint8_t* out, size_t* out_len);
int32_t libquarn_aes_encrypt_with_aad(const uint8_t* plaintext, size_t plaintext_len,
                                      const uint8_t* key, const uint8_t* aad, size_t aad_len,
                                      uint8_t* out, size_t* out_len);
int32_t libquarn_aes_decrypt(const uint8_t* sealed, size_t sealed_len, const uint8_t* key,
                             uint8_t* out, size_t* out_len);
int32_t libquarn_aes_decrypt_with_aad(const uint8_t* sealed, size_t sealed_len, const uint8_t* key,
                                      const uint8_t* aad, size_t aad_len, uint8_t* out,
                                      size_t* out_len);

/* ---- AES-256-GCM streaming -----------------------------------------------------------
 * init returns null only for a null key or nonce, or a null AAD with a non-zero length. update: the output is exactly as long as
 * the input; -7 null handle/out/out_len or null input with a non-zero length; -6 capacity
 * below the input length (nothing written; the stream is spoilt and can only be freed).
 * The trailing output of final (out, out_len) is optional; when both are given the length 0
 * is written. Decryption final compares the tag in constant time: -5 on mismatch.
 * Updates of a decryption stream hand out unauthenticated plaintext. */
libquarn_aes_ctx* libquarn_aes_encrypt_init(const uint8_t* key, const uint8_t* nonce,
                                            const uint8_t* aad, size_t aad_len);
int32_t libquarn_aes_encrypt_update(libquarn_aes_ctx* ctx, const uint8_t* input, size_t input_len,
                                    uint8_t* out, size_t* out_len);
int32_t libquarn_aes_encrypt_final(libquarn_aes_ctx* ctx, uint8_t* tag, uint8_t* out,
                                   size_t* out_len);
void libquarn_aes_encrypt_free(libquarn_aes_ctx* ctx);

libquarn_aes_ctx* libquarn_aes_decrypt_init(const uint8_t* key, const uint8_t* nonce,
                                            const uint8_t* aad, size_t aad_len);
int32_t libquarn_aes_decrypt_update(libquarn_aes_ctx* ctx, const uint8_t* input, size_t input_len,
                                    uint8_t* out, size_t* out_len);
int32_t libquarn_aes_decrypt_final(libquarn_aes_ctx* ctx, const uint8_t* tag, uint8_t* out,
                                   size_t* out_len);
/* Same function as libquarn_aes_encrypt_free; releases either kind of context; null is a no-op. */
void libquarn_aes_decrypt_free(libquarn_aes_ctx* ctx);

/* 32 random bytes; -7 null, -4 entropy source failure. */
int32_t libquarn_aes_generate_key(uint8_t* key_out);

/* ---- Key derivation and MAC ----------------------------------------------------------
 * Argon2id v0x13, 65,536 KiB, 3 passes, 1 lane, no secret, no associated data.
 * -7 null password/salt/out; -3 out_len 0; -4 out_len < 4 or > 2^32-1, salt < 8 bytes,
 * password or salt longer than 2^32-1 bytes, or a computation error. */
int32_t libquarn_argon2_derive_key(const uint8_t* password, size_t password_len,
                                   const uint8_t* salt, size_t salt_len, size_t out_len,
                                   uint8_t* out);

/* HKDF (RFC 5869). salt and info may be null when their length is 0; an empty salt means
 * hash-length zero bytes. -7 null ikm/out; -3 out_len 0; then -7 null salt/info with a non-zero
 * length; -4 out_len above 255 hash lengths (8,160 / 16,320). */
int32_t libquarn_hkdf_sha256(const uint8_t* ikm, size_t ikm_len, const uint8_t* salt,
                             size_t salt_len, const uint8_t* info, size_t info_len, size_t out_len,
                             uint8_t* out);
int32_t libquarn_hkdf_sha512(const uint8_t* ikm, size_t ikm_len, const uint8_t* salt,
                             size_t salt_len, const uint8_t* info, size_t info_len, size_t out_len,
                             uint8_t* out);

/* HMAC (RFC 2104), any key length; -7 null key/message/out. Output 32 or 64 bytes. */
int32_t libquarn_hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* message,
                             size_t message_len, uint8_t* out);
int32_t libquarn_hmac_sha512(const uint8_t* key, size_t key_len, const uint8_t* message,
                             size_t message_len, uint8_t* out);

/* ---- BLAKE3 (unkeyed hash mode) -------------------------------------------------------
 * Streaming handles gather small updates in a pending buffer of buffer_size bytes (0: no
 * buffering); the digest never depends on it. Creation returns null only for a buffer_size
 * above LIBQUARN_BLAKE3_MAX_BUFFER_SIZE (an invalid input, not a lack of memory). */
int32_t libquarn_blake3_hash(const uint8_t* data, size_t data_len, uint8_t* out);
libquarn_blake3_ctx* libquarn_blake3_streaming_new(void);
libquarn_blake3_ctx* libquarn_blake3_streaming_new_with_buffer_size(size_t buffer_size);
int32_t libquarn_blake3_streaming_update(libquarn_blake3_ctx* ctx, const uint8_t* data,
                                         size_t data_len);
/* Writes the 32-byte digest and releases the handle; -7 (handle kept) for null arguments. */
int32_t libquarn_blake3_streaming_finalize(libquarn_blake3_ctx* ctx, uint8_t* out);
/* Writes out_len bytes of extendable output from position 0 and releases the handle;
 * -7 for null arguments, -3 for out_len 0 (handle kept in both cases). */
int32_t libquarn_blake3_streaming_finalize_with_length(libquarn_blake3_ctx* ctx, uint8_t* out,
                                                       size_t out_len);
int32_t libquarn_blake3_streaming_reset(libquarn_blake3_ctx* ctx);
void libquarn_blake3_streaming_free(libquarn_blake3_ctx* ctx);

/* ---- Ed25519 (RFC 8032, pure) ---------------------------------------------------------
 * The private key is the 32-byte seed. verify: -7 null pointer; -1 when the public key is not
 * the encoding of a curve point (verdict untouched); otherwise 0 with *valid 1 or 0. The
 * check is cofactorless and rejects a non-canonical S. */
int32_t libquarn_ed25519_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_ed25519_generate_keypair_from_seed32(const uint8_t* seed, uint8_t* public_key,
                                                      uint8_t* private_key);
int32_t libquarn_ed25519_sign(const uint8_t* message, size_t message_len,
                              const uint8_t* private_key, uint8_t* signature);
int32_t libquarn_ed25519_verify(const uint8_t* message, size_t message_len,
                                const uint8_t* signature, const uint8_t* public_key,
                                int32_t* valid);

/* ---- Random numbers (operating system entropy, requests of at most 256 bytes) ----------
 * -7 null output (tested first), -3 length/count 0, -4 entropy source failure (the output is
 * then left unchanged, except that an array may hold some new elements). */
int32_t libquarn_random_generate_bytes(size_t len, uint8_t* out);
int32_t libquarn_random_generate_nonce(size_t len, uint8_t* out); /* = generate_bytes */
int32_t libquarn_random_generate_key(size_t len, uint8_t* out);   /* working copy wiped */
int32_t libquarn_random_generate_salt(uint8_t* out);              /* 32 bytes */
int32_t libquarn_random_generate_u32(uint32_t* out);
int32_t libquarn_random_generate_u32_array(size_t count, uint32_t* out);
int32_t libquarn_random_generate_u64(uint64_t* out);
int32_t libquarn_random_generate_u64_array(size_t count, uint64_t* out);

/* ---- SHA-2 (FIPS 180-4) ----------------------------------------------------------------
 * -7 null data or digest pointer (also for length 0); any length, 0 included. */
int32_t libquarn_sha256_hash(const uint8_t* data, size_t data_len, uint8_t* out);
int32_t libquarn_sha512_hash(const uint8_t* data, size_t data_len, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_H */
