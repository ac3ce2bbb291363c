// Polynomial arithmetic of ML-KEM (FIPS 203) over Z_q[X]/(X^256 + 1), q = 3329.
//
// Coefficients are int16_t. Products go through Montgomery reduction (R = 2^16), sums through
// Barrett reduction; every routine here runs in time independent of coefficient values,
// except sampleNtt, whose rejection sampling only ever sees the public seed rho.
//
// Domains: ntt() takes plain coefficients of magnitude at most q and returns the NTT
// representation reduced to magnitude at most q. basemulAcc() adds a pointwise product that
// carries an extra factor R^-1; invNttFromMont() expects exactly that factor (and magnitude at
// most q, so reduce an accumulator first) and returns plain coefficients. polyToMont() cancels
// the factor where the result stays in the NTT domain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ob::quarn::mlkem {

inline constexpr int kN = 256;
inline constexpr int16_t kQ = 3329;

struct Poly {
    int16_t c[kN];
};

int16_t montgomeryReduce(int32_t a);  // a * R^-1 mod q, |a| < q * 2^15, result in (-q, q)
int16_t barrettReduce(int16_t a);     // a mod q, centred, result in (-q, q)
int16_t normalize(int16_t a);         // a mod q in [0, q)
uint16_t compress(uint16_t x, int d);  // x in [0, q): round(2^d * x / q) mod 2^d

void ntt(Poly& p);
void invNttFromMont(Poly& p);
void basemulAcc(Poly& acc, const Poly& a, const Poly& b);

// The three transforms above run on AVX2 when the processor offers it (checked once per
// process) and on portable code otherwise; both give bit-identical results. The explicit
// variants exist so tests can compare them; the Avx2 ones must only run when
// vectorPathAvailable() is true. setVectorPathAllowed(false) makes every caller in the
// process take the portable path (for tests).
void nttPortable(Poly& p);
void invNttFromMontPortable(Poly& p);
void basemulAccPortable(Poly& acc, const Poly& a, const Poly& b);
void nttAvx2(Poly& p);
void invNttFromMontAvx2(Poly& p);
void basemulAccAvx2(Poly& acc, const Poly& a, const Poly& b);
bool vectorPathAvailable();
void setVectorPathAllowed(bool allowed);
void polyToMont(Poly& p);
void polyReduce(Poly& p);
void polyNormalize(Poly& p);
void polyAdd(Poly& r, const Poly& a);
void polySub(Poly& r, const Poly& a);  // r = r - a

// Uniform polynomial in the NTT domain from SHAKE128(rho || b0 || b1).
void sampleNtt(Poly& p, const uint8_t rho[32], uint8_t b0, uint8_t b1);
// Centred binomial polynomial with parameter eta from SHAKE256(sigma || n).
void sampleCbdPrf(Poly& p, int eta, const uint8_t sigma[32], uint8_t n);

void encode12(uint8_t out[384], const Poly& p);  // p normalised to [0, q)
void decode12(Poly& p, const uint8_t in[384]);   // reduces each 12-bit value mod q
bool decode12IsReduced(const uint8_t in[384]);   // every 12-bit value already below q
void compressEncode(uint8_t* out, const Poly& p, int d);  // p normalised; writes 32 * d bytes
void decodeDecompress(Poly& p, const uint8_t* in, int d); // reads 32 * d bytes
void messageToPoly(Poly& p, const uint8_t m[32]);
void polyToMessage(uint8_t m[32], const Poly& p);  // p normalised

}  // namespace ob::quarn::mlkem
