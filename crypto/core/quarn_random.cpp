// Random numbers straight from the operating system's entropy source. A failing source is
// always reported (-4); no function ever hands out bytes it did not receive.
#include <cstring>

#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

using ob::quarn::allocOrDie;
using ob::quarn::fillEntropy;
using ob::quarn::wipeAndFree;

namespace {

// Draws into a private buffer first so that a failure leaves the caller's output unchanged.
int32_t drawBytes(size_t len, uint8_t* out) {
  if (out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (len == 0) return LIBQUARN_ERR_INVALID_INPUT;
  auto* work = static_cast<uint8_t*>(allocOrDie(len));
  std::memset(work, 0, len);
  const bool ok = fillEntropy(work, len);
  if (ok) std::memcpy(out, work, len);
  // Random bytes often become keys or nonces: never leave a copy behind.
  wipeAndFree(work, len);
  return ok ? LIBQUARN_OK : LIBQUARN_ERR_OPERATION_FAILED;
}

template <typename T>
int32_t drawValue(T* out) {
  if (out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  T value;
  if (!fillEntropy(reinterpret_cast<uint8_t*>(&value), sizeof value))
    return LIBQUARN_ERR_OPERATION_FAILED;
  *out = value;
  return LIBQUARN_OK;
}

template <typename T>
int32_t drawArray(size_t count, T* out) {
  if (out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (count == 0) return LIBQUARN_ERR_INVALID_INPUT;
  for (size_t i = 0; i < count; ++i) {
    const int32_t status = drawValue(&out[i]);
    if (status != LIBQUARN_OK) return status;
  }
  return LIBQUARN_OK;
}

}  // namespace

extern "C" {

int32_t libquarn_random_generate_bytes(size_t len, uint8_t* out) { return drawBytes(len, out); }

int32_t libquarn_random_generate_nonce(size_t len, uint8_t* out)
    __attribute__((alias("libquarn_random_generate_bytes")));

int32_t libquarn_random_generate_key(size_t len, uint8_t* out) { return drawBytes(len, out); }

int32_t libquarn_random_generate_salt(uint8_t* out) {
  return drawBytes(LIBQUARN_SALT_LEN, out);
}

int32_t libquarn_random_generate_u32(uint32_t* out) { return drawValue(out); }
int32_t libquarn_random_generate_u64(uint64_t* out) { return drawValue(out); }

int32_t libquarn_random_generate_u32_array(size_t count, uint32_t* out) {
  return drawArray(count, out);
}

int32_t libquarn_random_generate_u64_array(size_t count, uint64_t* out) {
  return drawArray(count, out);
}

}  // extern "C"
