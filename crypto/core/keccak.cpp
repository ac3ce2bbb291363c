#include "crypto/core/keccak.h"

#include <openssl/crypto.h>

#include <array>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define OB_HAVE_X86 1
#endif

namespace ob::quarn {
namespace {

// Round constants and rotation offsets are derived at compile time from the generating
// rules of FIPS 202 (the rc(t) LFSR and the (x, y) walk of rho) rather than typed in.
constexpr bool rcBit(unsigned t) {
    t %= 255;
    unsigned r = 1;
    for (unsigned i = 0; i < t; ++i) {
        r <<= 1;
        if (r & 0x100) r ^= 0x71;  // bits 0, 4, 5, 6 take bit 8, then truncate
        r &= 0xFF;
    }
    return r & 1;
}

constexpr std::array<uint64_t, 24> makeRoundConstants() {
    std::array<uint64_t, 24> rc{};
    for (unsigned ir = 0; ir < 24; ++ir)
        for (unsigned j = 0; j <= 6; ++j)
            if (rcBit(j + 7 * ir)) rc[ir] |= uint64_t{1} << ((1u << j) - 1);
    return rc;
}

constexpr std::array<unsigned, 25> makeRho() {
    std::array<unsigned, 25> r{};
    unsigned x = 1, y = 0;
    for (unsigned t = 0; t < 24; ++t) {
        r[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const unsigned nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    return r;
}

// Lane (x, y) moves to (y, 2x + 3y).
constexpr std::array<unsigned, 25> makePi() {
    std::array<unsigned, 25> p{};
    for (unsigned x = 0; x < 5; ++x)
        for (unsigned y = 0; y < 5; ++y) p[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
    return p;
}

constexpr auto kRoundConstants = makeRoundConstants();
constexpr auto kRho = makeRho();
constexpr auto kPi = makePi();

static_assert(kRoundConstants[0] == 0x0000000000000001ull);
static_assert(kRoundConstants[23] == 0x8000000080008008ull);
static_assert(kRho[1] == 1 && kRho[24] == 14);

inline uint64_t rotl(uint64_t v, unsigned n) { return (v << n) | (v >> ((64 - n) & 63)); }

inline uint64_t load64le(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline void store64le(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void keccakF1600(uint64_t a[25]) {
    for (unsigned round = 0; round < 24; ++round) {
        uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
        for (unsigned x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
        for (unsigned x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
        for (unsigned i = 0; i < 25; ++i) b[kPi[i]] = rotl(a[i] ^ d[i % 5], kRho[i]);
#pragma GCC unroll 25
        for (unsigned i = 0; i < 25; ++i) {
            const unsigned x = i % 5, row = i - x;
            a[i] = b[i] ^ (~b[row + (x + 1) % 5] & b[row + (x + 2) % 5]);
        }
        a[0] ^= kRoundConstants[round];
    }
}

void keccakInit(KeccakState* s, unsigned rateBytes, uint8_t domainSuffix) {
    for (auto& lane : s->a) lane = 0;
    s->rate = rateBytes;
    s->pos = 0;
    s->suffix = domainSuffix;
    s->squeezing = false;
}

void keccakAbsorb(KeccakState* s, const uint8_t* in, size_t len) {
    const unsigned rate = s->rate;
    unsigned pos = s->pos;
    while (len > 0) {
        if (pos == 0 && len >= rate) {
            for (unsigned i = 0; i < rate / 8; ++i) s->a[i] ^= load64le(in + 8 * i);
            keccakF1600(s->a);
            in += rate;
            len -= rate;
            continue;
        }
        const size_t take = len < rate - pos ? len : rate - pos;
        for (size_t i = 0; i < take; ++i, ++pos) s->a[pos >> 3] ^= uint64_t{in[i]} << (8 * (pos & 7));
        in += take;
        len -= take;
        if (pos == rate) {
            keccakF1600(s->a);
            pos = 0;
        }
    }
    s->pos = pos;
}

void keccakSqueeze(KeccakState* s, uint8_t* out, size_t len) {
    const unsigned rate = s->rate;
    if (!s->squeezing) {
        s->a[s->pos >> 3] ^= uint64_t{s->suffix} << (8 * (s->pos & 7));
        s->a[(rate - 1) >> 3] ^= uint64_t{0x80} << (8 * ((rate - 1) & 7));
        keccakF1600(s->a);
        s->pos = 0;
        s->squeezing = true;
    }
    unsigned pos = s->pos;
    while (len > 0) {
        if (pos == rate) {
            keccakF1600(s->a);
            pos = 0;
        }
        if (pos == 0 && len >= rate) {
            for (unsigned i = 0; i < rate / 8; ++i) store64le(out + 8 * i, s->a[i]);
            out += rate;
            len -= rate;
            pos = rate;
            continue;
        }
        const size_t take = len < rate - pos ? len : rate - pos;
        for (size_t i = 0; i < take; ++i, ++pos) out[i] = static_cast<uint8_t>(s->a[pos >> 3] >> (8 * (pos & 7)));
        out += take;
        len -= take;
    }
    s->pos = pos;
}

void keccakWipe(KeccakState* s) { OPENSSL_cleanse(s, sizeof *s); }

void keccakF1600x4Portable(KeccakX4* s) {
    for (unsigned st = 0; st < 4; ++st) {
        uint64_t a[25];
        for (unsigned i = 0; i < 25; ++i) a[i] = s->lanes[i][st];
        keccakF1600(a);
        for (unsigned i = 0; i < 25; ++i) s->lanes[i][st] = a[i];
    }
}

#ifdef OB_HAVE_X86

namespace {

template <unsigned n>
__attribute__((target("avx2"))) inline __m256i rotl4(__m256i v) {
    if constexpr (n == 0) return v;
    else return _mm256_or_si256(_mm256_slli_epi64(v, n), _mm256_srli_epi64(v, 64 - n));
}

// The same steps as keccakF1600, one 64-bit lane of each state per 256-bit word. The lane
// loop is spelled out through an index sequence so every rotation count is a constant.
template <size_t... I>
__attribute__((target("avx2"))) inline void roundX4(__m256i* a, uint64_t rc, std::index_sequence<I...>) {
    __m256i c[5], d[5], b[25];
    for (unsigned x = 0; x < 5; ++x)
        c[x] = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[x], a[x + 5]), _mm256_xor_si256(a[x + 10], a[x + 15])),
                                a[x + 20]);
    for (unsigned x = 0; x < 5; ++x) d[x] = _mm256_xor_si256(c[(x + 4) % 5], rotl4<1>(c[(x + 1) % 5]));
    ((b[kPi[I]] = rotl4<kRho[I]>(_mm256_xor_si256(a[I], d[I % 5]))), ...);
    ((a[I] = _mm256_xor_si256(b[I], _mm256_andnot_si256(b[I - I % 5 + (I % 5 + 1) % 5], b[I - I % 5 + (I % 5 + 2) % 5]))),
     ...);
    a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
}

__attribute__((target("avx2"))) void keccakF1600x4Avx2(KeccakX4* s) {
    __m256i a[25];
    for (unsigned i = 0; i < 25; ++i) a[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s->lanes[i]));
    for (unsigned round = 0; round < 24; ++round) roundX4(a, kRoundConstants[round], std::make_index_sequence<25>{});
    for (unsigned i = 0; i < 25; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(s->lanes[i]), a[i]);
}

bool detectAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (!(c & (1u << 27)) || !(c & (1u << 28))) return false;  // OSXSAVE, AVX
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6u) != 6u) return false;  // the OS saves YMM state
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return b & (1u << 5);
}

}  // namespace

bool keccakX4IsVectorised() {
    static const bool available = detectAvx2();
    return available;
}

void keccakF1600x4(KeccakX4* s) {
    if (keccakX4IsVectorised()) return keccakF1600x4Avx2(s);
    keccakF1600x4Portable(s);
}

#else

bool keccakX4IsVectorised() { return false; }
void keccakF1600x4(KeccakX4* s) { keccakF1600x4Portable(s); }

#endif

}  // namespace ob::quarn
