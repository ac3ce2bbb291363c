// BLAKE3: portable compression function, run-time choice of the parallel chunk kernels, and
// the incremental hasher (chunk state plus a stack of subtree chaining values).
#include "crypto/core/blake3_impl.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ob::quarn::blake3 {

const std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

inline std::uint32_t rotr(std::uint32_t w, int c) { return (w >> c) | (w << (32 - c)); }

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

void compressCore(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                  std::uint8_t blockLen, std::uint64_t counter, std::uint8_t flags,
                  std::uint32_t s[16]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) s[i] = cv[i];
  for (int i = 0; i < 4; ++i) s[8 + i] = kIv[i];
  s[12] = static_cast<std::uint32_t>(counter);
  s[13] = static_cast<std::uint32_t>(counter >> 32);
  s[14] = blockLen;
  s[15] = flags;
  for (const auto& w : kSchedule) {
    // Columns, then diagonals.
    g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
    g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
    g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
    g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
    g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
    g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
    g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
    g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
  }
}

Backend detectBackend() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Backend::avx2;
  if (__builtin_cpu_supports("sse4.1")) return Backend::sse41;
#endif
  return Backend::portable;
}

void loadKeyWords(const std::uint8_t key[kKeyLen], std::uint32_t words[8]) {
  for (int i = 0; i < 8; ++i) words[i] = load32(key + 4 * i);
}

}  // namespace

Backend bestBackend() noexcept {
  // The processor feature cache: filled once, read-only afterwards.
  static const Backend best = detectBackend();
  return best;
}

bool backendAvailable(Backend b) noexcept {
  switch (bestBackend()) {
    case Backend::avx2:
      return true;
    case Backend::sse41:
      return b != Backend::avx2;
    case Backend::portable:
      return b == Backend::portable;
  }
  return false;
}

std::size_t backendDegree(Backend b) noexcept {
  switch (b) {
    case Backend::avx2:
      return 8;
    case Backend::sse41:
      return 4;
    case Backend::portable:
      return 1;
  }
  return 1;
}

void compressInPlace(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                     std::uint8_t blockLen, std::uint64_t counter, std::uint8_t flags) noexcept {
  std::uint32_t s[16];
  compressCore(cv, block, blockLen, counter, flags, s);
  for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

void compressXof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                 std::uint8_t blockLen, std::uint64_t counter, std::uint8_t flags,
                 std::uint8_t out[64]) noexcept {
  std::uint32_t s[16];
  compressCore(cv, block, blockLen, counter, flags, s);
  for (int i = 0; i < 8; ++i) {
    store32(out + 4 * i, s[i] ^ s[i + 8]);
    store32(out + 32 + 4 * i, s[i + 8] ^ cv[i]);
  }
}

void hashChunksPortable(const std::uint8_t* input, std::size_t numChunks,
                        const std::uint32_t key[8], std::uint64_t counter, std::uint8_t flags,
                        std::uint8_t* out) noexcept {
  constexpr std::size_t kBlocks = kChunkLen / kBlockLen;
  for (std::size_t c = 0; c < numChunks; ++c) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      std::uint8_t f = flags;
      if (b == 0) f |= kChunkStart;
      if (b == kBlocks - 1) f |= kChunkEnd;
      compressInPlace(cv, input + c * kChunkLen + b * kBlockLen, kBlockLen, counter + c, f);
    }
    for (int i = 0; i < 8; ++i) store32(out + 32 * c + 4 * i, cv[i]);
  }
}

void hashChunks(Backend b, const std::uint8_t* input, std::size_t numChunks,
                const std::uint32_t key[8], std::uint64_t counter, std::uint8_t flags,
                std::uint8_t* out) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (b == Backend::avx2) {
    for (; numChunks >= 8; numChunks -= 8, input += 8 * kChunkLen, counter += 8, out += 8 * 32)
      hashChunks8Avx2(input, key, counter, flags, out);
  }
  if (b == Backend::avx2 || b == Backend::sse41) {
    for (; numChunks >= 4; numChunks -= 4, input += 4 * kChunkLen, counter += 4, out += 4 * 32)
      hashChunks4Sse41(input, key, counter, flags, out);
  }
#endif
  hashChunksPortable(input, numChunks, key, counter, flags, out);
}

// ---- Hasher ----

Hasher::Hasher(Backend backend) noexcept : Hasher(kIv, 0, backend) {}

Hasher::Hasher(const std::uint32_t key[8], std::uint8_t flags, Backend backend) noexcept
    : flags_(flags), backend_(backend) {
  std::memcpy(key_, key, sizeof key_);
  reset();
}

Hasher Hasher::keyed(const std::uint8_t key[kKeyLen], Backend backend) noexcept {
  std::uint32_t words[8];
  loadKeyWords(key, words);
  return Hasher(words, kKeyedHash, backend);
}

Hasher Hasher::deriveKey(const char* context, std::size_t contextLen, Backend backend) noexcept {
  Hasher contextHasher(kIv, kDeriveKeyContext, backend);
  contextHasher.update(reinterpret_cast<const std::uint8_t*>(context), contextLen);
  std::uint8_t contextKey[kKeyLen];
  contextHasher.finalize(contextKey, sizeof contextKey);
  std::uint32_t words[8];
  loadKeyWords(contextKey, words);
  return Hasher(words, kDeriveKeyMaterial, backend);
}

void Hasher::reset() noexcept {
  startChunk(0);
  stackLen_ = 0;
}

