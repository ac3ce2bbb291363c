// BLAKE3 inside the crypto core: hash, keyed hash, key derivation and extendable output.
// One portable implementation is always built; SSE4.1 and AVX2 variants hash several whole
// chunks in parallel and are chosen at run time. Every variant gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ob::quarn::blake3 {

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kOutLen = 32;

enum Flag : std::uint8_t {
  kChunkStart = 1,
  kChunkEnd = 2,
  kParent = 4,
  kRoot = 8,
  kKeyedHash = 16,
  kDeriveKeyContext = 32,
  kDeriveKeyMaterial = 64,
};

extern const std::uint32_t kIv[8];
inline constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13,
                                                  1, 11, 12, 5, 9, 14, 15, 8};

// Message word order of each of the seven rounds: row r + 1 is row r permuted once more.
constexpr std::array<std::array<std::uint8_t, 16>, 7> makeSchedule() {
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s[r][i] = s[r - 1][kPermutation[i]];
  return s;
}
inline constexpr auto kSchedule = makeSchedule();

enum class Backend { portable, sse41, avx2 };

// The fastest backend this processor runs (detected once).
Backend bestBackend() noexcept;
// Whether this processor can run the backend at all.
bool backendAvailable(Backend b) noexcept;
// How many chunks the backend hashes side by side.
std::size_t backendDegree(Backend b) noexcept;

// Compresses one block into the chaining value in place.
void compressInPlace(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                     std::uint8_t blockLen, std::uint64_t counter, std::uint8_t flags) noexcept;
// Full 64-byte compression output (root output blocks of the extendable output).
void compressXof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                 std::uint8_t blockLen, std::uint64_t counter, std::uint8_t flags,
                 std::uint8_t out[64]) noexcept;

// Hashes `numChunks` whole consecutive chunks of `input` (none of them the root) with chunk
// counters counter, counter+1, ...; writes each chaining value (32 bytes) to out.
void hashChunks(Backend b, const std::uint8_t* input, std::size_t numChunks,
                const std::uint32_t key[8], std::uint64_t counter, std::uint8_t flags,
                std::uint8_t* out) noexcept;
void hashChunksPortable(const std::uint8_t* input, std::size_t numChunks,
                        const std::uint32_t key[8], std::uint64_t counter, std::uint8_t flags,
                        std::uint8_t* out) noexcept;
// Degree-4 and degree-8 kernels; they handle exactly that many chunks.
void hashChunks4Sse41(const std::uint8_t* input, const std::uint32_t key[8],
                      std::uint64_t counter, std::uint8_t flags, std::uint8_t* out) noexcept;
void hashChunks8Avx2(const std::uint8_t* input, const std::uint32_t key[8],
                     std::uint64_t counter, std::uint8_t flags, std::uint8_t* out) noexcept;

// Incremental hasher. Plain value type: copying it forks the state.
class Hasher {
 public:
  explicit Hasher(Backend backend = bestBackend()) noexcept;
  static Hasher keyed(const std::uint8_t key[kKeyLen], Backend backend = bestBackend()) noexcept;
  static Hasher deriveKey(const char* context, std::size_t contextLen,
                          Backend backend = bestBackend()) noexcept;

  void update(const std::uint8_t* data, std::size_t len) noexcept;
  // Writes `len` bytes of extendable output from position 0; the state is unchanged.
  void finalize(std::uint8_t* out, std::size_t len) const noexcept;
  // Back to the state of a fresh hasher with the same key and mode.
  void reset() noexcept;

 private:
  Hasher(const std::uint32_t key[8], std::uint8_t flags, Backend backend) noexcept;

  struct Output {
    std::uint32_t cv[8];
    std::uint8_t block[kBlockLen];
    std::uint8_t blockLen;
    std::uint64_t counter;
    std::uint8_t flags;
    void chainingValue(std::uint32_t out[8]) const noexcept;
  };

  void chunkUpdate(const std::uint8_t* data, std::size_t len) noexcept;
  Output chunkOutput() const noexcept;
  void startChunk(std::uint64_t counter) noexcept;
  void pushChunkCv(const std::uint32_t cv[8], std::uint64_t totalChunks) noexcept;

  std::uint32_t key_[8];
  std::uint8_t flags_;
  Backend backend_;
  // Current chunk.
  std::uint32_t chunkCv_[8];
  std::uint64_t chunkCounter_;
  std::uint8_t buf_[kBlockLen];
  std::uint8_t bufLen_;
  std::uint8_t blocksCompressed_;
  // Chaining values of completed subtrees, largest first; 54 levels cover 2^64 bytes.
  std::uint32_t stack_[54][8];
  std::uint8_t stackLen_;
};

}  // namespace ob::quarn::blake3
