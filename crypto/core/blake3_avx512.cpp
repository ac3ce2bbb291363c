// BLAKE3 kernel for AVX-512: sixteen inputs (chunks or parent nodes) side by side, one 32-bit
// lane per input. Compiled for AVX-512F through per-function target attributes; called only after the
// run-time check in bestBackend().
#include "crypto/core/blake3_impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Every function here carries the target attribute (GCC and clang both honour it); the
// rest of the program is built for the baseline processor.
#define OB_KERNEL_TARGET __attribute__((target("avx512f")))

// GCC 12 reports its own undefined-vector idiom inside the AVX-512 intrinsics as maybe
// uninitialised; the values are fully defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace ob::quarn::blake3 {

namespace {

OB_KERNEL_TARGET inline __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
OB_KERNEL_TARGET inline __m512i xorv(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

OB_KERNEL_TARGET inline void g(__m512i* v, int a, int b, int c, int d, __m512i mx, __m512i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = _mm512_ror_epi32(xorv(v[d], v[a]), 16);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xorv(v[b], v[c]), 12);
  v[a] = add(add(v[a], v[b]), my);
  v[d] = _mm512_ror_epi32(xorv(v[d], v[a]), 8);
  v[c] = add(v[c], v[d]);
  v[b] = _mm512_ror_epi32(xorv(v[b], v[c]), 7);
}

// 16x16 transpose of 32-bit words: row j (one input's 16 message words) becomes column j.
OB_KERNEL_TARGET inline void transpose16(__m512i r[16]) {
  __m512i t[16], u[16];
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  // u[4k + w], 128-bit block q: rows 4k..4k+3 of word 4q + w.
  for (int k = 0; k < 4; ++k) {
    u[4 * k + 0] = _mm512_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 1] = _mm512_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 2] = _mm512_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
    u[4 * k + 3] = _mm512_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
  }
  for (int w = 0; w < 4; ++w) {
    // Blocks (q0 rows 0-3, q1 rows 0-3, q0 rows 4-7, q1 rows 4-7) and the same for q2, q3.
    const __m512i lo01 = _mm512_shuffle_i32x4(u[w], u[4 + w], 0x44);
    const __m512i lo23 = _mm512_shuffle_i32x4(u[w], u[4 + w], 0xEE);
    const __m512i hi01 = _mm512_shuffle_i32x4(u[8 + w], u[12 + w], 0x44);
    const __m512i hi23 = _mm512_shuffle_i32x4(u[8 + w], u[12 + w], 0xEE);
    r[w] = _mm512_shuffle_i32x4(lo01, hi01, 0x88);
    r[4 + w] = _mm512_shuffle_i32x4(lo01, hi01, 0xDD);
    r[8 + w] = _mm512_shuffle_i32x4(lo23, hi23, 0x88);
    r[12 + w] = _mm512_shuffle_i32x4(lo23, hi23, 0xDD);
  }
}

}  // namespace

OB_KERNEL_TARGET void hashMany16Avx512(const ManyJob& job, std::uint8_t* out) noexcept {
  constexpr int kLanes = 16;
  const std::size_t blocks = job.blocks;
  __m512i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>(job.key[i]));
  alignas(64) std::uint32_t lo[kLanes], hi[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    const std::uint64_t counter = job.incrementCounter ? job.counter + j : job.counter;
    lo[j] = static_cast<std::uint32_t>(counter);
    hi[j] = static_cast<std::uint32_t>(counter >> 32);
  }
  const __m512i counterLo = _mm512_load_si512(lo);
  const __m512i counterHi = _mm512_load_si512(hi);

  for (std::size_t b = 0; b < blocks; ++b) {
    __m512i m[16];
    for (int j = 0; j < kLanes; ++j) m[j] = _mm512_loadu_si512(job.inputs[j] + b * kBlockLen);
    transpose16(m);
    int blockFlags = job.flags;
    if (b == 0) blockFlags |= job.flagsStart;
    if (b == blocks - 1) blockFlags |= job.flagsEnd;
    __m512i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm512_set1_epi32(static_cast<int>(kIv[0])),
                     _mm512_set1_epi32(static_cast<int>(kIv[1])),
                     _mm512_set1_epi32(static_cast<int>(kIv[2])),
                     _mm512_set1_epi32(static_cast<int>(kIv[3])),
                     counterLo,
                     counterHi,
                     _mm512_set1_epi32(static_cast<int>(kBlockLen)),
                     _mm512_set1_epi32(blockFlags)};
#pragma GCC unroll 7
    for (int r = 0; r < 7; ++r) {
      const auto& w = kSchedule[r];
      g(v, 0, 4, 8, 12, m[w[0]], m[w[1]]);
      g(v, 1, 5, 9, 13, m[w[2]], m[w[3]]);
      g(v, 2, 6, 10, 14, m[w[4]], m[w[5]]);
      g(v, 3, 7, 11, 15, m[w[6]], m[w[7]]);
      g(v, 0, 5, 10, 15, m[w[8]], m[w[9]]);
      g(v, 1, 6, 11, 12, m[w[10]], m[w[11]]);
      g(v, 2, 7, 8, 13, m[w[12]], m[w[13]]);
      g(v, 3, 4, 9, 14, m[w[14]], m[w[15]]);
    }
    for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
  }
  // Chaining values leave once per input, so a plain scatter is cheap enough.
  alignas(64) std::uint32_t words[8][kLanes];
  for (int i = 0; i < 8; ++i) _mm512_store_si512(words[i], h[i]);
  for (int j = 0; j < kLanes; ++j)
    for (int i = 0; i < 8; ++i) {
      const std::uint32_t w = words[i][j];
      std::uint8_t* p = out + 32 * j + 4 * i;
      p[0] = static_cast<std::uint8_t>(w);
      p[1] = static_cast<std::uint8_t>(w >> 8);
      p[2] = static_cast<std::uint8_t>(w >> 16);
      p[3] = static_cast<std::uint8_t>(w >> 24);
    }
}

}  // namespace ob::quarn::blake3

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
