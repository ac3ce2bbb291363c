// Keccak-f[1600] sponge with the SHA-3 and SHAKE instances of FIPS 202.
//
// One KeccakState is one sponge: initialise it with a rate and a domain suffix, absorb any
// number of pieces, then squeeze any number of pieces. The first squeeze pads and switches
// the sponge to squeezing; absorbing after that is a caller error. A state is plain data,
// owned by its caller and used by one thread at a time; callers that absorbed secrets wipe it
// with keccakWipe. No function allocates or fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ob::quarn {

struct KeccakState {
    uint64_t a[25];
    unsigned rate;      // bytes absorbed or squeezed per permutation
    unsigned pos;       // byte position inside the current block
    uint8_t suffix;     // domain bits followed by the first padding bit
    bool squeezing;
};

inline constexpr unsigned kShake128Rate = 168;
inline constexpr unsigned kShake256Rate = 136;
inline constexpr unsigned kSha3_256Rate = 136;
inline constexpr unsigned kSha3_512Rate = 72;
inline constexpr uint8_t kShakeSuffix = 0x1F;
inline constexpr uint8_t kSha3Suffix = 0x06;

void keccakF1600(uint64_t a[25]);
void keccakInit(KeccakState* s, unsigned rateBytes, uint8_t domainSuffix);
void keccakAbsorb(KeccakState* s, const uint8_t* in, size_t len);
void keccakSqueeze(KeccakState* s, uint8_t* out, size_t len);
void keccakWipe(KeccakState* s);

inline void shake128Init(KeccakState* s) { keccakInit(s, kShake128Rate, kShakeSuffix); }
inline void shake256Init(KeccakState* s) { keccakInit(s, kShake256Rate, kShakeSuffix); }

inline void keccakOneShot(unsigned rate, uint8_t suffix, uint8_t* out, size_t outLen,
                          const uint8_t* in, size_t inLen) {
    KeccakState s;
    keccakInit(&s, rate, suffix);
    keccakAbsorb(&s, in, inLen);
    keccakSqueeze(&s, out, outLen);
    keccakWipe(&s);
}

inline void sha3_256(uint8_t out[32], const uint8_t* in, size_t len) {
    keccakOneShot(kSha3_256Rate, kSha3Suffix, out, 32, in, len);
}
inline void sha3_512(uint8_t out[64], const uint8_t* in, size_t len) {
    keccakOneShot(kSha3_512Rate, kSha3Suffix, out, 64, in, len);
}
inline void shake128(uint8_t* out, size_t outLen, const uint8_t* in, size_t inLen) {
    keccakOneShot(kShake128Rate, kShakeSuffix, out, outLen, in, inLen);
}
inline void shake256(uint8_t* out, size_t outLen, const uint8_t* in, size_t inLen) {
    keccakOneShot(kShake256Rate, kShakeSuffix, out, outLen, in, inLen);
}

}  // namespace ob::quarn
