/* ML-KEM key encapsulation (FIPS 203) at the three parameter sets ML-KEM-512, -768 and -1024.
 *
 * Every buffer has the fixed size of its parameter set (below); no lengths are passed and the
 * caller guarantees the sizes. Pointers are tested first: any null pointer returns
 * LIBQUARN_ERR_NULL_POINTER and writes nothing. Outputs are written only on success, after
 * all inputs have been read, so an output may share memory with an input.
 *
 * - generate_keypair: a key pair from 64 bytes of fresh operating-system entropy, the same
 *   pair generate_keypair_from_seed gives for those bytes.
 * - generate_keypair_from_seed: the deterministic key pair of the 64-byte seed d || z.
 * - encapsulate: 32 bytes of fresh entropy as the message; the encapsulation key must pass the
 *   modulus check of FIPS 203 (every coefficient below q), otherwise LIBQUARN_ERR_INVALID_INPUT.
 * - decapsulate: the decapsulation key must pass the checks of FIPS 203 section 7.3 (the
 *   stored hash equals H(ek) of the stored ek, and that ek passes the modulus check),
 *   otherwise LIBQUARN_ERR_INVALID_INPUT with nothing written; keys made by the key
 *   generation always pass. Implicit rejection: a ciphertext not made for the key yields a
 *   pseudo-random secret with status LIBQUARN_OK.
 *
 * The functions keep no state, take no locks and may run concurrently on any thread. A failing
 * entropy source makes generate_keypair and encapsulate return LIBQUARN_ERR_OPERATION_FAILED
 * with nothing written: key material is never produced from anything less.
 * Secret-dependent work runs in constant time, and secret working copies are wiped. */
#ifndef QUARN_MLKEM_H
#define QUARN_MLKEM_H

#include <stdint.h>

#include "crypto/core/quarn_status.h"

#define LIBQUARN_MLKEM_SEED_BYTES 64
#define LIBQUARN_MLKEM_SHARED_SECRET_BYTES 32

#define LIBQUARN_MLKEM512_PUBLIC_KEY_BYTES 800
#define LIBQUARN_MLKEM512_PRIVATE_KEY_BYTES 1632
#define LIBQUARN_MLKEM512_CIPHERTEXT_BYTES 768

#define LIBQUARN_MLKEM768_PUBLIC_KEY_BYTES 1184
#define LIBQUARN_MLKEM768_PRIVATE_KEY_BYTES 2400
#define LIBQUARN_MLKEM768_CIPHERTEXT_BYTES 1088

#define LIBQUARN_MLKEM1024_PUBLIC_KEY_BYTES 1568
#define LIBQUARN_MLKEM1024_PRIVATE_KEY_BYTES 3168
#define LIBQUARN_MLKEM1024_CIPHERTEXT_BYTES 1568

#ifdef __cplusplus
extern "C" {
#endif

int32_t libquarn_mlkem512_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_mlkem512_generate_keypair_from_seed(const uint8_t* seed, uint8_t* public_key,
                                                     uint8_t* private_key);
int32_t libquarn_mlkem512_encapsulate(const uint8_t* public_key, uint8_t* ciphertext,
                                      uint8_t* shared_secret);
int32_t libquarn_mlkem512_decapsulate(const uint8_t* ciphertext, const uint8_t* private_key,
                                      uint8_t* shared_secret);

int32_t libquarn_mlkem768_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_mlkem768_generate_keypair_from_seed(const uint8_t* seed, uint8_t* public_key,
                                                     uint8_t* private_key);
int32_t libquarn_mlkem768_encapsulate(const uint8_t* public_key, uint8_t* ciphertext,
                                      uint8_t* shared_secret);
int32_t libquarn_mlkem768_decapsulate(const uint8_t* ciphertext, const uint8_t* private_key,
                                      uint8_t* shared_secret);

int32_t libquarn_mlkem1024_generate_keypair(uint8_t* public_key, uint8_t* private_key);
int32_t libquarn_mlkem1024_generate_keypair_from_seed(const uint8_t* seed, uint8_t* public_key,
                                                      uint8_t* private_key);
int32_t libquarn_mlkem1024_encapsulate(const uint8_t* public_key, uint8_t* ciphertext,
                                       uint8_t* shared_secret);
int32_t libquarn_mlkem1024_decapsulate(const uint8_t* ciphertext, const uint8_t* private_key,
                                       uint8_t* shared_secret);

#ifdef __cplusplus
}
#endif

#endif
