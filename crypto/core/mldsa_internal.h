// Deterministic ML-DSA entry points below the flat C interface, for the crypto core's own
// tests: key generation from a given seed, signing with a given rnd, an explicit context
// string or a precomputed message representative mu, and the public operations with an
// injectable entropy source. Nothing outside crypto/ includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ob::quarn::mldsa {

enum class ParameterSet { mlDsa44, mlDsa65, mlDsa87 };

struct Sizes {
    size_t publicKey;
    size_t secretKey;
    size_t signature;
};

Sizes sizesOf(ParameterSet set);

inline constexpr size_t kSeedBytes = 32;
inline constexpr size_t kRndBytes = 32;
inline constexpr size_t kMuBytes = 64;

// Fills out completely or returns false.
using EntropySource = bool (*)(uint8_t* out, size_t len);
bool systemEntropy(uint8_t* out, size_t len);

// ML-DSA.KeyGen_internal from the seed xi.
void keyPairFromSeed(ParameterSet set, const uint8_t seed[kSeedBytes], uint8_t* publicKey,
                     uint8_t* secretKey);

// Signs M' = 0 || |ctx| || ctx || message with the given rnd (all zero: deterministic).
// False, with nothing written, for a context above 255 bytes or a secret key the decoder
// rejects (coefficients of s1 or s2 out of range).
bool signWithRandomness(ParameterSet set, const uint8_t* message, size_t messageLen,
                        const uint8_t* context, size_t contextLen, const uint8_t* secretKey,
                        const uint8_t rnd[kRndBytes], uint8_t* signature);

// ML-DSA.Sign_internal from the message representative mu.
bool signMuWithRandomness(ParameterSet set, const uint8_t mu[kMuBytes], const uint8_t* secretKey,
                          const uint8_t rnd[kRndBytes], uint8_t* signature);

// Verification with a context string; key and signature lengths other than exact fail.
bool verifyWithContext(ParameterSet set, const uint8_t* message, size_t messageLen,
                       const uint8_t* context, size_t contextLen, const uint8_t* signature,
                       size_t signatureLen, const uint8_t* publicKey, size_t publicKeyLen);

bool verifyMu(ParameterSet set, const uint8_t mu[kMuBytes], const uint8_t* signature,
              size_t signatureLen, const uint8_t* publicKey, size_t publicKeyLen);

// The flat interface's operations with the entropy source passed in; statuses as there.
int32_t generateKeyPair(ParameterSet set, EntropySource entropy, uint8_t* publicKey,
                        uint8_t* secretKey);
int32_t sign(ParameterSet set, EntropySource entropy, const uint8_t* message, size_t messageLen,
             const uint8_t* secretKey, uint8_t* signature, size_t* signatureLen);
int32_t verify(ParameterSet set, const uint8_t* message, size_t messageLen,
               const uint8_t* signature, size_t signatureLen, const uint8_t* publicKey,
               int32_t* result);

}  // namespace ob::quarn::mldsa
