// BLAKE3 streaming with an arbitrary buffer size and arbitrary split points gives the
// one-shot digest, and the extendable output's first 32 bytes are that digest.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/core/quarn.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t bufferSize = in.ConsumeIntegralInRange<size_t>(0, 5000);
  std::vector<size_t> pieces;
  const int pieceCount = in.ConsumeIntegralInRange<int>(1, 8);
  for (int i = 0; i < pieceCount; ++i) pieces.push_back(in.ConsumeIntegralInRange<size_t>(0, 3000));
  const size_t xofLen = in.ConsumeIntegralInRange<size_t>(1, 200);
  std::vector<uint8_t> input = in.ConsumeRemainingBytes<uint8_t>();
  input.push_back(0);  // a valid pointer also for the empty input
  const size_t n = input.size() - 1;

  uint8_t expected[32];
  OB_FUZZ_CHECK(libquarn_blake3_hash(input.data(), n, expected) == LIBQUARN_OK);

  libquarn_blake3_ctx* ctx = libquarn_blake3_streaming_new_with_buffer_size(bufferSize);
  OB_FUZZ_CHECK(ctx != nullptr);
  size_t pos = 0, i = 0, zeroRun = 0;
  while (pos < n) {
    size_t piece = std::min(pieces[i++ % pieces.size()], n - pos);
    if (piece == 0 && ++zeroRun > pieces.size()) piece = n - pos;  // only zero-length pieces
    OB_FUZZ_CHECK(libquarn_blake3_streaming_update(ctx, input.data() + pos, piece) == LIBQUARN_OK);
    pos += piece;
  }
  std::vector<uint8_t> xof(xofLen);
  OB_FUZZ_CHECK(libquarn_blake3_streaming_finalize_with_length(ctx, xof.data(), xof.size()) == LIBQUARN_OK);
  OB_FUZZ_CHECK(std::memcmp(xof.data(), expected, std::min<size_t>(32, xofLen)) == 0);
  return 0;
}
