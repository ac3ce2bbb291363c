#include "crypto/core/mlkem_poly.h"

#include "crypto/core/keccak.h"
#include "crypto/core/mlkem_tables.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ob::quarn::mlkem {
namespace {

using namespace tables;

inline int16_t fqmul(int16_t a, int16_t b) { return montgomeryReduce(int32_t{a} * b); }

inline uint32_t load32le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t load24le(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }

// floor(n / (2q)) for n < 2^24 by multiplication: exact since n * (M - 2^40 / 2q) / 2^40 stays
// below 1 / 2q. Division instructions are not constant time on every processor.
constexpr uint64_t kDiv2qMul = ((uint64_t{1} << 40) + 2 * kQ32 - 1) / (2 * kQ32);

}  // namespace

int16_t montgomeryReduce(int32_t a) {
    const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) * kQinv));
    return static_cast<int16_t>((a - int32_t{t} * kQ32) >> 16);
}

int16_t barrettReduce(int16_t a) {
    constexpr int32_t v = ((1 << 26) + kQ32 / 2) / kQ32;
    const int16_t t = static_cast<int16_t>((v * a + (1 << 25)) >> 26);
    return static_cast<int16_t>(a - t * kQ);
}

int16_t normalize(int16_t a) {
    int16_t r = barrettReduce(a);
    r = static_cast<int16_t>(r + ((r >> 15) & kQ));
    return r;
}

uint16_t compress(uint16_t x, int d) {
    const uint64_t n = (uint64_t{x} << (d + 1)) + kQ32;
    return static_cast<uint16_t>(((n * kDiv2qMul) >> 40) & ((1u << d) - 1));
}

void nttPortable(Poly& p) {
    int16_t* f = p.c;
    unsigned i = 1;
    for (unsigned len = 128; len >= 2; len >>= 1) {
        for (unsigned start = 0; start < kN; start += 2 * len) {
            const int16_t zeta = kZetas[i++];
            for (unsigned j = start; j < start + len; ++j) {
                const int16_t t = fqmul(zeta, f[j + len]);
                f[j + len] = static_cast<int16_t>(f[j] - t);
                f[j] = static_cast<int16_t>(f[j] + t);
            }
        }
    }
    polyReduce(p);
}

void invNttFromMontPortable(Poly& p) {
    int16_t* f = p.c;
    unsigned i = 127;
    for (unsigned len = 2; len <= 128; len <<= 1) {
        for (unsigned start = 0; start < kN; start += 2 * len) {
            const int16_t zeta = kZetas[i--];
            for (unsigned j = start; j < start + len; ++j) {
                const int16_t t = f[j];
                f[j] = barrettReduce(static_cast<int16_t>(t + f[j + len]));
                f[j + len] = fqmul(zeta, static_cast<int16_t>(f[j + len] - t));
            }
        }
    }
    for (auto& c : p.c) c = fqmul(c, kInvNttScale);
}

void basemulAccPortable(Poly& acc, const Poly& a, const Poly& b) {
    for (unsigned i = 0; i < kN / 2; ++i) {
        const int16_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1];
        const int16_t b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
        const int16_t c0 = static_cast<int16_t>(fqmul(fqmul(a1, b1), kGammas[i]) + fqmul(a0, b0));
        const int16_t c1 = static_cast<int16_t>(fqmul(a0, b1) + fqmul(a1, b0));
        acc.c[2 * i] = static_cast<int16_t>(acc.c[2 * i] + c0);
        acc.c[2 * i + 1] = static_cast<int16_t>(acc.c[2 * i + 1] + c1);
    }
}

namespace {

// AVX2, BMI1, BMI2, FMA and MOVBE as reported by CPUID, and YMM state enabled by the OS.
bool detectVectorPath() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool fma = c & (1u << 12), movbe = c & (1u << 22), osxsave = c & (1u << 27), avx = c & (1u << 28);
    if (!(fma && movbe && osxsave && avx)) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6u) != 6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) && (b & (1u << 3)) && (b & (1u << 8));
