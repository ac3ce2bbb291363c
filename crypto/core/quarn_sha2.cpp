// One-shot SHA-256 and SHA-512 (FIPS 180-4) on libcrypto.
#include <openssl/sha.h>

#include "crypto/core/quarn.h"
#include "crypto/core/quarn_internal.h"

extern "C" {

int32_t libquarn_sha256_hash(const uint8_t* data, size_t data_len, uint8_t* out) {
  if (data == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  // Only an allocation inside libcrypto can make this fail.
  if (SHA256(data, data_len, out) == nullptr) ob::quarn::fatal("SHA-256 failed");
  return LIBQUARN_OK;
}

int32_t libquarn_sha512_hash(const uint8_t* data, size_t data_len, uint8_t* out) {
  if (data == nullptr || out == nullptr) return LIBQUARN_ERR_NULL_POINTER;
  if (SHA512(data, data_len, out) == nullptr) ob::quarn::fatal("SHA-512 failed");
  return LIBQUARN_OK;
}

}  // extern "C"
