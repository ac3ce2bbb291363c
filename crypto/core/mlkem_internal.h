// Deterministic ML-KEM entry points below the C interface, for known-answer tests only.
// The exported functions draw d, z and m from the entropy source and call these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ob::quarn {

enum class MlKemLevel { mlkem512, mlkem768, mlkem1024 };

struct MlKemSizes {
    size_t k;
    size_t publicKey;
    size_t privateKey;
    size_t ciphertext;
};

MlKemSizes mlkemSizes(MlKemLevel level);

// ML-KEM.KeyGen_internal(d, z) with seed = d || z. Always succeeds.
void mlkemKeyGenFromSeed(MlKemLevel level, const uint8_t seed[64], uint8_t* publicKey,
                         uint8_t* privateKey);

// ML-KEM.Encaps_internal(ek, m) after the encapsulation-key modulus check. Returns
// LIBQUARN_OK, or LIBQUARN_ERR_INVALID_INPUT (nothing written) for a key that fails the check.
int32_t mlkemEncapsulateWithMessage(MlKemLevel level, const uint8_t* publicKey, const uint8_t m[32],
                                    uint8_t* ciphertext, uint8_t sharedSecret[32]);

// ML-KEM.Decaps_internal(dk, c) with implicit rejection. Always succeeds.
void mlkemDecapsulate(MlKemLevel level, const uint8_t* ciphertext, const uint8_t* privateKey,
                      uint8_t sharedSecret[32]);

}  // namespace ob::quarn