void Hasher::startChunk(std::uint64_t counter) noexcept {
  std::memcpy(chunkCv_, key_, sizeof chunkCv_);
  chunkCounter_ = counter;
  bufLen_ = 0;
  blocksCompressed_ = 0;
}

void Hasher::chunkUpdate(const std::uint8_t* data, std::size_t len) noexcept {
  while (len > 0) {
    // A block is compressed only once more input shows it is not the chunk's last.
    if (bufLen_ == kBlockLen) {
      compressInPlace(chunkCv_, buf_, kBlockLen, chunkCounter_,
                      flags_ | (blocksCompressed_ == 0 ? kChunkStart : 0));
      ++blocksCompressed_;
      bufLen_ = 0;
    }
    if (bufLen_ == 0) {
      while (len > kBlockLen) {
        compressInPlace(chunkCv_, data, kBlockLen, chunkCounter_,
                        flags_ | (blocksCompressed_ == 0 ? kChunkStart : 0));
        ++blocksCompressed_;
        data += kBlockLen;
        len -= kBlockLen;
      }
    }
    const std::size_t take = std::min(kBlockLen - bufLen_, len);
    std::memcpy(buf_ + bufLen_, data, take);
    bufLen_ = static_cast<std::uint8_t>(bufLen_ + take);
    data += take;
    len -= take;
  }
}

Hasher::Output Hasher::chunkOutput() const noexcept {
  Output o;
  std::memcpy(o.cv, chunkCv_, sizeof o.cv);
  std::memset(o.block, 0, sizeof o.block);
  std::memcpy(o.block, buf_, bufLen_);
  o.blockLen = bufLen_;
  o.counter = chunkCounter_;
  o.flags = static_cast<std::uint8_t>(flags_ | (blocksCompressed_ == 0 ? kChunkStart : 0) |
                                      kChunkEnd);
  return o;
}

void Hasher::Output::chainingValue(std::uint32_t out[8]) const noexcept {
  std::memcpy(out, cv, 32);
  compressInPlace(out, block, blockLen, counter, flags);
}

void Hasher::pushChunkCv(const std::uint32_t cv[8], std::uint64_t totalChunks) noexcept {
  // Each trailing zero bit of the chunk count closes one complete subtree.
  std::uint32_t cur[8];
  std::memcpy(cur, cv, sizeof cur);
  while ((totalChunks & 1) == 0) {
    std::uint8_t block[kBlockLen];
    --stackLen_;
    for (int i = 0; i < 8; ++i) {
      store32(block + 4 * i, stack_[stackLen_][i]);
      store32(block + 32 + 4 * i, cur[i]);
    }
    std::memcpy(cur, key_, sizeof cur);
    compressInPlace(cur, block, kBlockLen, 0, flags_ | kParent);
    totalChunks >>= 1;
  }
  std::memcpy(stack_[stackLen_++], cur, sizeof cur);
}

void Hasher::update(const std::uint8_t* data, std::size_t len) noexcept {
  constexpr std::size_t kBatch = 16;  // chunks handed to the parallel kernel at once
  while (len > 0) {
    const std::size_t chunkLen = std::size_t{blocksCompressed_} * kBlockLen + bufLen_;
    if (chunkLen == kChunkLen) {
      std::uint32_t cv[8];
      chunkOutput().chainingValue(cv);
      pushChunkCv(cv, chunkCounter_ + 1);
      startChunk(chunkCounter_ + 1);
      continue;
    }
    if (chunkLen == 0 && len > kChunkLen) {
      // Whole chunks with input after them: none of them can be the root.
      std::size_t whole = (len - 1) / kChunkLen;
      while (whole > 0) {
        const std::size_t n = std::min(whole, kBatch);
        std::uint8_t cvs[kBatch * 32];
        hashChunks(backend_, data, n, key_, chunkCounter_, flags_, cvs);
        for (std::size_t i = 0; i < n; ++i) {
          std::uint32_t cv[8];
          for (int w = 0; w < 8; ++w) cv[w] = load32(cvs + 32 * i + 4 * w);
          pushChunkCv(cv, chunkCounter_ + 1);
          startChunk(chunkCounter_ + 1);
        }
        data += n * kChunkLen;
        len -= n * kChunkLen;
        whole -= n;
      }
      continue;
    }
    const std::size_t take = std::min(kChunkLen - chunkLen, len);
    chunkUpdate(data, take);
    data += take;
    len -= take;
  }
}

void Hasher::finalize(std::uint8_t* out, std::size_t len) const noexcept {
  Output o = chunkOutput();
  for (std::size_t i = stackLen_; i-- > 0;) {
    Output parent;
    std::uint32_t right[8];
    o.chainingValue(right);
    for (int w = 0; w < 8; ++w) {
      store32(parent.block + 4 * w, stack_[i][w]);
      store32(parent.block + 32 + 4 * w, right[w]);
    }
    std::memcpy(parent.cv, key_, sizeof parent.cv);
    parent.blockLen = kBlockLen;
    parent.counter = 0;
    parent.flags = static_cast<std::uint8_t>(flags_ | kParent);
    o = parent;
  }
  // The root node's output blocks, counted from 0, form the extendable output.
  std::uint64_t blockIndex = 0;
  while (len > 0) {
    std::uint8_t block[64];
    compressXof(o.cv, o.block, o.blockLen, blockIndex++, o.flags | kRoot, block);
    const std::size_t take = std::min<std::size_t>(64, len);
    std::memcpy(out, block, take);
    out += take;
    len -= take;
  }
}

}  // namespace ob::quarn::blake3
