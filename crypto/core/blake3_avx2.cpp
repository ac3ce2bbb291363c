// BLAKE3 kernel for AVX2: eight inputs (chunks or parent nodes) side by side, one 32-bit
// lane per input.
// Compiled for AVX2 through per-function target attributes (no global -mavx2); called only
// after the run-time check in bestBackend().
#include "crypto/core/blake3_impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Every function here carries the target attribute (GCC and clang both honour it); the
// rest of the program is built for the baseline processor.
#define OB_KERNEL_TARGET __attribute__((target("avx2")))

namespace ob::quarn::blake3 {

namespace {

OB_KERNEL_TARGET inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
OB_KERNEL_TARGET inline __m256i xorv(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

OB_KERNEL_TARGET inline __m256i rotr16(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8,
                         11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
OB_KERNEL_TARGET inline __m256i rotr8(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8,
                         11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
OB_KERNEL_TARGET inline __m256i rotr12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
OB_KERNEL_TARGET inline __m256i rotr7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

OB_KERNEL_TARGET inline void g(__m256i* v, int a, int b, int c, int d, __m256i mx, __m256i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rotr16(xorv(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xorv(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rotr8(xorv(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xorv(v[b], v[c]));
}

// 8x8 transpose of 32-bit words: row j becomes column j.
OB_KERNEL_TARGET inline void transpose8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

OB_KERNEL_TARGET void hashMany8Avx2(const ManyJob& job, std::uint8_t* out) noexcept {
  constexpr int kLanes = 8;
  const std::size_t blocks = job.blocks;
  __m256i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(job.key[i]));
  alignas(32) std::uint32_t lo[kLanes], hi[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    const std::uint64_t counter = job.incrementCounter ? job.counter + j : job.counter;
    lo[j] = static_cast<std::uint32_t>(counter);
    hi[j] = static_cast<std::uint32_t>(counter >> 32);
  }
  const __m256i counterLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i counterHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));

  for (std::size_t b = 0; b < blocks; ++b) {
    __m256i m[16];
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < kLanes; ++j)
        m[half * 8 + j] = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(job.inputs[j] + b * kBlockLen + half * 32));
      transpose8(m + half * 8);
    }
    int blockFlags = job.flags;
    if (b == 0) blockFlags |= job.flagsStart;
    if (b == blocks - 1) blockFlags |= job.flagsEnd;
    __m256i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm256_set1_epi32(static_cast<int>(kIv[0])),
                     _mm256_set1_epi32(static_cast<int>(kIv[1])),
                     _mm256_set1_epi32(static_cast<int>(kIv[2])),
                     _mm256_set1_epi32(static_cast<int>(kIv[3])),
                     counterLo,
                     counterHi,
                     _mm256_set1_epi32(static_cast<int>(kBlockLen)),
                     _mm256_set1_epi32(blockFlags)};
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
  transpose8(h);
  for (int j = 0; j < kLanes; ++j)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), h[j]);
}

}  // namespace ob::quarn::blake3


#endif
