/* ML-DSA signatures (FIPS 204) of the crypto core: ML-DSA-44, ML-DSA-65 and ML-DSA-87.
 *
 * Keys and signatures are the standard's byte encodings. Signing is pure ML-DSA with an
 * empty context string, hedged with 32 fresh bytes from the operating system. Key and
 * signature buffers have exactly the sizes below; keys carry no length argument.
 *
 * Status codes (quarn_status.h): LIBQUARN_ERR_NULL_POINTER when a required pointer is null
 * (tested first, also for a zero length); LIBQUARN_ERR_OPERATION_FAILED when the entropy
 * source fails, when a private key does not decode (an s1 or s2 coefficient outside
 * [-eta, eta]: no signature it made would verify), or when a signature to verify
 * is longer than its set's size. A signature that does not verify is LIBQUARN_OK with the
 * verdict 0; a signature of any other length than the exact size never verifies.
 * Outputs are written only on LIBQUARN_OK. Functions keep no state and may run concurrently.
 */
#ifndef QUARN_MLDSA_H
#define QUARN_MLDSA_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/core/quarn_status.h"

#define LIBQUARN_MLDSA44_PUBLIC_KEY_BYTES 1312
#define LIBQUARN_MLDSA44_PRIVATE_KEY_BYTES 2560
#define LIBQUARN_MLDSA44_SIGNATURE_BYTES 2420
#define LIBQUARN_MLDSA65_PUBLIC_KEY_BYTES 1952
#define LIBQUARN_MLDSA65_PRIVATE_KEY_BYTES 4032
#define LIBQUARN_MLDSA65_SIGNATURE_BYTES 3309
#define LIBQUARN_MLDSA87_PUBLIC_KEY_BYTES 2592
#define LIBQUARN_MLDSA87_PRIVATE_KEY_BYTES 4896
#define LIBQUARN_MLDSA87_SIGNATURE_BYTES 4627

#ifdef __cplusplus
extern "C" {
#endif

int32_t libquarn_mldsa44_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_mldsa44_sign(const uint8_t* message, size_t message_len,
                              const uint8_t* private_key, uint8_t* signature,
                              size_t* signature_len);
int32_t libquarn_mldsa44_verify(const uint8_t* message, size_t message_len,
                                const uint8_t* signature, size_t signature_len,
                                const uint8_t* public_key, int32_t* result);

int32_t libquarn_mldsa65_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_mldsa65_sign(const uint8_t* message, uint64_t message_len,
                              const uint8_t* private_key, uint8_t* signature,
                              uint64_t* signature_len);
int32_t libquarn_mldsa65_verify(const uint8_t* message, uint64_t message_len,
                                const uint8_t* signature, uint64_t signature_len,
                                const uint8_t* public_key, int32_t* result);

int32_t libquarn_mldsa87_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_mldsa87_sign(const uint8_t* message, uint64_t message_len,
                              const uint8_t* private_key, uint8_t* signature,
                              uint64_t* signature_len);
int32_t libquarn_mldsa87_verify(const uint8_t* message, uint64_t message_len,
                                const uint8_t* signature, uint64_t signature_len,
                                const uint8_t* public_key, int32_t* result);

#ifdef __cplusplus
}
#endif

#endif
