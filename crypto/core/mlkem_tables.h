// Constants of the ML-KEM number-theoretic transform, computed at compile time from
// zeta = 17 (the primitive 256th root of unity mod q of FIPS 203) rather than typed in.
// Shared by the portable and the vectorised arithmetic so both use the same values.
#pragma once

#include "crypto/core/mlkem_poly.h"

#include <array>
#include <cstdint>

namespace ob::quarn::mlkem::tables {

inline constexpr int32_t kQ32 = kQ;
inline constexpr uint32_t kQinv = 62209;  // q^-1 mod 2^16
static_assert((kQ32 * kQinv) % 65536 == 1);

constexpr int32_t powMod(int32_t base, uint32_t e) {
    int64_t r = 1, b = base % kQ32;
    for (; e; e >>= 1, b = b * b % kQ32)
        if (e & 1) r = r * b % kQ32;
    return static_cast<int32_t>(r);
}
static_assert(powMod(17, 128) == kQ32 - 1, "17 must have order 256 mod q");

constexpr unsigned bitRev7(unsigned i) {
    unsigned r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
    return r;
}

// x * R mod q as a centred int16 (R = 2^16).
constexpr int16_t toMontCentred(int32_t x) {
    int32_t m = static_cast<int32_t>((int64_t{x} * 65536) % kQ32);
    if (m > kQ32 / 2) m -= kQ32;
    return static_cast<int16_t>(m);
}

// b * q^-1 mod 2^16, the second factor of a Montgomery product by the constant b.
constexpr int16_t timesQinv(int16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(b)) * kQinv));
}

// zeta^BitRev7(i) in Montgomery form: the butterfly factors of the transform.
constexpr std::array<int16_t, 128> makeZetas() {
    std::array<int16_t, 128> z{};
    for (unsigned i = 0; i < 128; ++i) z[i] = toMontCentred(powMod(17, bitRev7(i)));
    return z;
}
// gamma_i = zeta^(2 BitRev7(i) + 1) in Montgomery form: the base multiplication factors.
constexpr std::array<int16_t, 128> makeGammas() {
    std::array<int16_t, 128> g{};
    for (unsigned i = 0; i < 128; ++i) g[i] = toMontCentred(powMod(17, 2 * bitRev7(i) + 1));
    return g;
}

inline constexpr auto kZetas = makeZetas();
inline constexpr auto kGammas = makeGammas();

// R^2 mod q: a Montgomery product with it multiplies by R.
inline constexpr int16_t kRSquared = static_cast<int16_t>(powMod(65536 % kQ32, 2));
// R^2 / 128 mod q: the inverse transform's scaling, which also cancels the R^-1 of basemul.
inline constexpr int16_t kInvNttScale =
    static_cast<int16_t>(int64_t{kRSquared} * powMod(128, kQ32 - 2) % kQ32);

// Per-coefficient butterfly factors of the layers with distance len < 16, for code that
// processes 16 coefficients at once: entry j holds the factor of the block containing j.
// Forward layer len uses zeta index 128/len + block, the inverse 256/len - 1 - block.
struct Expanded {
    std::array<int16_t, kN> value{};
    std::array<int16_t, kN> valueQinv{};
};

constexpr Expanded expandZetas(unsigned len, bool inverse) {
    Expanded e{};
    for (unsigned j = 0; j < kN; ++j) {
        const unsigned block = j / (2 * len);
        const unsigned idx = inverse ? 256 / len - 1 - block : 128 / len + block;
        e.value[j] = kZetas[idx];
        e.valueQinv[j] = timesQinv(kZetas[idx]);
    }
    return e;
}

constexpr Expanded expandGammas() {
    Expanded e{};
    for (unsigned i = 0; i < kN / 2; ++i) {
        e.value[2 * i] = kGammas[i];
        e.valueQinv[2 * i] = timesQinv(kGammas[i]);
    }
    return e;
}

}  // namespace ob::quarn::mlkem::tables
