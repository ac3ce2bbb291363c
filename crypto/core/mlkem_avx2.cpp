// AVX2 versions of the ML-KEM transforms: 16 coefficients per instruction, bit-identical to
// the portable code (same Montgomery and Barrett arithmetic, done in 16-bit lanes). Compiled
// for AVX2 function by function so the rest of the library stays portable; callers reach
// these only after the run-time processor check in mlkem_poly.cpp.
#include "crypto/core/mlkem_poly.h"
#include "crypto/core/mlkem_tables.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define OB_AVX2 __attribute__((target("avx2")))

namespace ob::quarn::mlkem {
namespace {

using namespace tables;

constexpr Expanded kForward8 = expandZetas(8, false);
constexpr Expanded kForward4 = expandZetas(4, false);
constexpr Expanded kForward2 = expandZetas(2, false);
constexpr Expanded kInverse8 = expandZetas(8, true);
constexpr Expanded kInverse4 = expandZetas(4, true);
constexpr Expanded kInverse2 = expandZetas(2, true);
constexpr Expanded kGammaPairs = expandGammas();

OB_AVX2 inline __m256i loadPoly(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
OB_AVX2 inline void storePoly(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Montgomery product a * b * 2^-16 with bQinv = b * q^-1 mod 2^16: the high half of a * b
// minus the high half of t * q, where t * q has the same low half as a * b.
OB_AVX2 inline __m256i fqmulPre(__m256i a, __m256i b, __m256i bQinv) {
    const __m256i hi = _mm256_mulhi_epi16(a, b);
    const __m256i t = _mm256_mullo_epi16(a, bQinv);
    return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, _mm256_set1_epi16(kQ)));
}

OB_AVX2 inline __m256i fqmul(__m256i a, __m256i b) {
    return fqmulPre(a, b, _mm256_mullo_epi16(b, _mm256_set1_epi16(static_cast<int16_t>(kQinv))));
}

// round(a * 20159 / 2^26) computed as ((a * 20159) >> 16 + 512) >> 10, which is the same.
OB_AVX2 inline __m256i barrett(__m256i a) {
    __m256i t = _mm256_mulhi_epi16(a, _mm256_set1_epi16(20159));
    t = _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(512)), 10);
    return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(kQ)));
}

// Exchanges each coefficient with its partner at distance len (8, 4 or 2) inside 16 lanes.
template <unsigned len>
OB_AVX2 inline __m256i swapPartners(__m256i v) {
    if constexpr (len == 8) return _mm256_permute4x64_epi64(v, 0x4E);
    else if constexpr (len == 4) return _mm256_shuffle_epi32(v, 0x4E);
    else return _mm256_shuffle_epi32(v, 0xB1);
}

// All ones in the lanes that hold the upper element of a butterfly of distance len.
template <unsigned len>
OB_AVX2 inline __m256i upperLanes() {
    if constexpr (len == 8) return _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    else if constexpr (len == 4) return _mm256_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1);
    else return _mm256_setr_epi16(0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1);
}

// One forward layer of distance len < 16: every lane computes its own output of the
// butterfly (lower: l + zeta u, upper: l - zeta u) from itself and its partner.
template <unsigned len>
OB_AVX2 inline void forwardSmallLayer(int16_t* f, const Expanded& z) {
    const __m256i upper = upperLanes<len>();
    for (unsigned j = 0; j < kN; j += 16) {
        const __m256i v = loadPoly(f + j);
        const __m256i s = swapPartners<len>(v);
        const __m256i u = _mm256_blendv_epi8(s, v, upper);
        const __m256i l = _mm256_blendv_epi8(v, s, upper);
        const __m256i t = fqmulPre(u, loadPoly(z.value.data() + j), loadPoly(z.valueQinv.data() + j));
        const __m256i signedT = _mm256_sub_epi16(_mm256_xor_si256(t, upper), upper);  // -t in upper lanes
        storePoly(f + j, _mm256_add_epi16(l, signedT));
    }
}

// One inverse layer of distance len < 16: lower lanes take reduce(l + u), upper lanes
// zeta (u - l).
template <unsigned len>
OB_AVX2 inline void inverseSmallLayer(int16_t* f, const Expanded& z) {
    const __m256i upper = upperLanes<len>();
    for (unsigned j = 0; j < kN; j += 16) {
        const __m256i v = loadPoly(f + j);
        const __m256i s = swapPartners<len>(v);
        const __m256i u = _mm256_blendv_epi8(s, v, upper);
        const __m256i l = _mm256_blendv_epi8(v, s, upper);
        const __m256i sum = barrett(_mm256_add_epi16(l, u));
        const __m256i diff =
            fqmulPre(_mm256_sub_epi16(u, l), loadPoly(z.value.data() + j), loadPoly(z.valueQinv.data() + j));
        storePoly(f + j, _mm256_blendv_epi8(sum, diff, upper));
    }
}

