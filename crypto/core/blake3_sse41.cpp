// BLAKE3 kernel for SSE4.1: four inputs (chunks or parent nodes) side by side, one 32-bit
// lane per input.
// Compiled for SSE4.1 through per-function target attributes; called only after the
// run-time check in bestBackend().
#include "crypto/core/blake3_impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Every function here carries the target attribute (GCC and clang both honour it); the
// rest of the program is built for the baseline processor.
#define OB_KERNEL_TARGET __attribute__((target("sse4.1")))

namespace ob::quarn::blake3 {

namespace {

OB_KERNEL_TARGET inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
OB_KERNEL_TARGET inline __m128i xorv(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

OB_KERNEL_TARGET inline __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
OB_KERNEL_TARGET inline __m128i rotr8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
OB_KERNEL_TARGET inline __m128i rotr12(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
OB_KERNEL_TARGET inline __m128i rotr7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

OB_KERNEL_TARGET inline void g(__m128i* v, int a, int b, int c, int d, __m128i mx, __m128i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rotr16(xorv(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xorv(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rotr8(xorv(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xorv(v[b], v[c]));
}

// 4x4 transpose of 32-bit words: row j becomes column j.
OB_KERNEL_TARGET inline void transpose4(__m128i r[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
  const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

OB_KERNEL_TARGET void hashMany4Sse41(const ManyJob& job, std::uint8_t* out) noexcept {
  constexpr int kLanes = 4;
  const std::size_t blocks = job.blocks;
  __m128i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(job.key[i]));
  alignas(16) std::uint32_t lo[kLanes], hi[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    const std::uint64_t counter = job.incrementCounter ? job.counter + j : job.counter;
    lo[j] = static_cast<std::uint32_t>(counter);
    hi[j] = static_cast<std::uint32_t>(counter >> 32);
  }
  const __m128i counterLo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i counterHi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));

  for (std::size_t b = 0; b < blocks; ++b) {
    __m128i m[16];
    for (int quarter = 0; quarter < 4; ++quarter) {
      for (int j = 0; j < kLanes; ++j)
        m[quarter * 4 + j] = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(job.inputs[j] + b * kBlockLen + quarter * 16));
      transpose4(m + quarter * 4);
    }
    int blockFlags = job.flags;
    if (b == 0) blockFlags |= job.flagsStart;
    if (b == blocks - 1) blockFlags |= job.flagsEnd;
    __m128i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm_set1_epi32(static_cast<int>(kIv[0])),
                     _mm_set1_epi32(static_cast<int>(kIv[1])),
                     _mm_set1_epi32(static_cast<int>(kIv[2])),
                     _mm_set1_epi32(static_cast<int>(kIv[3])),
                     counterLo,
                     counterHi,
                     _mm_set1_epi32(static_cast<int>(kBlockLen)),
                     _mm_set1_epi32(blockFlags)};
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
  transpose4(h);
  transpose4(h + 4);
  for (int j = 0; j < kLanes; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * j), h[j]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * j + 16), h[4 + j]);
  }
}

}  // namespace ob::quarn::blake3


#endif
