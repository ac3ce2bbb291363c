// BLAKE3 one-shot hash and streaming handles. Small updates are gathered in a pending buffer
// so that the parallel kernels see large pieces; the digest never depends on the buffering.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "crypto/core/blake3_impl.h"
#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

using ob::quarn::allocOrDie;
using ob::quarn::wipeAndFree;
using ob::quarn::blake3::Hasher;

struct libquarn_blake3_ctx {
  Hasher hasher;
  uint8_t* pending;  // capacity == threshold (null when 0)
  size_t pendingLen;
  size_t pendingUsed;  // most bytes the pending buffer ever held: what release must wipe
  size_t threshold;
};

namespace {

void absorbPending(libquarn_blake3_ctx* ctx) {
  if (ctx->pendingLen == 0) return;
  if (ctx->pendingLen > ctx->pendingUsed) ctx->pendingUsed = ctx->pendingLen;
  ctx->hasher.update(ctx->pending, ctx->pendingLen);
  ctx->pendingLen = 0;
}

void release(libquarn_blake3_ctx* ctx) {
  // Pending bytes are caller content; do not leave them in freed memory.
  const size_t used = ctx->pendingLen > ctx->pendingUsed ? ctx->pendingLen : ctx->pendingUsed;
  wipeAndFree(ctx->pending, used);
  ctx->~libquarn_blake3_ctx();
  wipeAndFree(ctx, sizeof *ctx);
}

}  // namespace

extern "C" {

int32_t libquarn_blake3_hash(const uint8_t* data, size_t data_len, uint8_t* out) {
  if (data == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  Hasher hasher;
  hasher.update(data, data_len);
  hasher.finalize(out, LIBQUARN_BLAKE3_OUT_LEN);
  // The chaining values and the last block are derived from the caller's data.
  OPENSSL_cleanse(&hasher, sizeof hasher);
  return LIBQUARN_OK;
}

libquarn_blake3_ctx* libquarn_blake3_streaming_new(void) {
  return libquarn_blake3_streaming_new_with_buffer_size(LIBQUARN_BLAKE3_DEFAULT_BUFFER_SIZE);
}

libquarn_blake3_ctx* libquarn_blake3_streaming_new_with_buffer_size(size_t buffer_size) {
  // A size from outside must not turn into an allocation that ends the process.
  if (buffer_size > LIBQUARN_BLAKE3_MAX_BUFFER_SIZE) return nullptr;
  void* memory = allocOrDie(sizeof(libquarn_blake3_ctx));
  uint8_t* pending = buffer_size == 0 ? nullptr : static_cast<uint8_t*>(allocOrDie(buffer_size));
  return new (memory) libquarn_blake3_ctx{Hasher(), pending, 0, 0, buffer_size};
}

int32_t libquarn_blake3_streaming_update(libquarn_blake3_ctx* ctx, const uint8_t* data,
                                         size_t data_len) {
  if (ctx == nullptr || data == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  const size_t threshold = ctx->threshold;
  if (threshold == 0) {
    ctx->hasher.update(data, data_len);
    return LIBQUARN_OK;
  }
  if (data_len < threshold - ctx->pendingLen) {
    std::memcpy(ctx->pending + ctx->pendingLen, data, data_len);
    ctx->pendingLen += data_len;
    return LIBQUARN_OK;
  }
  absorbPending(ctx);
  if (data_len >= threshold) {
    ctx->hasher.update(data, data_len);
  } else {
    std::memcpy(ctx->pending, data, data_len);
    ctx->pendingLen = data_len;
  }
  return LIBQUARN_OK;
}

int32_t libquarn_blake3_streaming_finalize(libquarn_blake3_ctx* ctx, uint8_t* out) {
  return libquarn_blake3_streaming_finalize_with_length(ctx, out, LIBQUARN_BLAKE3_OUT_LEN);
}

int32_t libquarn_blake3_streaming_finalize_with_length(libquarn_blake3_ctx* ctx, uint8_t* out,
                                                       size_t out_len) {
  if (ctx == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (out_len == 0) return LIBQUARN_ERR_INVALID_INPUT;
  absorbPending(ctx);
  ctx->hasher.finalize(out, out_len);
  release(ctx);
  return LIBQUARN_OK;
}

int32_t libquarn_blake3_streaming_reset(libquarn_blake3_ctx* ctx) {
  if (ctx == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (ctx->pendingLen > ctx->pendingUsed) ctx->pendingUsed = ctx->pendingLen;
  ctx->pendingLen = 0;
  ctx->hasher.reset();
  return LIBQUARN_OK;
}

void libquarn_blake3_streaming_free(libquarn_blake3_ctx* ctx) {
  if (ctx != nullptr) release(ctx);
}

}  // extern "C"
