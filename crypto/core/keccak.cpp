#include "crypto/core/keccak.h"

#include <openssl/crypto.h>

#include <array>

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

}  // namespace ob::quarn