#else
    return false;
#endif
}

std::atomic<bool> gVectorPathAllowed{true};

inline bool useVectorPath() {
    static const bool available = detectVectorPath();  // filled once, thread-safe
    return available && gVectorPathAllowed.load(std::memory_order_relaxed);
}

}  // namespace

bool vectorPathAvailable() {
    static const bool available = detectVectorPath();
    return available;
}

void setVectorPathAllowed(bool allowed) { gVectorPathAllowed.store(allowed, std::memory_order_relaxed); }

void ntt(Poly& p) {
    if (useVectorPath()) return nttAvx2(p);
    nttPortable(p);
}

void invNttFromMont(Poly& p) {
    if (useVectorPath()) return invNttFromMontAvx2(p);
    invNttFromMontPortable(p);
}

void basemulAcc(Poly& acc, const Poly& a, const Poly& b) {
    if (useVectorPath()) return basemulAccAvx2(acc, a, b);
    basemulAccPortable(acc, a, b);
}

void polyToMont(Poly& p) {
    for (auto& c : p.c) c = fqmul(c, kRSquared);
}

void polyReduce(Poly& p) {
    for (auto& c : p.c) c = barrettReduce(c);
}

void polyNormalize(Poly& p) {
    for (auto& c : p.c) c = normalize(c);
}

void polyAdd(Poly& r, const Poly& a) {
    for (int i = 0; i < kN; ++i) r.c[i] = static_cast<int16_t>(r.c[i] + a.c[i]);
}

void polySub(Poly& r, const Poly& a) {
    for (int i = 0; i < kN; ++i) r.c[i] = static_cast<int16_t>(r.c[i] - a.c[i]);
}

void sampleNtt(Poly& p, const uint8_t rho[32], uint8_t b0, uint8_t b1) {
    KeccakState s;
    shake128Init(&s);
    keccakAbsorb(&s, rho, 32);
    const uint8_t idx[2] = {b0, b1};
    keccakAbsorb(&s, idx, 2);
    // Three blocks suffice nearly always; the rate is a multiple of 3, so no triple straddles.
    uint8_t buf[3 * kShake128Rate];
    size_t len = sizeof buf, pos = 0;
    keccakSqueeze(&s, buf, len);
    int n = 0;
    while (n < kN) {
        if (pos == len) {
            len = kShake128Rate;
            keccakSqueeze(&s, buf, len);
            pos = 0;
        }
        const uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
        const uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
        pos += 3;
        if (d1 < kQ) p.c[n++] = static_cast<int16_t>(d1);
        if (d2 < kQ && n < kN) p.c[n++] = static_cast<int16_t>(d2);
    }
}

void sampleCbdPrf(Poly& p, int eta, const uint8_t sigma[32], uint8_t n) {
    uint8_t buf[64 * 3];
    const size_t len = 64 * static_cast<size_t>(eta);
    KeccakState s;
    shake256Init(&s);
    keccakAbsorb(&s, sigma, 32);
    keccakAbsorb(&s, &n, 1);
    keccakSqueeze(&s, buf, len);
    keccakWipe(&s);
    if (eta == 2) {
        // Each 4-bit group of the stream is x0 x1 y0 y1; pairwise bit sums give x and y.
        for (int i = 0; i < kN / 8; ++i) {
            const uint32_t t = load32le(buf + 4 * i);
            const uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
            for (int j = 0; j < 8; ++j) {
                const int16_t x = static_cast<int16_t>((d >> (4 * j)) & 3);
                const int16_t y = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
                p.c[8 * i + j] = static_cast<int16_t>(x - y);
            }
        }
    } else {  // eta == 3: 6-bit groups x0 x1 x2 y0 y1 y2
        for (int i = 0; i < kN / 4; ++i) {
            const uint32_t t = load24le(buf + 3 * i);
            const uint32_t d = (t & 0x249249u) + ((t >> 1) & 0x249249u) + ((t >> 2) & 0x249249u);
            for (int j = 0; j < 4; ++j) {
                const int16_t x = static_cast<int16_t>((d >> (6 * j)) & 7);
                const int16_t y = static_cast<int16_t>((d >> (6 * j + 3)) & 7);
                p.c[4 * i + j] = static_cast<int16_t>(x - y);
            }
        }
    }
    OPENSSL_cleanse(buf, sizeof buf);
}

