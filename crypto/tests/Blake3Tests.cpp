// BLAKE3: reference vectors in every mode on every backend this processor runs, the SIMD
// kernels against the portable one, and the streaming handle's buffering rules.
#include <gtest/gtest.h>

#include <cstdint>

#include <cstring>
#include <random>

#include "QuarnTestSupport.h"
#include "crypto/core/blake3_impl.h"
#include "crypto/core/quarn.h"

namespace ob::quarn::test {
namespace {

using blake3::Backend;
using blake3::Hasher;

Bytes patternInput(std::size_t len) {
  Bytes in(len);
  for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>(i % 251);
  return in;
}

std::vector<Backend> availableBackends() {
  std::vector<Backend> out;
  for (Backend b : {Backend::portable, Backend::sse41, Backend::avx2, Backend::avx512})
    if (blake3::backendAvailable(b)) out.push_back(b);
  return out;
}

const char* backendName(Backend b) {
  switch (b) {
    case Backend::portable:
      return "portable";
    case Backend::sse41:
      return "sse4.1";
    case Backend::avx2:
      return "avx2";
    case Backend::avx512:
      return "avx512";
  }
  return "?";
}

Bytes finalizeHex(const Hasher& h, std::size_t len) {
  Bytes out(len);
  h.finalize(out.data(), len);
  return out;
}

TEST(Blake3, ReferenceVectorsInEveryModeAndBackend) {
  const auto file = loadVectors("blake3/test_vectors.json");
  const std::string key = file.at("key");
  const std::string context = file.at("context_string");
  ASSERT_EQ(key.size(), blake3::kKeyLen);
  std::size_t cases = 0;
  for (Backend backend : availableBackends()) {
    SCOPED_TRACE(backendName(backend));
    for (const auto& c : file.at("cases")) {
      const std::size_t len = c.at("input_len");
      SCOPED_TRACE("input_len " + std::to_string(len));
      const Bytes input = patternInput(len);
      struct Mode {
        Hasher hasher;
        std::string expected;
      };
      Mode modes[] = {
          {Hasher(backend), c.at("hash")},
          {Hasher::keyed(reinterpret_cast<const std::uint8_t*>(key.data()), backend),
           c.at("keyed_hash")},
          {Hasher::deriveKey(context.data(), context.size(), backend), c.at("derive_key")}};
      for (auto& mode : modes) {
        mode.hasher.update(input.data(), input.size());
        const std::size_t xofLen = mode.expected.size() / 2;
        EXPECT_EQ(toHex(finalizeHex(mode.hasher, xofLen)), mode.expected);
        EXPECT_EQ(toHex(finalizeHex(mode.hasher, 32)), mode.expected.substr(0, 64));
      }
      // The public unkeyed functions give the same digest and extended output.
      if (backend == blake3::bestBackend()) {
        std::uint8_t digest[32];
        ASSERT_EQ(libquarn_blake3_hash(ptr(input), input.size(), digest), LIBQUARN_OK);
        EXPECT_EQ(toHex(digest, 32), c.at("hash").get<std::string>().substr(0, 64));
        const std::string hashHex = c.at("hash");
        Bytes xof(hashHex.size() / 2);
        libquarn_blake3_ctx* ctx = libquarn_blake3_streaming_new_with_buffer_size(100);
        ASSERT_EQ(libquarn_blake3_streaming_update(ctx, ptr(input), input.size()), LIBQUARN_OK);
        ASSERT_EQ(libquarn_blake3_streaming_finalize_with_length(ctx, xof.data(), xof.size()),
                  LIBQUARN_OK);
        EXPECT_EQ(toHex(xof), hashHex);
      }
      ++cases;
    }
  }
  EXPECT_GE(cases, 35u);
}

// The kernels against the portable path, for chunks (counters crossing 2^32 so the high word
// matters) and for parent nodes (one block, fixed counter); then whole hashers on inputs whose
// chunk counts exercise aligned groups, partial groups and subtree merges.
TEST(Blake3, ParallelKernelsMatchPortable) {
  std::mt19937_64 rng(7);
  Bytes input(64 * blake3::kChunkLen);
  for (auto& b : input) b = static_cast<std::uint8_t>(rng());
  const std::uint8_t* inputs[16];
  struct Shape {
    std::size_t stride, blocks;
    bool increment;
    std::uint8_t start, end;
  };
  const Shape shapes[] = {{blake3::kChunkLen, 16, true, blake3::kChunkStart, blake3::kChunkEnd},
                          {64, 1, false, 0, 0}};
  for (const Shape& shape : shapes) {
    for (std::size_t j = 0; j < 16; ++j) inputs[j] = input.data() + 3 * j * shape.stride;
    for (std::uint64_t counter :
         {std::uint64_t{0}, std::uint64_t{5}, (std::uint64_t{1} << 32) - 3}) {
      for (std::uint8_t flags :
           {std::uint8_t{0}, std::uint8_t{blake3::kKeyedHash | blake3::kParent}}) {
        const blake3::ManyJob job{inputs,          16,    shape.blocks, blake3::kIv, counter,
                                  shape.increment, flags, shape.start,  shape.end};
        Bytes expected(16 * 32);
        blake3::hashManyPortable(job, expected.data());
        // Each kernel covers the sixteen inputs in as many calls as its width needs.
        auto viaKernel = [&](std::size_t width,
                             void (*kernel)(const blake3::ManyJob&, std::uint8_t*)) {
          Bytes actual(16 * 32);
          for (std::size_t first = 0; first < 16; first += width) {
            blake3::ManyJob part = job;
            part.inputs += first;
            if (shape.increment) part.counter += first;
            kernel(part, actual.data() + 32 * first);
          }
          return actual;
        };
        if (blake3::backendAvailable(Backend::sse41)) {
          EXPECT_EQ(toHex(viaKernel(4, blake3::hashMany4Sse41)), toHex(expected)) << counter;
        }
        if (blake3::backendAvailable(Backend::avx2)) {
          EXPECT_EQ(toHex(viaKernel(8, blake3::hashMany8Avx2)), toHex(expected)) << counter;
        }
        if (blake3::backendAvailable(Backend::avx512)) {
          EXPECT_EQ(toHex(viaKernel(16, blake3::hashMany16Avx512)), toHex(expected)) << counter;
        }
      }
    }
  }
  for (std::size_t len :
       {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
        std::size_t{4096}, std::size_t{8 * 1024 + 1}, std::size_t{31 * 1024 + 7},
        std::size_t{64 * 1024}, std::size_t{64 * 1024 - 1}}) {
    Hasher reference(Backend::portable);
    reference.update(input.data(), len);
    const Bytes expected = finalizeHex(reference, 131);
    for (Backend backend : availableBackends()) {
      Hasher h(backend);
      h.update(input.data(), len);
      EXPECT_EQ(toHex(finalizeHex(h, 131)), toHex(expected))
          << backendName(backend) << " len " << len;
    }
  }
}

Bytes streamDigest(const Bytes& data, std::size_t bufferSize,
                   const std::vector<std::size_t>& pieces) {
  libquarn_blake3_ctx* ctx = libquarn_blake3_streaming_new_with_buffer_size(bufferSize);
  std::size_t pos = 0, i = 0;
  while (pos < data.size()) {
    const std::size_t n = std::min(pieces[i++ % pieces.size()], data.size() - pos);
    EXPECT_EQ(libquarn_blake3_streaming_update(ctx, data.data() + pos, n), LIBQUARN_OK);
    pos += n;
  }
  Bytes out(32);
  EXPECT_EQ(libquarn_blake3_streaming_finalize(ctx, out.data()), LIBQUARN_OK);
  return out;
}

TEST(Blake3Streaming, DigestIndependentOfBufferSizeAndSplitting) {
  const Bytes data = patternInput(3 * 1024 * 1024);
  Bytes expected(32);
  ASSERT_EQ(libquarn_blake3_hash(data.data(), data.size(), expected.data()), LIBQUARN_OK);
  std::mt19937 rng(11);
  std::vector<std::size_t> randomSizes(97);
  for (auto& s : randomSizes) s = rng() % 70000;
  randomSizes.push_back(1);
  for (std::size_t bufferSize :
       {std::size_t{0}, std::size_t{1}, std::size_t{1048576}, std::size_t{10000000}}) {
    SCOPED_TRACE("buffer size " + std::to_string(bufferSize));
    EXPECT_EQ(streamDigest(data, bufferSize, {data.size()}), expected);
    EXPECT_EQ(streamDigest(data, bufferSize, randomSizes), expected);
  }
  // One byte per update: unbuffered, the hasher then never sees two whole chunks at once and
  // builds the tree chunk by chunk, an independent check of the grouped parallel path.
  for (std::size_t bufferSize : {std::size_t{0}, std::size_t{1048576}}) {
    libquarn_blake3_ctx* ctx = libquarn_blake3_streaming_new_with_buffer_size(bufferSize);
    for (std::uint8_t b : data)
      ASSERT_EQ(libquarn_blake3_streaming_update(ctx, &b, 1), LIBQUARN_OK);
    Bytes out(32);
    ASSERT_EQ(libquarn_blake3_streaming_finalize(ctx, out.data()), LIBQUARN_OK);
    EXPECT_EQ(out, expected) << "buffer size " << bufferSize;
  }
}

TEST(Blake3Streaming, EmptyInputResetAndOutputLengths) {
  const std::string emptyDigest =
      "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  std::uint8_t none = 0, digest[32], xof[64];
  ASSERT_EQ(libquarn_blake3_hash(&none, 0, digest), LIBQUARN_OK);
  EXPECT_EQ(toHex(digest, 32), emptyDigest);
  libquarn_blake3_ctx* ctx = libquarn_blake3_streaming_new();
  ASSERT_EQ(libquarn_blake3_streaming_finalize(ctx, digest), LIBQUARN_OK);
  EXPECT_EQ(toHex(digest, 32), emptyDigest);

  // Reset forgets everything absorbed or pending before it.
  const Bytes data = patternInput(5000);
  ctx = libquarn_blake3_streaming_new_with_buffer_size(3000);
  ASSERT_EQ(libquarn_blake3_streaming_update(ctx, data.data(), 4000), LIBQUARN_OK);
  ASSERT_EQ(libquarn_blake3_streaming_update(ctx, data.data(), 100), LIBQUARN_OK);
  ASSERT_EQ(libquarn_blake3_streaming_reset(ctx), LIBQUARN_OK);
  ASSERT_EQ(libquarn_blake3_streaming_update(ctx, data.data(), data.size()), LIBQUARN_OK);
  // A zero length is refused and leaves the handle usable.
  EXPECT_EQ(libquarn_blake3_streaming_finalize_with_length(ctx, xof, 0),
            LIBQUARN_ERR_INVALID_INPUT);
  ASSERT_EQ(libquarn_blake3_streaming_finalize_with_length(ctx, xof, 64), LIBQUARN_OK);
  ASSERT_EQ(libquarn_blake3_hash(data.data(), data.size(), digest), LIBQUARN_OK);
  EXPECT_EQ(toHex(xof, 32), toHex(digest, 32));
}

// A buffer size from outside must not become an allocation that ends the process.
TEST(Blake3Streaming, BufferSizeAboveTheCapIsRefused) {
  EXPECT_EQ(libquarn_blake3_streaming_new_with_buffer_size(LIBQUARN_BLAKE3_MAX_BUFFER_SIZE + 1), nullptr);
  EXPECT_EQ(libquarn_blake3_streaming_new_with_buffer_size(SIZE_MAX), nullptr);
  libquarn_blake3_ctx* ctx = libquarn_blake3_streaming_new_with_buffer_size(LIBQUARN_BLAKE3_MAX_BUFFER_SIZE);
  ASSERT_NE(ctx, nullptr);
  libquarn_blake3_streaming_free(ctx);
}

}  // namespace
}  // namespace ob::quarn::test
