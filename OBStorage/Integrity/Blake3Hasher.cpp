#include "OBStorage/Integrity/Blake3Hasher.h"

#include <string>
#include <utility>

extern "C" {
#include "crypto/core/quarn.h"
}

namespace ob {

Blake3Failure::Blake3Failure(std::int32_t status)
    : std::runtime_error("BLAKE3 hashing failed with status " + std::to_string(status)), status_(status) {}

Bytes blake3Digest(ByteView data) {
  Bytes out(LIBQUARN_BLAKE3_OUT_LEN);
  static const std::uint8_t kEmpty = 0;
  const std::int32_t status = libquarn_blake3_hash(data.empty() ? &kEmpty : data.data(), data.size(), out.data());
  if (status != LIBQUARN_OK) throw Blake3Failure(status);
  return out;
}

Blake3Hasher::Blake3Hasher() : ctx_(libquarn_blake3_streaming_new()) {}

Blake3Hasher::~Blake3Hasher() {
  if (ctx_) libquarn_blake3_streaming_free(ctx_);
}

Blake3Hasher::Blake3Hasher(Blake3Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Blake3Hasher& Blake3Hasher::operator=(Blake3Hasher&& other) noexcept {
  if (this != &other) {
    if (ctx_) libquarn_blake3_streaming_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Blake3Hasher::update(ByteView data) {
  if (!ctx_) throw Blake3Failure(LIBQUARN_ERR_NULL_POINTER);
  if (data.empty()) return;
  const std::int32_t status = libquarn_blake3_streaming_update(ctx_, data.data(), data.size());
  if (status != LIBQUARN_OK) throw Blake3Failure(status);
}

Bytes Blake3Hasher::finalize() {
  if (!ctx_) throw Blake3Failure(LIBQUARN_ERR_NULL_POINTER);
  Bytes out(LIBQUARN_BLAKE3_OUT_LEN);
  // The core releases the handle whatever the outcome.
  const std::int32_t status = libquarn_blake3_streaming_finalize(std::exchange(ctx_, nullptr), out.data());
  if (status != LIBQUARN_OK) throw Blake3Failure(status);
  return out;
}

}  // namespace ob