void encode12(uint8_t out[384], const Poly& p) {
    for (int i = 0; i < kN / 2; ++i) {
        const uint16_t a = static_cast<uint16_t>(p.c[2 * i]), b = static_cast<uint16_t>(p.c[2 * i + 1]);
        out[3 * i] = static_cast<uint8_t>(a);
        out[3 * i + 1] = static_cast<uint8_t>((a >> 8) | (b << 4));
        out[3 * i + 2] = static_cast<uint8_t>(b >> 4);
    }
}

void decode12(Poly& p, const uint8_t in[384]) {
    for (int i = 0; i < kN / 2; ++i) {
        const int16_t a = static_cast<int16_t>(in[3 * i] | ((in[3 * i + 1] & 0x0F) << 8));
        const int16_t b = static_cast<int16_t>((in[3 * i + 1] >> 4) | (in[3 * i + 2] << 4));
        // Values below 4096 < 2q: one conditional subtraction, done with a mask.
        const int16_t ra = static_cast<int16_t>(a - kQ), rb = static_cast<int16_t>(b - kQ);
        p.c[2 * i] = static_cast<int16_t>(ra + ((ra >> 15) & kQ));
        p.c[2 * i + 1] = static_cast<int16_t>(rb + ((rb >> 15) & kQ));
    }
}

bool decode12IsReduced(const uint8_t in[384]) {
    // Only public keys come here, but there is no reason to exit early either.
    unsigned bad = 0;
    for (int i = 0; i < kN / 2; ++i) {
        const unsigned a = in[3 * i] | ((in[3 * i + 1] & 0x0Fu) << 8);
        const unsigned b = (in[3 * i + 1] >> 4) | (unsigned{in[3 * i + 2]} << 4);
        bad |= (static_cast<unsigned>(kQ - 1) - a) | (static_cast<unsigned>(kQ - 1) - b);
    }
    return (bad >> 31) == 0;
}

void compressEncode(uint8_t* out, const Poly& p, int d) {
    uint64_t acc = 0;
    int bits = 0;
    for (int i = 0; i < kN; ++i) {
        acc |= uint64_t{compress(static_cast<uint16_t>(p.c[i]), d)} << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
}

void decodeDecompress(Poly& p, const uint8_t* in, int d) {
    uint64_t acc = 0;
    int bits = 0;
    const uint32_t mask = (1u << d) - 1;
    for (int i = 0; i < kN; ++i) {
        while (bits < d) {
            acc |= uint64_t{*in++} << bits;
            bits += 8;
        }
        const uint32_t y = static_cast<uint32_t>(acc) & mask;
        acc >>= d;
        bits -= d;
        p.c[i] = static_cast<int16_t>((y * static_cast<uint32_t>(kQ) + (1u << (d - 1))) >> d);
    }
}

void messageToPoly(Poly& p, const uint8_t m[32]) {
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 8; ++j) {
            const int16_t bit = static_cast<int16_t>((m[i] >> j) & 1);
            p.c[8 * i + j] = static_cast<int16_t>(-bit & ((kQ + 1) / 2));
        }
}

void polyToMessage(uint8_t m[32], const Poly& p) {
    for (int i = 0; i < 32; ++i) {
        uint8_t byte = 0;
        for (int j = 0; j < 8; ++j) byte |= static_cast<uint8_t>(compress(static_cast<uint16_t>(p.c[8 * i + j]), 1) << j);
        m[i] = byte;
    }
}

}  // namespace ob::quarn::mlkem
