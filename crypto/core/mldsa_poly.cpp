#include "crypto/core/mldsa_poly.h"

#include <array>

namespace ob::quarn::mldsa {
namespace {

constexpr int64_t powMod(int64_t base, int64_t exp) {
    int64_t result = 1;
    base %= kQ;
    while (exp > 0) {
        if (exp & 1) result = result * base % kQ;
        base = base * base % kQ;
        exp >>= 1;
    }
    return result;
}

constexpr int bitReverse8(int k) {
    int r = 0;
    for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1) << (7 - i);
    return r;
}

constexpr int64_t kMont = (int64_t{1} << 32) % kQ;  // 2^32 mod q

// zeta^bitrev8(k) for the primitive 512th root of unity zeta = 1753, in Montgomery form and
// centred, so one Montgomery reduction of zeta_k * x yields zeta^brv(k) * x.
constexpr std::array<int32_t, kN> makeZetas() {
    std::array<int32_t, kN> z{};
    for (int k = 0; k < kN; ++k) {
        int64_t v = powMod(1753, bitReverse8(k)) * kMont % kQ;
        if (v > kHalfQ) v -= kQ;
        z[k] = static_cast<int32_t>(v);
    }
    return z;
}

constexpr std::array<int32_t, kN> kZetas = makeZetas();

// 2^64 / 256 mod q: cancels the 2^-32 of a pointwise Montgomery product and the factor 256
// of the unscaled inverse transform, through one final Montgomery reduction.
constexpr int64_t kInverseScale = kMont * kMont % kQ * powMod(256, kQ - 2) % kQ;

// The last inverse layer's twiddle (-zeta_1) folded into the scale, for the lower halves.
constexpr int64_t kInverseScaleTwiddled =
    (kInverseScale * ((kQ - kZetas[1]) % kQ) % kQ) * powMod(kMont, kQ - 2) % kQ;

}  // namespace

void ntt(Poly& p) {
    int k = 0;
    for (int len = 128; len > 0; len >>= 1) {
        for (int start = 0; start < kN; start += 2 * len) {
            const int64_t zeta = kZetas[++k];
            for (int j = start; j < start + len; ++j) {
                const int32_t t = montgomeryReduce(zeta * p.c[j + len]);
                p.c[j + len] = p.c[j] - t;
                p.c[j] = p.c[j] + t;
            }
        }
    }
}

void invNttFromMontgomery(Poly& p) {
    // Sums of products arrive here; after this reduction every coefficient stays below
    // 256 * 6.3e6 < 2^31 through the eight unreduced butterfly layers.
    for (int i = 0; i < kN; ++i) p.c[i] = reduce32(p.c[i]);
    int k = kN;
    for (int len = 1; len < kN / 2; len <<= 1) {
        for (int start = 0; start < kN; start += 2 * len) {
            const int64_t zeta = -kZetas[--k];
            for (int j = start; j < start + len; ++j) {
                const int32_t t = p.c[j];
                p.c[j] = t + p.c[j + len];
                p.c[j + len] = montgomeryReduce(zeta * (t - p.c[j + len]));
            }
        }
    }
    // Last layer merged with the scaling.
    for (int j = 0; j < kN / 2; ++j) {
        const int32_t t = p.c[j];
        const int32_t u = p.c[j + kN / 2];
        p.c[j] = montgomeryReduce(kInverseScale * (t + u));
        p.c[j + kN / 2] = montgomeryReduce(kInverseScaleTwiddled * (t - u));
    }
}

namespace {

template <bool Offset>
void packBits(uint8_t* out, const Poly& p, int bits, int32_t offset) {
    uint64_t acc = 0;
    int filled = 0;
    for (int i = 0; i < kN; ++i) {
        const uint32_t v = static_cast<uint32_t>(Offset ? offset - p.c[i] : p.c[i]);
        acc |= static_cast<uint64_t>(v) << filled;
        filled += bits;
        while (filled >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            filled -= 8;
        }
    }
}

template <bool Offset>
void unpackBits(Poly& p, const uint8_t* in, int bits, int32_t offset) {
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    uint64_t acc = 0;
    int filled = 0;
    for (int i = 0; i < kN; ++i) {
        while (filled < bits) {
            acc |= static_cast<uint64_t>(*in++) << filled;
            filled += 8;
        }
        const int32_t v = static_cast<int32_t>(acc & mask);
        acc >>= bits;
        filled -= bits;
        p.c[i] = Offset ? offset - v : v;
    }
}

}  // namespace

void packPlain(uint8_t* out, const Poly& p, int bits) { packBits<false>(out, p, bits, 0); }
void packOffset(uint8_t* out, const Poly& p, int bits, int32_t offset) {
    packBits<true>(out, p, bits, offset);
}
void unpackPlain(Poly& p, const uint8_t* in, int bits) { unpackBits<false>(p, in, bits, 0); }
void unpackOffset(Poly& p, const uint8_t* in, int bits, int32_t offset) {
    unpackBits<true>(p, in, bits, offset);
}

}  // namespace ob::quarn::mldsa
