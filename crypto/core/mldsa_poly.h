// Polynomial arithmetic of ML-DSA (FIPS 204) over Z_q[X]/(X^256 + 1), q = 8380417.
//
// Coefficients are int32_t. Functions that see secret data run in constant time: reductions,
// rounding and hint computation use arithmetic masks, never branches or table look-ups on
// the values. Only useHint, which verification alone calls on public data, branches.
//
// Domains: ntt() maps a polynomial with coefficients below 9q in magnitude to the NTT domain;
// pointwise products are Montgomery products (they carry a factor 2^-32), and
// invNttFromMontgomery() removes that factor while inverting, so
// invNttFromMontgomery(pointwise(ntt(a), ntt(b))) is the plain product a*b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ob::quarn::mldsa {

inline constexpr int32_t kQ = 8380417;
inline constexpr int kN = 256;
inline constexpr int kD = 13;  // bits dropped from t by Power2Round
inline constexpr uint32_t kQInv = 58728449;  // q^-1 mod 2^32
inline constexpr int32_t kHalfQ = (kQ - 1) / 2;

struct Poly {
    int32_t c[kN];
};

// a * 2^-32 mod q, in (-q, q) for |a| < q * 2^31.
inline int32_t montgomeryReduce(int64_t a) {
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * kQInv);
    return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

// Congruent value of magnitude at most about 6.3 million, for a below 2^31 - 2^22.
// q is close to 2^23, so a >> 23 estimates the multiple of q to remove.
inline int32_t reduce32(int32_t a) {
    const int32_t t = (a + (1 << 22)) >> 23;
    return a - t * kQ;
}

// (-q, q) -> [0, q).
inline int32_t addQIfNegative(int32_t a) { return a + ((a >> 31) & kQ); }

// [0, 2q) -> [0, q).
inline int32_t subQIfAbove(int32_t a) { return addQIfNegative(a - kQ); }

// [0, q) -> the centred representative in [-(q-1)/2, (q-1)/2].
inline int32_t centre(int32_t a) { return a - (((kHalfQ - a) >> 31) & kQ); }

// All-ones when a == b, else zero; a and b below 2^31.
inline int32_t equalMask(uint32_t a, uint32_t b) {
    return -static_cast<int32_t>(((a ^ b) - 1u) >> 31);
}

// |a| for |a| < 2^31, without a branch.
inline int32_t absValue(int32_t a) {
    const int32_t m = a >> 31;
    return (a ^ m) - m;
}

void ntt(Poly& p);
void invNttFromMontgomery(Poly& p);

inline void pointwise(Poly& r, const Poly& a, const Poly& b) {
    for (int i = 0; i < kN; ++i) r.c[i] = montgomeryReduce(static_cast<int64_t>(a.c[i]) * b.c[i]);
}

inline void pointwiseAccumulate(Poly& r, const Poly& a, const Poly& b) {
    for (int i = 0; i < kN; ++i) r.c[i] += montgomeryReduce(static_cast<int64_t>(a.c[i]) * b.c[i]);
}

// Canonical [0, q) form of a polynomial with coefficients in (-q, q).
inline void toCanonical(Poly& p) {
    for (int i = 0; i < kN; ++i) p.c[i] = addQIfNegative(p.c[i]);
}

// Centred form of a polynomial with coefficients in (-q, q).
inline void toCentred(Poly& p) {
    for (int i = 0; i < kN; ++i) p.c[i] = centre(addQIfNegative(p.c[i]));
}

// Non-zero when some coefficient has magnitude >= bound (coefficients centred).
inline int32_t exceedsNorm(const Poly& p, int32_t bound) {
    int32_t bad = 0;
    for (int i = 0; i < kN; ++i) bad |= (bound - 1 - absValue(p.c[i])) >> 31;
    return bad;
}

// Power2Round for r in [0, q): r = r1 * 2^13 + r0 with r0 in (-2^12, 2^12].
inline void power2Round(int32_t r, int32_t& r1, int32_t& r0) {
    r1 = (r + (1 << (kD - 1)) - 1) >> kD;
    r0 = r - (r1 << kD);
}

// Decompose for r in [0, q) with alpha = 2 * gamma2: r = r1 * alpha + r0 with
// r0 in (-alpha/2, alpha/2], except that the top value r1 = (q-1)/alpha folds to 0 with
// r0 lowered by one. The division by alpha is a multiply and shift so that no compiler
// emits a variable-time divide for it.
template <int32_t Gamma2>
struct Rounding {
    static constexpr int32_t kAlpha = 2 * Gamma2;
    static constexpr int32_t kTop = (kQ - 1) / kAlpha;
    static constexpr uint64_t kMagic = ((uint64_t{1} << 48) + kAlpha - 1) / kAlpha;

    static int32_t divideByAlpha(uint32_t x) {  // exact for x < 2^24
        return static_cast<int32_t>((static_cast<uint64_t>(x) * kMagic) >> 48);
    }

    static void decompose(int32_t r, int32_t& r1, int32_t& r0) {
        r1 = divideByAlpha(static_cast<uint32_t>(r + Gamma2 - 1));
        r0 = r - r1 * kAlpha;
        const int32_t wrap = equalMask(static_cast<uint32_t>(r1), kTop);
        r1 &= ~wrap;
        r0 -= wrap & 1;
    }

    static int32_t highBits(int32_t r) {
        int32_t r1, r0;
        decompose(r, r1, r0);
        return r1;
    }

    // Verification only: h and r are public.
    static int32_t useHint(int32_t h, int32_t r) {
        int32_t r1, r0;
        decompose(r, r1, r0);
        if (!h) return r1;
        if (r0 > 0) return r1 == kTop - 1 ? 0 : r1 + 1;
        return r1 == 0 ? kTop - 1 : r1 - 1;
    }
};

// Little-endian bit packing of 256 coefficients into 32 * bits bytes.
// Plain form stores c; offset form stores (offset - c), as the key and signature encodings
// do for signed coefficients. Loop bounds depend only on bits, never on the values.
void packPlain(uint8_t* out, const Poly& p, int bits);
void packOffset(uint8_t* out, const Poly& p, int bits, int32_t offset);
void unpackPlain(Poly& p, const uint8_t* in, int bits);
void unpackOffset(Poly& p, const uint8_t* in, int bits, int32_t offset);

}  // namespace ob::quarn::mldsa