OB_AVX2 inline __m256i swapPairs(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, 16), _mm256_srli_epi32(v, 16));
}

}  // namespace

OB_AVX2 void nttAvx2(Poly& p) {
    int16_t* f = p.c;
    unsigned i = 1;
    for (unsigned len = 128; len >= 16; len >>= 1) {
        for (unsigned start = 0; start < kN; start += 2 * len, ++i) {
            const __m256i zeta = _mm256_set1_epi16(kZetas[i]);
            const __m256i zetaQinv = _mm256_set1_epi16(timesQinv(kZetas[i]));
            for (unsigned j = start; j < start + len; j += 16) {
                const __m256i a = loadPoly(f + j);
                const __m256i t = fqmulPre(loadPoly(f + j + len), zeta, zetaQinv);
                storePoly(f + j + len, _mm256_sub_epi16(a, t));
                storePoly(f + j, _mm256_add_epi16(a, t));
            }
        }
    }
    forwardSmallLayer<8>(f, kForward8);
    forwardSmallLayer<4>(f, kForward4);
    forwardSmallLayer<2>(f, kForward2);
    for (unsigned j = 0; j < kN; j += 16) storePoly(f + j, barrett(loadPoly(f + j)));
}

OB_AVX2 void invNttFromMontAvx2(Poly& p) {
    int16_t* f = p.c;
    inverseSmallLayer<2>(f, kInverse2);
    inverseSmallLayer<4>(f, kInverse4);
    inverseSmallLayer<8>(f, kInverse8);
    for (unsigned len = 16; len <= 128; len <<= 1) {
        for (unsigned start = 0, block = 0; start < kN; start += 2 * len, ++block) {
            const int16_t z = kZetas[256 / len - 1 - block];
            const __m256i zeta = _mm256_set1_epi16(z);
            const __m256i zetaQinv = _mm256_set1_epi16(timesQinv(z));
            for (unsigned j = start; j < start + len; j += 16) {
                const __m256i t = loadPoly(f + j);
                const __m256i b = loadPoly(f + j + len);
                storePoly(f + j, barrett(_mm256_add_epi16(t, b)));
                storePoly(f + j + len, fqmulPre(_mm256_sub_epi16(b, t), zeta, zetaQinv));
            }
        }
    }
    const __m256i scale = _mm256_set1_epi16(kInvNttScale);
    const __m256i scaleQinv = _mm256_set1_epi16(timesQinv(kInvNttScale));
    for (unsigned j = 0; j < kN; j += 16) storePoly(f + j, fqmulPre(loadPoly(f + j), scale, scaleQinv));
}

// Pairs (a0, a1), (b0, b1) sit in even and odd lanes: c0 = a1 b1 gamma + a0 b0 goes to the
// even lane, c1 = a0 b1 + a1 b0 to the odd lane.
OB_AVX2 void basemulAccAvx2(Poly& acc, const Poly& a, const Poly& b) {
    for (unsigned j = 0; j < kN; j += 16) {
        const __m256i va = loadPoly(a.c + j);
        const __m256i vb = loadPoly(b.c + j);
        const __m256i straight = fqmul(va, vb);           // a0 b0 | a1 b1
        const __m256i crossed = fqmul(va, swapPairs(vb));  // a0 b1 | a1 b0
        const __m256i twisted = fqmulPre(swapPairs(straight), loadPoly(kGammaPairs.value.data() + j),
                                         loadPoly(kGammaPairs.valueQinv.data() + j));  // a1 b1 gamma | -
        const __m256i even = _mm256_add_epi16(twisted, straight);
        const __m256i odd = _mm256_add_epi16(crossed, swapPairs(crossed));
        const __m256i sum = _mm256_blend_epi16(even, odd, 0xAA);
        storePoly(acc.c + j, _mm256_add_epi16(loadPoly(acc.c + j), sum));
    }
}

}  // namespace ob::quarn::mlkem

#else  // no x86: the dispatcher never selects these; they exist so the library links.

namespace ob::quarn::mlkem {
void nttAvx2(Poly& p) { nttPortable(p); }
void invNttFromMontAvx2(Poly& p) { invNttFromMontPortable(p); }
void basemulAccAvx2(Poly& acc, const Poly& a, const Poly& b) { basemulAccPortable(acc, a, b); }
}  // namespace ob::quarn::mlkem

#endif
